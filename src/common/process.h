#pragma once

// Process-level helpers shared by the core and the service: background threads, starting this
// program again, the application's identity strings, user and host names, and the file tests
// of the local-socket peer check.

#include "libs/zqh_common/src/error.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::common {

// The organisation part of the application identifier.
inline constexpr std::string_view kOrgName = "org.vantor";

// Runs `routine` once on a new detached thread (stack from VANTOR_MIN_STACK, else 2 MiB).
// Failing to create the thread is fatal.
void spawn_thread(std::function<void()> routine);

// Runs `body` on a detached thread of its own; throws std::system_error when no thread can be
// started, for callers that answer that failure themselves (a parameter, so tests can make it fail).
void start_detached_thread(std::function<void()> body);

// This process's command-line arguments after the program path, as the kernel recorded them.
std::vector<std::string> process_arguments();

// The first command-line argument of this process (after the program path), or empty.
std::string first_argument();

// The instance slot of a numbered extra instance named by an argument list (without the program
// path): the value after the first "--qv-slot"; none when there is no (or an empty) value. The
// entry sets it as the configuration store's slot (zqh_common::config::set_instance_slot).
std::optional<std::string> instance_slot_of(const std::vector<std::string>& args);

// The path of this program's executable. Once an update has put a new file in its place, the
// path names that new file (the kernel's link then names the old one, marked " (deleted)").
zqh_common::Result<std::filesystem::path> own_executable_path();
// Starts this program's executable with `args`; the child's pid.
zqh_common::Result<pid_t> run_me(const std::vector<std::string>& args);

std::string get_app_name();
// The application name lower-cased, then "://".
std::string get_uri_prefix();
// The application name in lower case.
std::string lower_app_name();
// kOrgName, ".", the application name.
std::string get_app_identifier();
// Makes an embedded template name this application: the product family's identifier
// "com.mervale.lumeo" becomes `get_app_identifier`, then "lumeo" the lower-cased application name
// and "Lumeo" the application name. A text without them comes back unchanged.
std::string replace_app_identifiers(std::string text);

// The effective user's name; "Unknown" when it cannot be read.
std::string get_os_username();
// The host name lower-cased without ".local" suffixes; "localhost" when it cannot be read.
std::string get_hostname();
// The forms the two read functions apply to what the system returned.
std::string clean_username(std::string raw);
std::string normalize_hostname(std::string raw);

// The canonical executable path of process `pid`.
zqh_common::Result<std::filesystem::path> peer_exe_path(uint32_t pid);
// The same path, or the same device and inode.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// From this process's first argument: the main UI process (absent, shorter than 2 characters or
// not starting with "--"), and the "--server" process.
bool is_main_process();
bool is_server_process();
// The rule behind both, for a given first argument.
bool is_main_argument(const char* first_arg);
// Whether this process is the connection manager: the first argument is exactly "--cm".
bool is_cm_process();

}  // namespace vantor::common
