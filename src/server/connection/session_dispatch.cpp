#include "src/server/connection/session_dispatch.h"

#include "libs/base/src/wire/input_rules.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/server/connection/log.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/keys.h"

#include <algorithm>
#include <chrono>

namespace vantor::server {

using zqh_common::Task;

namespace {

zqh_common::RateLimiter& auto_login_dropped_log() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(60));
  return limiter;
}

// The buttons the input service presses: left, right, middle, back, forward.
bool is_injected_button(int32_t button) {
  return button == 1 || button == 2 || button == 4 || button == 8 || button == 16;
}

// Remembers `key` as held down; false, remembering nothing, for a new key past the bound.
template <class Key>
bool hold_key(std::set<Key>& held, const Key& key) {
  if (held.size() >= kMaxHeldKeys && !held.contains(key)) return false;
  held.insert(key);
  return true;
}

int64_t now_ms_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

uint32_t peer_colour(std::string_view id, std::string_view platform) {
  uint32_t h = 0;
  for (std::string_view part : {id, platform}) {
    for (unsigned char b : part) h = h * 31 + b;
  }
  return 0xFF000000u | (h & 0x00FF7FFFu);
}

void scale_mouse_for_display(const std::vector<zqh::DisplayInfo>& displays, int index, zqh::MouseEvent& event) {
  using base::input::MouseKind;
  const auto kind = static_cast<MouseKind>(base::input::mouse_kind(event.mask()));
  if (kind == MouseKind::kWheel || kind == MouseKind::kTrackpad || kind == MouseKind::kMoveRelative) return;
  if (index < 0 || static_cast<size_t>(index) >= displays.size()) return;
  const auto p = base::input::display_to_desktop({event.x(), event.y()}, displays[static_cast<size_t>(index)]);
  event.set_x(p.x);
  event.set_y(p.y);
}

SessionDispatch::SessionDispatch(ConnId id) : id_(id), input_(start_input_worker(id)) {}

SessionDispatch::~SessionDispatch() { release_keys_held_down(); }

Task<DispatchResult> SessionDispatch::handle(const zqh::Message& msg, DispatchGate gate) {
  DispatchResult result;
  result.handled = true;
  const bool camera = gate.scope == SessionScope::ViewCamera;
  switch (msg.union_case()) {
    case zqh::Message::kMouseEvent:
      if (!camera) on_mouse(msg.mouse_event(), gate);
      break;
    case zqh::Message::kPointerDeviceEvent:
      if (!camera && gate.input_allowed()) queue_pointer_input(input_, msg.pointer_device_event(), id_);
      break;
    case zqh::Message::kKeyEvent:
      if (!camera && gate.input_allowed()) on_key(msg.key_event());
      break;
    case zqh::Message::kOsLogin:
      if (gate.input_allowed()) co_await auto_login_at_logon_screen(msg.os_login().password());
      break;
    case zqh::Message::kClipboard:
      on_clipboards({msg.clipboard()}, gate);
      break;
    case zqh::Message::kMultiClipboards:
      on_clipboards({msg.multi_clipboards().clipboards().begin(), msg.multi_clipboards().clipboards().end()}, gate);
      break;
    case zqh::Message::kAudioFrame:
      if (!gate.disable_audio) on_audio(msg, gate.in_voice_call);
      break;
    case zqh::Message::kMisc:
      if (msg.misc().union_case() == zqh::Misc::kAudioFormat) {
        if (!gate.disable_audio) on_audio(msg, gate.in_voice_call);
      } else if (msg.misc().union_case() == zqh::Misc::kRequestCursorData) {
        auto& lookup = session_services().lookup_cursor_data;
        if (gate.plain_remote && (gate.input_allowed() || gate.show_remote_cursor) && lookup) {
          if (auto data = lookup(msg.misc().request_cursor_data())) {
            zqh::Message reply;
            *reply.mutable_cursor_data() = std::move(*data);
            result.reply = std::move(reply);
          }
        }
      } else {
        result.handled = false;
      }
      break;
    default:
      result.handled = false;
  }
  co_return result;
}

void SessionDispatch::queue_block_input(bool block) {
  if (block) {
    input_.send(input_item::BlockInput{});
  } else {
    input_.send(input_item::UnblockInput{});
  }
}

// Input allowed: injected, and drawn when the peer shows its cursor here. Otherwise only drawn,
// when the peer shows its cursor; else dropped.
void SessionDispatch::on_mouse(zqh::MouseEvent event, const DispatchGate& gate) {
  const bool inject = gate.input_allowed();
  if (!inject && !gate.show_my_cursor) return;
  if (inject) {
    // The connection manager asks for these before it acts on a click in its own window, and
    // masks its views while they are recent: a remote user must not press its buttons.
    const auto now = now_ms_since_epoch();
    input_service::last_mouse_move_time() = now;
    const auto kind = static_cast<base::input::MouseKind>(base::input::mouse_kind(event.mask()));
    if (kind == base::input::MouseKind::kDown) input_service::last_click_time() = now;
    // A button stays down here until its release comes, which may never come once the peer
    // is gone or its input is refused.
    const int32_t button = event.mask() >> 3;
    if (is_injected_button(button)) {
      if (kind == base::input::MouseKind::kDown) pressed_buttons_.insert(button);
      if (kind == base::input::MouseKind::kUp) pressed_buttons_.erase(button);
    }
  }
  scale_mouse_for_display(displays_, gate.display_index, event);
  queue_mouse_input(input_, event, id_, gate.peer_name, gate.peer_colour, inject, gate.show_my_cursor);
}

