#include "src/core_main/process_tables.h"

#include <algorithm>
#include <utility>

namespace vantor::core_main {
namespace {

using C = zqh::ControlKey;
using K = keyjet::Key;

constexpr std::pair<C, K::Variant> kControlKeys[] = {
    {zqh::Alt, K::Alt},           {zqh::Backspace, K::Backspace}, {zqh::CapsLock, K::CapsLock},
    {zqh::Control, K::Control},   {zqh::Delete, K::Delete},       {zqh::DownArrow, K::DownArrow},
    {zqh::End, K::End},           {zqh::Escape, K::Escape},       {zqh::F1, K::F1},
    {zqh::F10, K::F10},           {zqh::F11, K::F11},             {zqh::F12, K::F12},
    {zqh::F2, K::F2},             {zqh::F3, K::F3},               {zqh::F4, K::F4},
    {zqh::F5, K::F5},             {zqh::F6, K::F6},               {zqh::F7, K::F7},
    {zqh::F8, K::F8},             {zqh::F9, K::F9},               {zqh::Home, K::Home},
    {zqh::LeftArrow, K::LeftArrow}, {zqh::Meta, K::Meta},         {zqh::Option, K::Option},
    {zqh::PageDown, K::PageDown}, {zqh::PageUp, K::PageUp},       {zqh::Return, K::Return},
    {zqh::RightArrow, K::RightArrow}, {zqh::Shift, K::Shift},     {zqh::Space, K::Space},
    {zqh::Tab, K::Tab},           {zqh::UpArrow, K::UpArrow},     {zqh::Numpad0, K::Numpad0},
    {zqh::Numpad1, K::Numpad1},   {zqh::Numpad2, K::Numpad2},     {zqh::Numpad3, K::Numpad3},
    {zqh::Numpad4, K::Numpad4},   {zqh::Numpad5, K::Numpad5},     {zqh::Numpad6, K::Numpad6},
    {zqh::Numpad7, K::Numpad7},   {zqh::Numpad8, K::Numpad8},     {zqh::Numpad9, K::Numpad9},
    {zqh::Cancel, K::Cancel},     {zqh::Clear, K::Clear},         {zqh::Menu, K::Alt},
    {zqh::Pause, K::Pause},       {zqh::Kana, K::Kana},           {zqh::Hangul, K::Hangul},
    {zqh::Junja, K::Junja},       {zqh::Final, K::Final},         {zqh::Hanja, K::Hanja},
    {zqh::Kanji, K::Kanji},       {zqh::Convert, K::Convert},     {zqh::Select, K::Select},
    {zqh::Print, K::Print},       {zqh::Execute, K::Execute},     {zqh::Snapshot, K::Snapshot},
    {zqh::Insert, K::Insert},     {zqh::Help, K::Help},           {zqh::Sleep, K::Sleep},
    {zqh::Separator, K::Separator}, {zqh::Scroll, K::Scroll},     {zqh::NumLock, K::NumLock},
    {zqh::RWin, K::RWin},         {zqh::Apps, K::Apps},           {zqh::Multiply, K::Multiply},
    {zqh::Add, K::Add},           {zqh::Subtract, K::Subtract},   {zqh::Decimal, K::Decimal},
    {zqh::Divide, K::Divide},     {zqh::Equals, K::Equals},       {zqh::NumpadEnter, K::NumpadEnter},
    {zqh::RShift, K::RightShift}, {zqh::RControl, K::RightControl}, {zqh::RAlt, K::RightAlt},
};

}  // namespace

std::optional<keyjet::Key> control_key_to_key(zqh::ControlKey key) {
  for (const auto& [control, injected] : kControlKeys) {
    if (control == key) return keyjet::Key(injected);
  }
  return std::nullopt;
}

bool is_modifier_key(const keytap::ListenerKey& key) {
  return std::find(MODIFIER_KEYS.begin(), MODIFIER_KEYS.end(), key.variant) != MODIFIER_KEYS.end();
}

}  // namespace vantor::core_main
