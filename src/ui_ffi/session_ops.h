#pragma once

// What the session operations share with their neighbours and tests.

#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/client/screenshot/screenshot.h"
#include "src/ui_session_interface/registry.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor::ui_ffi {

std::optional<ui_session_interface::SessionRef> find_session(const ui_session_interface::SessionId& id);

// The writer through which a copied screenshot reaches the local clipboard: the process
// clipboard's (written as the controlling side) unless replaced. Without one, copying answers
// an error and keeps the screenshot.
void set_screenshot_clipboard_writer(client::ClipboardWriter writer);

// The "virtual-display" option after turning display `index` on or off; nothing when it stays.
std::optional<std::string> toggle_virtual_display_parts(const std::string& current, int32_t index, bool on);

// Stores image quality `quality` and answers what the peer must get, in order: the quality
// (only for "best", "balanced" and "low"), then, leaving "custom", a custom frame rate back to 30.
// Called under the session's write lock.
std::vector<zqh::Message> image_quality_messages(client::SessionLoginState& state, const std::string& quality);

// Tells the other views of the session that `name` changed ("view-only", "keyboard_mode",
// "input_source"; nothing for other names).
void sync_peer_option_to_ui(const ui_session_interface::SessionRef& ref, const ui_session_interface::SessionId& origin,
                            const std::string& name);

// The server options as this process last knew them (the main window's option reads).
std::map<std::string, std::string> ui_options_snapshot();
void replace_ui_options(std::map<std::string, std::string> options);
// A count that moves whenever this process starts or ends a change of the server options. The
// status watcher reads it when it asks the server process for its options, and stores the
// answer only when it has not moved since: an answer to an earlier ask may have been taken
// before the change reached the server process, and would put the old options back (and a
// later change would then push them). False when the answer was left out.
uint64_t ui_options_generation();
bool replace_ui_options_if_unchanged(uint64_t generation, std::map<std::string, std::string> options);

// The peer-list record of a stored peer; its "hash" is always empty.
nlohmann::json peer_record(const std::string& id, const zqh_common::config::PeerProfile& profile);

// Held around every read and change of this process's environment.
std::mutex& environment_mutex();

}  // namespace vantor::ui_ffi

namespace vantor::ui_ffi {

// A mouse message of the UI, read; nothing when it is not a JSON object of texts or when it
// only switches relative mouse mode (the keyboard grab's relative mouse flags change as it says).
struct MouseMessage {
  int32_t type = 0;     // 0 move, 1 down, 2 up, 3 wheel, 4 trackpad, 5 relative move
  int32_t buttons = 0;  // 0x08 left, 0x10 right, 0x20 wheel, 0x40 back, 0x80 forward
  int32_t x = 0, y = 0;
  bool alt = false, ctrl = false, shift = false, command = false;
};
std::optional<MouseMessage> parse_mouse_message(const std::string& text);

}  // namespace vantor::ui_ffi
