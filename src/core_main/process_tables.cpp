#include "src/core_main/process_tables.h"

#include <algorithm>
#include <string>
#include <unordered_map>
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

std::unordered_map<std::string_view, NamedKey> build_key_names() {
  std::unordered_map<std::string_view, NamedKey> table;
  static const std::string letters_and_digits = [] {
    std::string names;
    for (char c = 'A'; c <= 'Z'; ++c) names += std::string("VK_") + c + '\0';
    for (char c = '0'; c <= '9'; ++c) names += std::string("VK_") + c + '\0';
    return names;
  }();
  for (size_t at = 0; at < letters_and_digits.size(); at += 5) {
    const std::string_view name(letters_and_digits.data() + at, 4);
    const char c = name[3];
    table.emplace(name, static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  constexpr std::pair<std::string_view, char32_t> kChars[] = {
      {"VK_COMMA", ','},    {"VK_SLASH", '/'},      {"VK_SEMICOLON", ';'}, {"VK_QUOTE", '\''}, {"VK_LBRACKET", '['},
      {"VK_RBRACKET", ']'}, {"VK_BACKSLASH", '\\'}, {"VK_MINUS", '-'},     {"VK_PLUS", '='},
  };
  for (const auto& [name, c] : kChars) table.emplace(name, c);
  constexpr std::pair<std::string_view, C> kControls[] = {
      {"VK_DIVIDE", zqh::Divide},     {"VK_MULTIPLY", zqh::Multiply},   {"VK_SUBTRACT", zqh::Subtract},
      {"VK_ADD", zqh::Add},           {"VK_DECIMAL", zqh::Decimal},     {"VK_F1", zqh::F1},
      {"VK_F2", zqh::F2},             {"VK_F3", zqh::F3},               {"VK_F4", zqh::F4},
      {"VK_F5", zqh::F5},             {"VK_F6", zqh::F6},               {"VK_F7", zqh::F7},
      {"VK_F8", zqh::F8},             {"VK_F9", zqh::F9},               {"VK_F10", zqh::F10},
      {"VK_F11", zqh::F11},           {"VK_F12", zqh::F12},             {"VK_ENTER", zqh::Return},
      {"VK_RETURN", zqh::Return},     {"VK_CANCEL", zqh::Cancel},       {"VK_BACK", zqh::Backspace},
      {"VK_TAB", zqh::Tab},           {"VK_CLEAR", zqh::Clear},         {"VK_SHIFT", zqh::Shift},
      {"VK_CONTROL", zqh::Control},   {"VK_MENU", zqh::Alt},            {"VK_PAUSE", zqh::Pause},
      {"VK_CAPITAL", zqh::CapsLock},  {"VK_KANA", zqh::Kana},           {"VK_HANGUL", zqh::Hangul},
      {"VK_JUNJA", zqh::Junja},       {"VK_FINAL", zqh::Final},         {"VK_HANJA", zqh::Hanja},
      {"VK_KANJI", zqh::Kanji},       {"VK_ESCAPE", zqh::Escape},       {"VK_CONVERT", zqh::Convert},
      {"VK_SPACE", zqh::Space},       {"VK_PRIOR", zqh::PageUp},        {"VK_NEXT", zqh::PageDown},
      {"VK_END", zqh::End},           {"VK_HOME", zqh::Home},           {"VK_LEFT", zqh::LeftArrow},
      {"VK_UP", zqh::UpArrow},        {"VK_RIGHT", zqh::RightArrow},    {"VK_DOWN", zqh::DownArrow},
      {"VK_SELECT", zqh::Select},     {"VK_PRINT", zqh::Print},         {"VK_EXECUTE", zqh::Execute},
      {"VK_SNAPSHOT", zqh::Snapshot}, {"VK_SCROLL", zqh::Scroll},       {"VK_INSERT", zqh::Insert},
      {"VK_DELETE", zqh::Delete},     {"VK_HELP", zqh::Help},           {"VK_SLEEP", zqh::Sleep},
      {"VK_SEPARATOR", zqh::Separator}, {"VK_NUMPAD0", zqh::Numpad0},   {"VK_NUMPAD1", zqh::Numpad1},
      {"VK_NUMPAD2", zqh::Numpad2},   {"VK_NUMPAD3", zqh::Numpad3},     {"VK_NUMPAD4", zqh::Numpad4},
      {"VK_NUMPAD5", zqh::Numpad5},   {"VK_NUMPAD6", zqh::Numpad6},     {"VK_NUMPAD7", zqh::Numpad7},
      {"VK_NUMPAD8", zqh::Numpad8},   {"VK_NUMPAD9", zqh::Numpad9},     {"Apps", zqh::Apps},
      {"Meta", zqh::Meta},            {"RAlt", zqh::RAlt},              {"RWin", zqh::RWin},
      {"RControl", zqh::RControl},    {"RShift", zqh::RShift},          {"CTRL_ALT_DEL", zqh::CtrlAltDel},
      {"LOCK_SCREEN", zqh::LockScreen},
  };
  for (const auto& [name, key] : kControls) table.emplace(name, key);
  return table;
}

}  // namespace

std::optional<NamedKey> key_by_name(std::string_view name) {
  static const auto table = build_key_names();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<keyjet::Key> control_key_to_key(zqh::ControlKey key) {
  for (const auto& [control, injected] : kControlKeys) {
    if (control == key) return keyjet::Key(injected);
  }
  return std::nullopt;
}

bool is_modifier_key(const keytap::ListenerKey& key) {
  return std::find(MODIFIER_KEYS.begin(), MODIFIER_KEYS.end(), key.variant) != MODIFIER_KEYS.end();
}

std::optional<LoginErrorBox> login_error_box(std::string_view error) {
  static constexpr std::pair<std::string_view, LoginErrorBox> kBoxes[] = {
      {"Wayland login screen is not supported",
       {"error", "Login Error", "Login screen using Wayland is not supported", "", true}},
      {"No Password Access",
       {"wait-remote-accept-nook", "Prompt", "Please wait for the remote side to accept your session request...", "",
        true}},
  };
  for (const auto& [text, box] : kBoxes) {
    if (text == error) return box;
  }
  return std::nullopt;
}

}  // namespace vantor::core_main
