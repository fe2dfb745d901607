#include "src/keyboard/api.h"

#include "libs/keyjet/src/key.h"
#include "libs/keytap/src/listen.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/keyboard/grab.h"
#include "src/keyboard/log.h"
#include "src/keyboard/mapping.h"
#include "src/keyboard/shortcuts.h"
#include "src/platform/linux/permissions.h"

#include <chrono>

namespace vantor::keyboard {

namespace {

constexpr std::string_view kMediaKey = "ui_key";

std::vector<std::uint16_t> utf16_units(const std::string& utf8) {
  std::vector<std::uint16_t> out;
  for (char32_t cp : keyjet::decode_utf8(utf8).value_or(std::u32string())) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

keytap::Event key_event(const keytap::ListenerKey& key, bool down) {
  keytap::Event event;
  event.time = std::chrono::system_clock::now();
  if (down) {
    event.event_type = keytap::KeyPress{key};
  } else {
    event.event_type = keytap::KeyRelease{key};
  }
  return event;
}

void store_input_source(std::string_view value) {
  zqh_common::config::LocalConfig::set_option("input-source", std::string(value));
}

}  // namespace

void wire_session_handle_ui_key_event(const SessionId& id, const std::string& chr, std::uint32_t usb_hid,
                                      int lock_modes, bool down) {
  const auto session = session_by_id(id);
  if (!session) return;
  if (chr == kMediaKey) {
    session->send_hid_media_key(usb_hid, down);
    return;
  }
  const auto key = keytap::usb_hid_to_listener_key(usb_hid);
  auto event = key_event(key, down);
  // An unknown key carries the usage itself, which is no keycode of this machine.
  if (key.variant != keytap::ListenerKey::Unknown) {
    event.platform_code = event.position_code = keytap::listener_key_to_xorg_keycode(key).value_or(0);
  }
  if (!chr.empty()) event.unicode = keytap::UnicodeInfo{chr, utf16_units(chr), false};
  process_session_key_event(session->keyboard_mode(), event, lock_modes, *session);
}

void wire_session_handle_ui_raw_key_event(const SessionId& id, const std::string& name, std::int32_t platform_code,
                                          std::int32_t position_code, int lock_modes, bool down) {
  const auto session = session_by_id(id);
  if (!session) return;
  if (name == kMediaKey) {
    session->send_hid_media_key(static_cast<std::uint32_t>(platform_code), down);
    return;
  }
  if (platform_code < 0 || position_code < 0) return;
  auto event = key_event(keytap::xorg_keycode_to_listener_key(static_cast<std::uint32_t>(position_code)), down);
  event.platform_code = static_cast<std::uint32_t>(platform_code);
  event.position_code = static_cast<std::uint32_t>(position_code);
  process_session_key_event(session->keyboard_mode(), event, lock_modes, *session);
}

void wire_session_enter_or_leave(const SessionId& id, bool enter) {
  const auto session = session_by_id(id);
  const std::string mode = session ? session->keyboard_mode() : std::string("legacy");
  if (enter) {
    set_current_session_id(id);
    set_grab_state(GrabState::Run, mode, id);
  } else {
    set_grab_state(GrabState::Wait, mode, id);
  }
}

void wire_session_ctrl_alt_del(const SessionId& id) {
  if (const auto session = session_by_id(id)) session->send_key_event(ctrl_alt_del_event(session->peer_platform()));
}

void wire_session_option_toggled(const SessionId& id, const std::string& option, bool now_on) {
  if (option != "view-only" || !now_on || tap_input_source_active().load()) return;
  clear_all_shortcut_triggers();
  clear_session_shortcut_state(id);
}

std::string wire_main_get_input_source() { return get_input_source(); }

void wire_main_set_input_source(const SessionId& id, const std::string& value) {
  // Unset means the tap: choosing it then is no change either.
  if (value == get_input_source()) return;
  if (value == kInputSourceTap) {
    if (!platform::check_input_monitoring_access(false)) {
      grab_log()->error("change_input_source, is_can_input_monitoring() false");
      return;
    }
    start_event_tap_thread();
    tap_input_source_active().store(true);
    wire_session_enter_or_leave(id, true);
  } else if (value == kInputSourceUi) {
    wire_session_enter_or_leave(id, false);
    tap_input_source_active().store(false);
  }
  store_input_source(value);
}

void wire_main_init_input_source() {
  if (!platform::check_input_monitoring_access(false)) {
    grab_log()->error("init_input_source, is_can_input_monitoring() false");
    store_input_source(kInputSourceUi);
    return;
  }
  if (get_input_source() == kInputSourceTap) tap_input_source_active().store(true);
  start_event_tap_thread();
}

void wire_main_reload_keyboard_shortcuts() { reload_keyboard_shortcuts(); }

std::string wire_main_get_default_keyboard_shortcuts() { return default_keyboard_shortcuts_json(); }

}  // namespace vantor::keyboard
