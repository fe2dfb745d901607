// Bodies of the session input operations: keys, typed text, mouse messages and chat.
#include "libs/zqh_common/src/lib/log.h"
#include "libs/keytap/src/key_codes.h"
#include "src/client/input.h"
#include "src/keyboard/grab.h"
#include "src/keyboard/mapping.h"
#include "src/keyboard/records.h"
#include "src/ui_ffi/input_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using usi::SessionId;

namespace {

int32_t parse_i32(const std::string& text) {
  int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && p == text.data() + text.size() ? v : 0;
}

// The first code point of UTF-8 `text` when it is the only one.
std::optional<uint32_t> single_char(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[0]);
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || text.size() != len) return std::nullopt;
  uint32_t cp = len == 1 ? c : c & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) cp = cp << 6 | (static_cast<unsigned char>(text[i]) & 0x3f);
  return cp;
}

zqh::ControlKey swapped_control_key(int key) {
  if (!zqh::ControlKey_IsValid(key)) return zqh::Unknown;
  if (key == zqh::Control || key == zqh::RWin) return zqh::Meta;
  if (key == zqh::Meta || key == zqh::RControl) return zqh::Control;
  return static_cast<zqh::ControlKey>(key);
}

}  // namespace

zqh::KeyEvent named_key_event(const core_main::NamedKey& key, bool down, bool press, bool alt, bool ctrl, bool shift,
                              bool command) {
  zqh::KeyEvent event;
  if (const auto* c = std::get_if<char32_t>(&key)) {
    event.set_chr(static_cast<uint32_t>(*c));
  } else {
    event.set_control_key(std::get<zqh::ControlKey>(key));
  }
  if (press) {
    event.set_press(true);
  } else if (down) {
    event.set_down(true);
  }
  const auto own = event.has_control_key() ? event.control_key() : zqh::Unknown;
  if (alt && own != zqh::Alt && own != zqh::RAlt) event.add_modifiers(zqh::Alt);
  if (shift && own != zqh::Shift && own != zqh::RShift) event.add_modifiers(zqh::Shift);
  if (ctrl && own != zqh::Control && own != zqh::RControl) event.add_modifiers(zqh::Control);
  if (command && own != zqh::Meta && own != zqh::RWin) event.add_modifiers(zqh::Meta);
  event.set_mode(zqh::Legacy);
  return event;
}

void swap_control_meta(zqh::KeyEvent& event, std::string_view peer_platform) {
  if (event.has_control_key()) event.set_control_key(swapped_control_key(event.control_key()));
  for (int i = 0; i < event.modifiers_size(); ++i) event.set_modifiers(i, swapped_control_key(event.modifiers(i)));
  // In legacy mode `chr` is a character, not a key code: it stays.
  if (!event.has_chr() || event.chr() == 0 || (event.mode() != zqh::Map && event.mode() != zqh::Translate)) return;
  std::string platform;
  for (char c : peer_platform) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isspace(u)) platform += static_cast<char>(std::tolower(u));
  }
  using keytap::ListenerKey;
  const uint32_t code = event.chr();
  const ListenerKey key = platform == "macos"     ? keytap::mac_keycode_to_listener_key(static_cast<uint16_t>(code))
                          : platform == "windows" ? keytap::win_scancode_to_listener_key(code)
                                                  : keytap::xorg_keycode_to_listener_key(code);
  ListenerKey swapped = key;
  if (key == ListenerKey(ListenerKey::ControlLeft) || key == ListenerKey(ListenerKey::ControlRight)) {
    swapped = ListenerKey(ListenerKey::MetaLeft);
  } else if (key == ListenerKey(ListenerKey::MetaLeft) || key == ListenerKey(ListenerKey::MetaRight)) {
    swapped = ListenerKey(ListenerKey::ControlLeft);
  } else {
    return;
  }
  const auto back = platform == "macos"     ? keytap::listener_key_to_mac_keycode(swapped)
                    : platform == "windows" ? keytap::listener_key_to_win_scancode(swapped)
                                            : keytap::listener_key_to_xorg_keycode(swapped);
  event.set_chr(back.value_or(0));
}

void send_session_key(client::Session& session, zqh::KeyEvent event) {
  const auto [swap, platform] = session.read([](const client::SessionLoginState& s) {
    return std::make_pair(s.get_toggle_option("allow_swap_key"),
                          s.peer_info ? s.peer_info->platform() : std::string());
  });
  if (swap) swap_control_meta(event, platform);
  client::send_key_event(session, std::move(event));
}

