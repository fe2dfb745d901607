#pragma once

// Where every file of the configuration store lives (XDG folders on Linux).
//
//   configuration   $VANTOR_CONFIG_DIR, else /etc/vantor for root, else
//                   $XDG_CONFIG_HOME/vantor (default ~/.config/vantor)
//   data            $XDG_DATA_HOME/vantor (default ~/.local/share/vantor)
//   logs            $XDG_STATE_HOME/vantor/log (default ~/.local/state/vantor/log)
//   local sockets   $XDG_RUNTIME_DIR/vantor, else /run/user/<uid>/vantor, else a checked
//                   0700 /tmp/vantor-<uid>; the root service's in /run/vantor
//
// Tests point every one of them at a temporary folder through the same variables.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zqh_common::config {

namespace fs = std::filesystem;

// Base of every record file name ("Vantor.toml", "Vantor2.toml", ...).
inline constexpr std::string_view kAppName = "Vantor";
// Folder name below the XDG folders.
inline constexpr std::string_view kDirName = "vantor";

// $HOME when set and not empty, else the password database's home of the real user.
std::optional<fs::path> home_dir();

// The configuration folder; the empty path when it cannot be determined.
fs::path config_dir();
fs::path data_dir();
fs::path log_dir();

// The configuration folder joined with `name`; the empty path when there is no folder.
fs::path config_path(std::string_view name);

// "1.2.3.4" -> "1.2.3.4.toml", "Vantor" -> "Vantor.toml"; the empty path stays empty.
fs::path append_toml_extension(const fs::path& path);

// Folder of the local sockets for `uid`: the service folder for the postfix "_service" and
// every postfix that begins with "_uinput_", the user's runtime folder otherwise.
std::string ipc_dir(uid_t uid, std::string_view postfix);
// The socket of a channel of this process's user: ipc_dir + "/ipc" + postfix.
std::string ipc_path(std::string_view postfix);
std::string ipc_path_of_uid(uid_t uid, std::string_view postfix);

// The user's runtime folder ($XDG_RUNTIME_DIR for the own uid unless it names a link or a folder
// of another user, /run/user/<uid>, or a 0700 /tmp/vantor-<uid> created and checked: owned by
// uid, mode 0700, not a link). Nothing when no safe folder exists.
std::optional<fs::path> runtime_dir(uid_t uid);

// Creates `dir` and its missing ancestors with mode 0700. False on failure.
bool create_private_dirs(const fs::path& dir);

}  // namespace zqh_common::config
