#pragma once

// The main window's platform and miscellaneous state that other modules and tests reach:
// the recordings folder, the "options arrived" flag, the stored software-update address,
// wake-on-LAN and the online-state answer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::ui_ffi {

// The folder for session recordings: the local option "video-save-directory" (trimmed) when
// set, else the XDG videos folder's sub-folder named after the application (made 0700), else
// the videos folder, the desktop folder or the home folder, whichever exists first, else a
// "videos" folder beside the executable; the empty text when none can be named.
std::string video_save_directory();
// The XDG user folder `name` ("VIDEOS", "DESKTOP") from user-dirs.dirs, else home/`fallback`.
std::filesystem::path xdg_user_dir(const std::filesystem::path& home, const std::string& name,
                                   const std::filesystem::path& fallback);

void set_software_update_url(std::string url);

// The application folder the UI handed to its start-up call.
std::string app_dir();
// The texts the UI handed over at start.
std::string device_id_slot_text();
std::string device_name_slot_text();

// The online-state worker's answer as "callback_query_onlines" on the "main" stream.
void push_query_onlines_result(const std::vector<std::string>& onlines, const std::vector<std::string>& offlines);

}  // namespace vantor::ui_ffi