// A modifier key stays down until its release comes, so a press of one only goes down; the
// modifiers held are remembered and released when the connection ends.
void SessionDispatch::on_key(zqh::KeyEvent event) {
  auto code = input_service::mode_key_code(event);
  if (code && input_service::backend()->is_modifier_key(*code)) {
    const bool down = event.down() || event.press();
    if (down) {
      pressed_keys_.insert(*code);
    } else {
      pressed_keys_.erase(*code);
    }
    event.set_down(down);
    event.set_press(false);
    queue_key_input(input_, event, false);
    return;
  }
  const bool press = event.press();
  // Any other key down without its release stays down (and repeats) here until the release comes.
  // Each key the peer names is remembered until then: a new one past the bound is dropped.
  bool held = true;
  if (code && !press) {
    if (event.down()) {
      held = hold_key(held_keys_, *code);
    } else {
      held_keys_.erase(*code);
    }
  }
  // So do the keys the legacy path presses: control keys, and characters under Control or Meta.
  if (auto key = input_service::legacy_pressed_key(event); key && !press) {
    if (event.down()) {
      held = hold_key(legacy_held_keys_, *key);
    } else {
      legacy_held_keys_.erase(*key);
    }
  }
  if (!held) {
    if (auto count = too_many_keys_log_.check()) {
      conn_log()->warn(zqh_common::RateLimiter::with_count(
          fmt::format("#{} key dropped: the peer holds {} keys down already", id_, kMaxHeldKeys), *count));
    }
    return;
  }
  queue_key_input(input_, event, press);
}

void SessionDispatch::on_clipboards(std::vector<zqh::Clipboard> entries, const DispatchGate& gate) {
  if (gate.scope != SessionScope::Remote || !gate.clipboard_permission || gate.disable_clipboard) return;
  auto& update = session_services().update_clipboard;
  if (!update) {
    conn_log()->debug("#{} no clipboard on this machine: the peer's clipboard is dropped", id_);
    return;
  }
  update(std::move(entries), ClipboardSide::Controlled);
}

// A format opens a new playback; frames go to the playback that is open, and only while a
// voice call runs: without one the peer makes no sound on this machine.
void SessionDispatch::on_audio(const zqh::Message& msg, bool in_voice_call) {
  if (msg.has_audio_frame()) {
    if (!voice_call_ || !in_voice_call) {
      if (auto count = audio_without_call_log_.check()) {
        conn_log()->warn(zqh_common::RateLimiter::with_count("Processing audio frame without the voice call audio sender.", *count));
      }
      return;
    }
    if (!voice_call_(msg.audio_frame())) conn_log()->debug("#{} voice call audio frame dropped: playback ended", id_);
    return;
  }
  voice_call_ = nullptr;
  if (auto& open = session_services().new_voice_call_playback) voice_call_ = open();
  if (!voice_call_ || !voice_call_(msg.misc().audio_format())) {
    conn_log()->debug("#{} voice call audio format not sent: no playback", id_);
  }
}

// The password is typed, then Return pressed, only while the machine shows its logon or lock
// screen.
Task<void> SessionDispatch::auto_login_at_logon_screen(std::string password) {
  if (!co_await check_logon_or_lock_screen()) {
    if (auto count = auto_login_dropped_log().check()) {
      conn_log()->info(zqh_common::RateLimiter::with_count("Auto login dropped, not at the logon or lock screen", *count));
    }
    co_return;
  }
  zqh::KeyEvent key;
  key.set_press(true);
  key.set_down(false);
  key.set_mode(zqh::Legacy);
  key.set_seq(std::move(password));
  queue_key_input(input_, key, false);
  const auto now = now_ms_since_epoch();
  input_service::last_click_time() = now;
  input_service::last_mouse_move_time() = now;
  key.set_control_key(zqh::Return);
  queue_key_input(input_, key, true);
}

void SessionDispatch::release_pressed_keys() {
  for (auto code : pressed_keys_) input_.send(input_item::ReleaseKey{code});
  pressed_keys_.clear();
}

void SessionDispatch::release_keys_held_down() {
  for (auto code : held_keys_) input_.send(input_item::ReleaseKey{code});
  held_keys_.clear();
  for (const auto& key : legacy_held_keys_) input_.send(input_item::ReleaseHeldKey{key});
  legacy_held_keys_.clear();
  release_pressed_keys();
  release_pressed_buttons();
}

void SessionDispatch::release_pressed_buttons() {
  for (auto button : pressed_buttons_) {
    zqh::MouseEvent up;
    up.set_mask(static_cast<int32_t>(base::input::MouseKind::kUp) | (button << 3));
    queue_mouse_input(input_, up, id_, "", 0, true, false);
  }
  pressed_buttons_.clear();
}

}  // namespace vantor::server
