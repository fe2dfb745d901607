#include "src/keyboard/grab.h"

#include "libs/keytap/src/listen.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/keyboard/log.h"
#include "src/keyboard/mapping.h"
#include "src/keyboard/records.h"
#include "src/keyboard/shortcuts.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace vantor::keyboard {

using keytap::ListenerKey;

namespace {

// X11 keycode of the left Alt key.
constexpr std::uint32_t kLeftAltKeycode = 64;

struct GrabOwner {
  std::mutex mutex;
  std::optional<SessionId> owner;
};
GrabOwner& grab_record() {
  static GrabOwner g;
  return g;
}

std::string owner_text(const std::optional<SessionId>& owner) { return owner ? "0x" + to_hex(*owner) : "none"; }

// Releases on the peer every key sent down and not yet released (the grab ended).
void release_held_keys(std::string_view mode_text) {
  const bool windows = current_peer_platform() == "Windows";
  const auto current = current_session_id();
  for (const auto& [key, press] : held_keys().take_all()) {
    if (windows && current && take_modifier_to_restore(*current, key)) {
      // A shortcut already released it on the peer.
      modifier_key_states().set(key, false);
      continue;
    }
    process_tap_key_event(mode_text, release_of(press));
    // Alone, an Alt release can leave the peer's menu bar focused; a second tap closes it.
    if (key.variant == ListenerKey::Alt || key.variant == ListenerKey::AltGr) {
      process_tap_key_event(mode_text, press_of(press));
      process_tap_key_event(mode_text, release_of(press));
    }
  }
}

bool is_exit_relative_mouse_combination(const ListenerKey& key) {
  if (key.variant != ListenerKey::KeyG || !relative_mouse_active().load()) return false;
  const auto& states = modifier_key_states();
  if (!states.is_down(ListenerKey::ControlLeft) && !states.is_down(ListenerKey::ControlRight)) return false;
  const auto session = current_session();
  static const std::int64_t kMinimumPeer = zqh_common::get_version_number("1.4.5");
  return session && session->is_remote_desktop() && session->keyboard_permission() &&
         !session->toggle_option("view-only") && session->peer_version() >= kMinimumPeer;
}

}  // namespace

std::atomic<bool>& tap_input_source_active() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& grab_active() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& relative_mouse_active() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<bool>& exit_relative_mouse_armed() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string get_input_source() {
  std::string value = zqh_common::config::LocalConfig::get_option("input-source");
  return value.empty() ? std::string(kInputSourceTap) : value;
}

void start_event_tap_thread() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const char* keyboard_only = std::getenv("KEYBOARD_ONLY");
  if (!keyboard_only || std::string_view(keyboard_only) != "y") ::setenv("KEYBOARD_ONLY", "y", 1);
  // One tap per process: the thread returns at once while a tap runs. A tap that could not open
  // its display, or lost it, has ended, and this start makes a new one.
  std::thread([] { keytap::run_event_tap(tap_grab_callback); }).detach();
}

void set_grab_state(GrabState state, std::string_view mode_text, const SessionId& id) {
  if (!tap_input_source_active().load()) return;
  bool release = false;
  {
    auto& g = grab_record();
    std::lock_guard lock(g.mutex);
    const bool owner = g.owner == id;
    if (state == GrabState::Run) {
      if (owner) {
        grab_log()->debug("[grab] Run(0x{}): already owner, refresh debounce", to_hex(id));
      } else {
        grab_log()->debug("[grab] Run(0x{}): prev_owner={}, mode={}", to_hex(id), owner_text(g.owner), mode_text);
        grab_active().store(true);
        g.owner = id;
        keytap::set_key_grab(true);
      }
    } else if (owner) {
      grab_log()->debug("[grab] Wait(0x{}): releasing grab", to_hex(id));
      grab_active().store(false);
      g.owner.reset();
      keytap::set_key_grab(false);
      release = true;
    } else {
      grab_log()->debug("[grab] Wait(0x{}): ignored, owner={}", to_hex(id), owner_text(g.owner));
    }
  }
  if (release) release_held_keys(mode_text);
}

std::optional<SessionId> grab_owner() {
  auto& g = grab_record();
  std::lock_guard lock(g.mutex);
  return g.owner;
}

std::optional<keytap::Event> tap_grab_callback(const keytap::Event& event) {
  const auto key = keytap::event_key(event);
  if (!key || key->variant == ListenerKey::CapsLock || key->variant == ListenerKey::NumLock) return event;
  const bool press = keytap::is_key_press(event);
  const bool grabbing = grab_active().load();
  if (grabbing) {
    if (!press && key->variant == ListenerKey::KeyG && exit_relative_mouse_armed().exchange(false)) return std::nullopt;
    if (is_exit_relative_mouse_combination(*key)) {
      if (press && !exit_relative_mouse_armed().exchange(true)) {
        if (auto session = current_session()) session->push_event("exit_relative_mouse_mode", nlohmann::json::object());
      }
      return std::nullopt;
    }
  }
  if (grabbing) {
    const auto session = current_session();
    process_tap_key_event(session ? session->keyboard_mode() : std::string("legacy"), event);
  }
  if (event.platform_code == kLeftAltKeycode) left_option_down().store(press);
  if (grabbing && press) return std::nullopt;
  return event;
}

}  // namespace vantor::keyboard
