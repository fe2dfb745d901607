#include "src/keyboard/mapping.h"

#include "src/client/local_key_state.h"
#include "src/keyboard/log.h"
#include "src/keyboard/shortcuts.h"

#include <cctype>
#include <mutex>

namespace vantor::keyboard {

using keytap::ListenerKey;

namespace {

class InjectorKeyboard final : public LocalKeyboard {
 public:
  bool key_down(const keyjet::Key& key) override { return client::local_key_state(key); }
  keytap::KeyboardLayoutType layout_type() override { return keytap::local_keyboard_layout_type(); }
};

struct LocalKeyboardHolder {
  std::mutex mutex;
  std::shared_ptr<LocalKeyboard> keyboard = std::make_shared<InjectorKeyboard>();
};
LocalKeyboardHolder& local_keyboard_holder() {
  static LocalKeyboardHolder holder;
  return holder;
}

std::optional<zqh::ControlKey> legacy_control_key(const ListenerKey& key) {
  using K = ListenerKey;
  switch (key.variant) {
    case K::Alt: return zqh::Alt;
    case K::AltGr: return zqh::RAlt;
    case K::Backspace: return zqh::Backspace;
    case K::ControlLeft: return zqh::Control;
    case K::ControlRight: return zqh::RControl;
    case K::Delete: return zqh::Delete;
    case K::DownArrow: return zqh::DownArrow;
    case K::End: return zqh::End;
    case K::Escape: return zqh::Escape;
    case K::F1: return zqh::F1;
    case K::F2: return zqh::F2;
    case K::F3: return zqh::F3;
    case K::F4: return zqh::F4;
    case K::F5: return zqh::F5;
    case K::F6: return zqh::F6;
    case K::F7: return zqh::F7;
    case K::F8: return zqh::F8;
    case K::F9: return zqh::F9;
    case K::F10: return zqh::F10;
    case K::F11: return zqh::F11;
    case K::F12: return zqh::F12;
    case K::Home: return zqh::Home;
    case K::LeftArrow: return zqh::LeftArrow;
    case K::MetaLeft: return zqh::Meta;
    case K::MetaRight: return zqh::RWin;
    case K::PageDown: return zqh::PageDown;
    case K::PageUp: return zqh::PageUp;
    case K::Return: return zqh::Return;
    case K::RightArrow: return zqh::RightArrow;
    case K::ShiftLeft: return zqh::Shift;
    case K::ShiftRight: return zqh::RShift;
    case K::Space: return zqh::Space;
    case K::Tab: return zqh::Tab;
    case K::UpArrow: return zqh::UpArrow;
    case K::PrintScreen: return zqh::Snapshot;
    case K::Pause: return zqh::Pause;
    case K::Insert: return zqh::Insert;
    case K::KpReturn: return zqh::NumpadEnter;
    case K::KpMinus: return zqh::Subtract;
    case K::KpPlus: return zqh::Add;
    case K::KpMultiply: return zqh::Multiply;
    case K::KpDivide: return zqh::Divide;
    case K::KpDecimal: return zqh::Decimal;
    case K::Kp0: return zqh::Numpad0;
    case K::Kp1: return zqh::Numpad1;
    case K::Kp2: return zqh::Numpad2;
    case K::Kp3: return zqh::Numpad3;
    case K::Kp4: return zqh::Numpad4;
    case K::Kp5: return zqh::Numpad5;
    case K::Kp6: return zqh::Numpad6;
    case K::Kp7: return zqh::Numpad7;
    case K::Kp8: return zqh::Numpad8;
    case K::Kp9: return zqh::Numpad9;
    case K::Lang2: return zqh::Convert;
    case K::Apps: return zqh::Apps;
    case K::Cancel: return zqh::Cancel;
    case K::Clear: return zqh::Clear;
    case K::Kana: return zqh::Kana;
    case K::Hangul: return zqh::Hangul;
    case K::Junja: return zqh::Junja;
    case K::Final: return zqh::Final;
    case K::Hanja: case K::Hanji: return zqh::Hanja;
    case K::Print: return zqh::Print;
    case K::Select: return zqh::Select;
    case K::Execute: return zqh::Execute;
    case K::Help: return zqh::Help;
    case K::Sleep: return zqh::Sleep;
    case K::Separator: return zqh::Separator;
    default: return std::nullopt;
  }
}

// The character at the key's US position.
std::optional<std::uint32_t> legacy_position_char(const ListenerKey& key) {
  using K = ListenerKey;
  static constexpr char kLetters[] = "qwertyuiop[]asdfghjkl;'\\";
  const int v = key.variant;
  if (v >= K::Num1 && v <= K::Num9) return '1' + (v - K::Num1);
  if (v >= K::KeyQ && v <= K::BackSlash) return static_cast<unsigned char>(kLetters[v - K::KeyQ]);
  switch (key.variant) {
    case K::BackQuote: return '`';
    case K::Num0: return '0';
    case K::Minus: return '-';
    case K::Equal: return '=';
    case K::KeyZ: return 'z';
    case K::KeyX: return 'x';
    case K::KeyC: return 'c';
    case K::KeyV: return 'v';
    case K::KeyB: return 'b';
    case K::KeyN: return 'n';
    case K::KeyM: return 'm';
    case K::Comma: return ',';
    case K::Dot: return '.';
    case K::Slash: return '/';
    default: return std::nullopt;
  }
}

// The first code point of a UTF-8 text of one or two bytes.
std::optional<char32_t> short_text_char(const std::optional<keytap::UnicodeInfo>& unicode) {
  if (!unicode || !unicode->name || unicode->name->empty() || unicode->name->size() > 2) return std::nullopt;
  const auto chars = keyjet::decode_utf8(*unicode->name);
  if (!chars || chars->empty()) return std::nullopt;
  return chars->front();
}

std::optional<std::uint32_t> peer_key_code(std::string_view peer, std::uint32_t x11_keycode) {
  if (x11_keycode == 0) return std::nullopt;
  if (peer == "macos") return keytap::xorg_keycode_to_mac_keycode(x11_keycode, local_keyboard()->layout_type());
  if (peer == "windows") return keytap::xorg_keycode_to_win_scancode(x11_keycode);
  if (peer == "android") return keytap::xorg_keycode_to_android_code(x11_keycode);
  return x11_keycode;
}

zqh::KeyEvent new_event(zqh::KeyboardMode mode) {
  zqh::KeyEvent e;
  e.set_mode(mode);
  return e;
}

std::vector<zqh::KeyEvent> translate_mode_events(std::string_view peer, const keytap::Event& event) {
  if (auto pause = windows_pause_event(peer, event)) return {std::move(*pause)};
  const bool left_option = left_option_down().load();
  if (event.unicode && event.unicode->is_dead && (peer == "macos" || !left_option)) return {};
  const auto key = keytap::event_key(event);
  if (key && is_keypad_key(*key)) return map_mode_events(peer, event, zqh::Translate);
  // The right Alt (AltGr) only shifts the level of the keys that follow; their text is sent.
  if (event.platform_code == 108) return {};
  if (!left_option && event.unicode && event.unicode->name && !event.unicode->name->empty()) {
    auto e = new_event(zqh::Translate);
    e.set_seq(*event.unicode->name);
    e.set_down(true);
    return {std::move(e)};
  }
  return map_mode_events(peer, event, zqh::Translate);
}

std::vector<zqh::KeyEvent> legacy_mode_events(const keytap::Event& event) {
  const auto key = keytap::event_key(event);
  if (!key) return {};
  const auto local = local_keyboard();
  ModifierFlags flags;
  flags.alt = local->key_down(keyjet::Key::Alt);
  flags.ctrl = local->key_down(keyjet::Key::Control) || local->key_down(keyjet::Key::RightControl);
  flags.shift = local->key_down(keyjet::Key::Shift) || local->key_down(keyjet::Key::RightShift);
  flags.command = local->key_down(keyjet::Key::Meta);
  const bool windows = current_peer_platform() == "Windows";

  auto e = new_event(zqh::Legacy);
  switch (key->variant) {
    case ListenerKey::CapsLock: case ListenerKey::ScrollLock: case ListenerKey::NumLock:
      return {};
    case ListenerKey::Delete:
      if (flags.alt && flags.ctrl && windows) {
        send_ctrl_alt_del_to_current_session();
        return {};
      }
      break;
    default:
      break;
  }
  if (const auto control = legacy_control_key(*key)) {
    e.set_control_key(*control);
  } else {
    // A dead key's character comes with the next key's text; its own position would be typed too.
    if (keytap::is_key_press(event) && event.unicode && event.unicode->is_dead) return {};
    std::optional<std::uint32_t> chr;
    if (const auto c = short_text_char(event.unicode); c && *c != 0) chr = *c == 0xB7 ? 96 : *c;
    if (!chr) chr = legacy_position_char(*key);
    if (!chr) {
      keyboard_log()->error("Unknown key {}", keytap::to_string(event));
      return {};
    }
    if (*chr == 'l' && flags.command && windows) {
      if (auto session = current_session()) {
        auto lock = new_event(zqh::Legacy);
        lock.set_control_key(zqh::LockScreen);
        lock.set_down(true);
        session->send_key_event(std::move(lock));
      }
      return {};
    }
    e.set_chr(*chr);
  }
  append_modifiers(e, current_modifier_flags(flags));
  e.set_down(keytap::is_key_press(event));
  return {std::move(e)};
}

void send_all(KeyboardSession& session, std::vector<zqh::KeyEvent> events) {
  for (auto& e : events) session.send_key_event(std::move(e));
}

bool is_modifier_repeat(const keytap::Event& event) {
  const auto key = keytap::event_key(event);
  return keytap::is_key_press(event) && key && is_modifier_key(*key) && modifier_key_states().is_down(*key);
}

}  // namespace

std::shared_ptr<LocalKeyboard> local_keyboard() {
  auto& holder = local_keyboard_holder();
  std::lock_guard lock(holder.mutex);
  return holder.keyboard;
}

void set_local_keyboard(std::shared_ptr<LocalKeyboard> keyboard) {
  auto& holder = local_keyboard_holder();
  std::lock_guard lock(holder.mutex);
  holder.keyboard = keyboard ? std::move(keyboard) : std::make_shared<InjectorKeyboard>();
}

int keyboard_mode_number(std::string_view mode_text) {
  if (mode_text == "legacy") return zqh::Legacy;
  if (mode_text == "translate") return zqh::Translate;
  return zqh::Map;
}

std::string normalize_peer_platform(std::string_view platform) {
  std::string out;
  for (const char c : platform) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::optional<zqh::KeyEvent> windows_pause_event(std::string_view peer, const keytap::Event& event) {
  const auto key = keytap::event_key(event);
  if (peer != "windows" || !key || key->variant != ListenerKey::Pause) return std::nullopt;
  auto e = new_event(zqh::Legacy);
  e.set_control_key(zqh::Pause);
  e.set_down(keytap::is_key_press(event));
  append_modifiers(e, current_modifier_flags());
  return e;
}

std::vector<zqh::KeyEvent> map_mode_events(std::string_view peer, const keytap::Event& event, zqh::KeyboardMode mode) {
  if (auto pause = windows_pause_event(peer, event)) return {std::move(*pause)};
  if (!keytap::event_key(event)) return {};
  const auto code = peer_key_code(peer, event.platform_code);
  if (!code) return {};
  auto e = new_event(mode);
  e.set_chr(*code);
  e.set_down(keytap::is_key_press(event));
  return {std::move(e)};
}

std::vector<zqh::KeyEvent> key_event_to_peer_events(std::string_view peer_text, const keytap::Event& event, int mode,
                                                    bool lock_modes_given, int lock_modes) {
  std::string peer;
  for (const char c : peer_text) {
    if (!std::isspace(static_cast<unsigned char>(c))) peer += c;
  }
  const auto key = keytap::event_key(event);
  std::optional<keytap::Event> pressed;
  if (key) {
    const bool press = keytap::is_key_press(event);
    modifier_key_states().set(*key, press);
    if (press) {
      held_keys().press(event);
    } else {
      pressed = held_keys().take(*key);
    }
  }

  std::vector<zqh::KeyEvent> events;
  if (mode == zqh::Map) {
    events = map_mode_events(peer, event, zqh::Map);
  } else if (mode == zqh::Translate) {
    events = translate_mode_events(peer, event);
  } else if (!event.unicode && pressed && pressed->unicode && !pressed->unicode->is_dead) {
    // A release has no text of its own: it lets up the character its press sent.
    keytap::Event release = event;
    release.unicode = pressed->unicode;
    events = legacy_mode_events(release);
  } else {
    events = legacy_mode_events(event);
  }
  if (!key || events.empty()) return events;

  std::optional<zqh::ControlKey> lock;
  if (is_letter_row_key(*key) && mode != zqh::Translate) {
    const bool caps = lock_modes_given ? (lock_modes & kCapsLockBit) != 0 : local_keyboard()->key_down(keyjet::Key::CapsLock);
    if (caps) lock = zqh::CapsLock;
  } else if (is_keypad_key(*key)) {
    // With Num Lock off the keypad moves the cursor here, and so it must on the peer.
    const bool num = lock_modes_given ? (lock_modes & kNumLockBit) != 0 : local_keyboard()->key_down(keyjet::Key::NumLock);
    if (num) lock = zqh::NumLock;
  }
  if (lock) {
    for (auto& e : events) e.add_modifiers(*lock);
  }
  return events;
}

ModifierFlags current_modifier_flags(ModifierFlags known) { return modifier_key_states().flags(known); }

void append_modifiers(zqh::KeyEvent& event, ModifierFlags flags) {
  const auto own = event.has_control_key() ? event.control_key() : zqh::Unknown;
  if (flags.alt && own != zqh::Alt && own != zqh::RAlt) event.add_modifiers(zqh::Alt);
  if (flags.shift && own != zqh::Shift && own != zqh::RShift) event.add_modifiers(zqh::Shift);
  if (flags.ctrl && own != zqh::Control && own != zqh::RControl) event.add_modifiers(zqh::Control);
  if (flags.command && own != zqh::Meta && own != zqh::RWin) event.add_modifiers(zqh::Meta);
}

zqh::KeyEvent ctrl_alt_del_event(std::string_view peer_platform) {
  auto e = new_event(zqh::Legacy);
  if (peer_platform == "Windows") {
    e.set_control_key(zqh::CtrlAltDel);
    e.set_down(true);
  } else {
    e.set_control_key(zqh::Delete);
    e.set_press(true);
    e.add_modifiers(zqh::Alt);
    e.add_modifiers(zqh::Control);
  }
  return e;
}

void send_ctrl_alt_del_to_current_session() {
  if (auto session = current_session()) session->send_key_event(ctrl_alt_del_event(session->peer_platform()));
}

std::string current_peer_platform() {
  const auto session = current_session();
  return session ? session->peer_platform() : "Windows";
}

std::string session_peer_platform(const KeyboardSession& session) { return session.peer_platform(); }

void process_session_key_event(std::string_view mode_text, const keytap::Event& event, int lock_modes,
                               KeyboardSession& session) {
  if (intercept_shortcut(event, session)) return;
  const int mode = keyboard_mode_number(mode_text);
  if (is_modifier_repeat(event)) return;
  const std::string peer = normalize_peer_platform(session_peer_platform(session));
  send_all(session, key_event_to_peer_events(peer, event, mode, true, lock_modes));
}

void process_tap_key_event(std::string_view mode_text, const keytap::Event& event) {
  if (auto session = current_session(); session && intercept_shortcut(event, *session)) return;
  const int mode = keyboard_mode_number(mode_text);
  if (is_modifier_repeat(event)) return;
  const std::string peer = normalize_peer_platform(current_peer_platform());
  auto events = key_event_to_peer_events(peer, event, mode, false, 0);
  if (auto session = current_session()) send_all(*session, std::move(events));
}

}  // namespace vantor::keyboard
