#pragma once

// The folder that session recordings go to: the recorder writes there and the main window
// names it.

#include <filesystem>
#include <string>

namespace vantor::client {

// The folder for session recordings: the local option "video-save-directory" (trimmed) when
// set, else the XDG videos folder's sub-folder named after the application (made 0700), else
// the videos folder, the desktop folder or the home folder, whichever exists first, else a
// "videos" folder beside the executable; the empty text when none can be named.
std::string video_save_directory();
// The XDG user folder `name` ("VIDEOS", "DESKTOP") from user-dirs.dirs, else home/`fallback`.
std::filesystem::path xdg_user_dir(const std::filesystem::path& home, const std::string& name,
                                   const std::filesystem::path& fallback);

}  // namespace vantor::client