std::optional<MouseMessage> parse_mouse_message(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (auto& [k, v] : j.items())
    if (!v.is_string()) return std::nullopt;
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return it->get<std::string>();
  };
  auto log = zqh_common::log::target("vantor::ui_ffi");
  if (auto mode = get("relative_mouse_mode")) {
    if (*mode != "on" && *mode != "1" && *mode != "Y") {
      keyboard::exit_relative_mouse_armed().store(false);
      keyboard::relative_mouse_active().store(false);
      return std::nullopt;
    }
    const auto type = get("type");
    if (type != "move_relative") {
      log->warn("relative_mouse_mode activation marker has invalid type: {}, expected 'move_relative'. Dropping.",
                type ? "Some(\"" + *type + "\")" : std::string("None"));
      return std::nullopt;
    }
    const int32_t x = parse_i32(get("x").value_or("")), y = parse_i32(get("y").value_or(""));
    if (x != 0 || y != 0) {
      log->warn("relative_mouse_mode activation marker has non-zero coordinates: x={}, y={}. Dropping.", x, y);
      return std::nullopt;
    }
    for (const char* key : {"buttons", "alt", "ctrl", "shift", "command"}) {
      if (j.contains(key)) {
        log->warn("relative_mouse_mode activation marker contains unexpected fields "
                  "(buttons/alt/ctrl/shift/command). Dropping.");
        return std::nullopt;
      }
    }
    keyboard::relative_mouse_active().store(true);
  }
  MouseMessage m;
  const std::string type = get("type").value_or("");
  m.type = type == "down" ? 1 : type == "up" ? 2 : type == "wheel" ? 3 : type == "trackpad" ? 4 : type == "move_relative" ? 5 : 0;
  const std::string buttons = get("buttons").value_or("");
  m.buttons = buttons == "left"      ? 0x08
              : buttons == "right"   ? 0x10
              : buttons == "wheel"   ? 0x20
              : buttons == "back"    ? 0x40
              : buttons == "forward" ? 0x80
                                     : 0;
  m.x = parse_i32(get("x").value_or(""));
  m.y = parse_i32(get("y").value_or(""));
  m.alt = j.contains("alt");
  m.ctrl = j.contains("ctrl");
  m.shift = j.contains("shift");
  m.command = j.contains("command");
  return m;
}

namespace ops {

Reply<void> session_input_key(SessionId session_id, std::string name, bool down, bool press, bool alt, bool ctrl,
                              bool shift, bool command) {
  auto ref = find_session(session_id);
  if (!ref) return {};
  std::optional<core_main::NamedKey> key;
  if (auto chr = single_char(name)) {
    key = static_cast<char32_t>(*chr);
  } else {
    key = core_main::key_by_name(name);
  }
  if (!key) return {};
  send_session_key(*ref->session, named_key_event(*key, down, press, alt, ctrl, shift, command));
  return {};
}

Reply<void> session_input_string(SessionId session_id, std::string value) {
  if (auto ref = find_session(session_id)) {
    // Typed text goes out as it is: the Control/Meta swap is for keys.
    zqh::KeyEvent event;
    event.set_seq(value);
    event.set_mode(zqh::Legacy);
    client::send_key_event(*ref->session, std::move(event));
  }
  return {};
}

Reply<void> session_send_mouse(SessionId session_id, std::string msg) {
  auto m = parse_mouse_message(msg);
  if (!m) return {};
  auto ref = find_session(session_id);
  if (!ref) return {};
  auto& session = *ref->session;
  auto [reverse, swap_buttons] = session.read([](const client::SessionLoginState& s) {
    return std::make_pair(s.profile.reverse_mouse_wheel == "Y", s.get_toggle_option("swap-left-right-mouse"));
  });
  int32_t x = m->x, y = m->y;
  if ((m->type == 3 || m->type == 4) && reverse) {
    // Wrapping like the peer's 32 bits: the lowest value has no positive twin.
    x = static_cast<int32_t>(-static_cast<int64_t>(x));
    y = static_cast<int32_t>(-static_cast<int64_t>(y));
  }
  // Modifier keys held on this keyboard count as if the message named them.
  const auto held = keyboard::modifier_key_states().flags({m->alt, m->ctrl, m->shift, m->command});
  int32_t buttons = m->buttons;
  if (swap_buttons && (buttons == 0x08 || buttons == 0x10)) buttons = buttons == 0x08 ? 0x10 : 0x08;
  client::send_mouse_event(session, m->type | buttons, x, y, held.alt, held.ctrl, held.shift, held.command);
  const auto info = ref->sink->peer_info();
  if (m->type == 1 && buttons == 0x08 && held.ctrl && !(info && info->platform() == "Mac OS")) {
    client::send_mouse_event(session, 0x0A, x, y, held.alt, held.ctrl, held.shift, held.command);
  }
  return {};
}

Reply<void> session_lock_screen(SessionId session_id) {
  if (auto ref = find_session(session_id)) {
    zqh::KeyEvent event;
    event.set_down(true);
    event.set_control_key(zqh::LockScreen);
    event.set_mode(zqh::Legacy);
    send_session_key(*ref->session, std::move(event));
  }
  return {};
}

Reply<void> session_ctrl_alt_del(SessionId session_id) {
  if (auto ref = find_session(session_id)) {
    const std::string platform = ref->session->read(
        [](const client::SessionLoginState& s) { return s.peer_info ? s.peer_info->platform() : std::string(); });
    send_session_key(*ref->session, keyboard::ctrl_alt_del_event(platform));
  }
  return {};
}

Reply<void> session_send_chat(SessionId session_id, std::string text) {
  if (auto ref = find_session(session_id)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_chat_message()->set_text(text);
    ref->session->send_message(std::move(msg));
  }
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
