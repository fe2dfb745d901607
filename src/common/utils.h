#pragma once

// Small operations of the common module: handing a link to the running UI, the running-instance
// test, the keyboard modes a peer supports, the privacy-mode notice, file-listing JSON and the
// key fingerprint text.

#include "proto/message.pb.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::common {

// Sends `url` to the running user-interface process; when none answers, starts this program
// with the link as its only argument.
void send_url_to_running_instance(std::string url);

// Another instance of this program runs: same executable name, another pid, (with
// `current_user_only`) the same owner, and the argument rule: with `arg`, its first argument
// equals `arg`; without, it has none or one that does not start with "--".
bool is_process_running(std::string_view arg, bool current_user_only);

// `peer_version` is the peer's version number (get_version_number); the modes beyond Legacy
// need "1.2.0" or later.
bool is_keyboard_mode_supported(zqh::KeyboardMode mode, int64_t peer_version, std::string_view peer_platform);
std::vector<zqh::KeyboardMode> get_supported_keyboard_modes(int64_t peer_version, std::string_view peer_platform);

zqh::Message make_privacy_mode_msg(zqh::BackNotification::PrivacyModeState state, const std::string& impl_key);

// JSON for the user interface (members in name order); empty text when it cannot be written.
std::string file_dir_to_json(const zqh::FileDirectory& dir);
std::string file_dirs_to_json(const std::vector<zqh::FileDirectory>& dirs);
std::string empty_dirs_to_json(const zqh::ReadEmptyDirsResponse& response);

// Lower-case hex in groups of four digits separated by single spaces.
std::string format_fingerprint(std::span<const uint8_t> bytes);

}  // namespace vantor::common
