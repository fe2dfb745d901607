#pragma once

// The controlling side's key mapping: every local key event (from the user interface or from
// the keyboard grab) becomes zero or more `KeyEvent` messages for the peer in the session's
// keyboard mode. The local key code is this machine's X11 keycode (`Event::platform_code`); map
// mode sends it in the peer's terms. Runs on the API worker threads and the keyboard-tap thread
// at once; the key records (records.h) are each locked for one step and nothing is locked while
// an event is sent.

#include "libs/keyjet/src/key.h"
#include "libs/keytap/src/event.h"
#include "proto/message.pb.h"
#include "src/keyboard/records.h"
#include "src/keyboard/session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::keyboard {

// Lock-mode bits given by the user interface.
inline constexpr int kCapsLockBit = 2;
inline constexpr int kNumLockBit = 4;

// The local keyboard as the legacy mode and the peer key codes need it. The default reads the
// key state through the process-wide injector and the layout type from the X server; tests
// install their own.
class LocalKeyboard {
 public:
  virtual ~LocalKeyboard() = default;
  // Whether the key is down (for Caps Lock: whether the lock is on).
  virtual bool key_down(const keyjet::Key& key) = 0;
  virtual keytap::KeyboardLayoutType layout_type() = 0;
};
std::shared_ptr<LocalKeyboard> local_keyboard();
// Replaces the local keyboard (nothing: back to the default).
void set_local_keyboard(std::shared_ptr<LocalKeyboard> keyboard);

// On the key path: exactly "legacy" is 0, exactly "translate" 2, any other text 1 (map).
int keyboard_mode_number(std::string_view mode_text);

// Lower case without any whitespace: "Mac OS" becomes "macos".
std::string normalize_peer_platform(std::string_view platform);

// The messages for one local event in the given mode, in sending order; updates the key
// records first. `peer` is a normalised platform text. With `lock_modes_given` the lock
// modifiers come from `lock_modes` (kCapsLockBit, kNumLockBit), else from the local keyboard.
std::vector<zqh::KeyEvent> key_event_to_peer_events(std::string_view peer, const keytap::Event& event, int mode,
                                                    bool lock_modes_given, int lock_modes);

// The Pause key to a Windows peer: a Legacy control key with the held modifiers.
std::optional<zqh::KeyEvent> windows_pause_event(std::string_view peer, const keytap::Event& event);
// The physical key in the peer's key codes, as a message of `mode` (Map, or Translate for its
// fallback); nothing for events that are not key presses or releases or have no peer code.
std::vector<zqh::KeyEvent> map_mode_events(std::string_view peer, const keytap::Event& event, zqh::KeyboardMode mode);

ModifierFlags current_modifier_flags(ModifierFlags known = {});
// Appends Alt, Shift, Control, Meta (each when set and not the event's own control key).
void append_modifiers(zqh::KeyEvent& event, ModifierFlags flags);

// Ctrl+Alt+Del for a peer of the given platform text (as stored, not normalised).
zqh::KeyEvent ctrl_alt_del_event(std::string_view peer_platform);
void send_ctrl_alt_del_to_current_session();

// The stored platform text of the current session ("Windows" without one) / of a session.
std::string current_peer_platform();
std::string session_peer_platform(const KeyboardSession& session);

// The user interface's path: shortcuts first, then the mapping; the results go to `session`.
void process_session_key_event(std::string_view mode_text, const keytap::Event& event, int lock_modes,
                               KeyboardSession& session);
// The grab's path: the same for the current session, lock modifiers from the local keyboard.
void process_tap_key_event(std::string_view mode_text, const keytap::Event& event);

}  // namespace vantor::keyboard
