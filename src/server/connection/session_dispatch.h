#pragma once

// A logged-in connection's handling of the peer's input and of what goes with it: mouse,
// pointer-device and key events, typing the OS password at the logon screen, the clipboard,
// voice-call audio and cursor-image requests. Each kind is acted on only while the session's
// permissions and the peer's own choices allow it; otherwise it is dropped. Input is applied by
// the connection's input thread, which this object starts.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/connection/input_worker.h"
#include "src/server/connection/session_registry.h"
#include "src/server/connection/session_services.h"
#include "src/server/input_service/injection_tasks.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::server {

// What the dispatch reads of the connection for one message.
struct DispatchGate {
  SessionScope scope = SessionScope::Remote;
  // A remote-desktop session that is not a file transfer, port forward, camera or terminal.
  bool plain_remote = false;
  bool keyboard_permission = false;
  bool clipboard_permission = false;
  // The peer's own choices.
  bool disable_keyboard = false;
  bool disable_clipboard = false;
  bool disable_audio = false;
  bool show_my_cursor = false;
  bool show_remote_cursor = false;
  // A voice call the local user accepted is running: only then does the peer's audio play here.
  bool in_voice_call = false;
  int display_index = 0;
  // What marks the peer's pointer on this screen.
  std::string peer_name;
  uint32_t peer_colour = 0;

  bool input_allowed() const { return keyboard_permission && !disable_keyboard; }
};

struct DispatchResult {
  bool handled = false;  // the kind is one of this module's
  std::optional<zqh::Message> reply;
};

// The ARGB colour of a peer's pointer, from its id and platform texts.
uint32_t peer_colour(std::string_view id, std::string_view platform);

// Absolute positions on a display whose scale is above 1 become desktop positions (wheel,
// trackpad and relative moves are left as they are, as is a position off that display).
void scale_mouse_for_display(const std::vector<zqh::DisplayInfo>& displays, int index, zqh::MouseEvent& event);

// Keys a peer may hold down at once, of each keyboard mode: far more than a keyboard has.
inline constexpr size_t kMaxHeldKeys = 1024;

class SessionDispatch {
 public:
  explicit SessionDispatch(ConnId id);
  // Releases every key and mouse button the peer left pressed. The input thread ends by itself
  // once what was queued has been applied.
  ~SessionDispatch();
  SessionDispatch(const SessionDispatch&) = delete;
  SessionDispatch& operator=(const SessionDispatch&) = delete;

  // Handles `msg` when it is one of this module's kinds.
  zqh_common::Task<DispatchResult> handle(const zqh::Message& msg, DispatchGate gate);

  // The peer asks to block (or unblock) this machine's local input.
  void queue_block_input(bool block);
  // The displays the peer was told about, for scaling its pointer positions.
  void set_display_list(const std::vector<zqh::DisplayInfo>& displays) { displays_ = displays; }
  // Modifier keys the peer holds down.
  const std::set<uint32_t>& pressed_keys() const { return pressed_keys_; }
  // Releases the modifier keys the peer holds down, after the input queued before.
  void release_pressed_keys();
  // Releases every key the peer holds down, modifiers and others, of every keyboard mode, and the
  // mouse buttons it holds, after the input queued before: for when its keyboard is taken away and
  // its own releases are dropped, and when it leaves.
  void release_keys_held_down();
  // Releases the mouse buttons the peer pressed here and has not let go of, after the input
  // queued before.
  void release_pressed_buttons();

 private:
  void on_mouse(zqh::MouseEvent event, const DispatchGate& gate);
  void on_key(zqh::KeyEvent event);
  void on_clipboards(std::vector<zqh::Clipboard> entries, const DispatchGate& gate);
  void on_audio(const zqh::Message& msg, bool in_voice_call);
  zqh_common::Task<void> auto_login_at_logon_screen(std::string password);

  ConnId id_;
  InputSender input_;
  std::set<uint32_t> pressed_keys_;
  std::set<uint32_t> held_keys_;  // the other keys the peer holds down
  std::set<input_service::PendingKeyRelease> legacy_held_keys_;  // keys of the legacy path it holds down
  std::set<int32_t> pressed_buttons_;  // mouse buttons (mask >> 3) injected down and not yet up
  std::vector<zqh::DisplayInfo> displays_;
  VoiceCallSender voice_call_;
  // A peer may send audio frames without a call as fast as it likes.
  zqh_common::RateLimiter audio_without_call_log_{std::chrono::seconds(1)};
  zqh_common::RateLimiter too_many_keys_log_{std::chrono::seconds(1)};
};

}  // namespace vantor::server
