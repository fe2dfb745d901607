#pragma once

// The user interface's key operations, over the session registry of session.h: what the core
// API exposes for keys, the grab, the input source and the shortcuts. API worker threads.

#include "src/keyboard/session.h"

#include <cstdint>
#include <string>

namespace vantor::keyboard {

// A key the UI reports by USB HID usage; `chr` is the text it produces ("ui_key": a media key
// the session sends itself). Nothing for an unknown session.
void wire_session_handle_ui_key_event(const SessionId& id, const std::string& chr, std::uint32_t usb_hid,
                                      int lock_modes, bool down);
// A key the UI reports by its native codes (X11 keycodes here); negative codes send nothing.
void wire_session_handle_ui_raw_key_event(const SessionId& id, const std::string& name, std::int32_t platform_code,
                                          std::int32_t position_code, int lock_modes, bool down);
// The pointer entered (the session becomes current and takes the grab) or left the image.
void wire_session_enter_or_leave(const SessionId& id, bool enter);
void wire_session_ctrl_alt_del(const SessionId& id);
// The keyboard's part of toggling a session option: switching "view-only" on while the grab
// is not in use forgets every shortcut trigger and the session's shortcut state.
void wire_session_option_toggled(const SessionId& id, const std::string& option, bool now_on);

std::string wire_main_get_input_source();
void wire_main_set_input_source(const SessionId& id, const std::string& value);
void wire_main_init_input_source();
void wire_main_reload_keyboard_shortcuts();
std::string wire_main_get_default_keyboard_shortcuts();

}  // namespace vantor::keyboard
