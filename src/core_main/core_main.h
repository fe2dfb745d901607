#pragma once

// The one entry of every Vantor process: pre-processing of the argument list, the hand-off of
// connect-like launches to a running UI, the process's log role, and the dispatch on the first
// remaining argument to a launch mode or a one-shot command. Runs once, on the main thread.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::core_main {

// What the process does after `core_main`: start the UI, end with status `exit_code`
// (0 unless a command says otherwise), or report `error` and end with status 1.
struct LaunchResult {
  enum Kind { StartUi, Done, Failed } kind = Done;
  std::string error;
  int exit_code = 0;
};

// The argument list after the removals done before dispatch.
struct WorkingArgs {
  std::vector<std::string> args;
  bool no_server = false;
  bool connect_like = false;
};
// `args` are the process arguments without the executable path. `disable_installation`: the
// hard setting that drops every "--install".
WorkingArgs preprocess_args(const std::vector<std::string>& args, bool disable_installation);

// The link a connect-like launch hands to the running UI: `prefix` (e.g. "vantor://"), the
// action, "/", the peer (without a trailing ".<app>"), then "?" and the parameters joined
// with "&". Values are percent-encoded. Nothing when the walk finds no action or no peer.
std::optional<std::string> connect_link(const std::vector<std::string>& args, const std::string& prefix,
                                        const std::string& app_lower);

// The logger's role name for the working list ("" for the UI process), with "-" and the
// instance slot appended when one is set.
std::string role_name(const std::vector<std::string>& args, const std::optional<std::string>& instance_slot = {});

// The prefix followed only by "/" characters.
bool is_bare_link_prefix(const std::string& arg, const std::string& prefix);

// "year-month-day hours:minutes" of the build.
std::string build_date();

// The tray of the "--server" and "--tray" modes. It draws with the UI toolkit, so the application
// executable installs it. `prepare` runs on the main thread before the server thread starts and
// gives what runs the tray's loop there (which ends the process), or nothing when no tray can be
// shown. Without one the modes run trayless.
using TrayPreparation = std::function<std::function<void()>()>;
void set_tray(TrayPreparation prepare);

// The body of the "--server" launch mode: the server on a thread of its own, the tray on this
// one; without a tray, the server thread is waited for.
void run_server_mode();

// The "--cm" process of a program built without the UI module: the manager's IPC server on this
// thread until the manager quits. Nobody reads its events: each is reported on the output.
void run_cm_without_window();

// The whole entry; `args` are the process arguments without the executable path.
LaunchResult core_main(const std::vector<std::string>& args);

// What the update command needs of the installer: the platform layer's (src/platform/linux/update.h)
// unless a test replaces it.
struct UpdateInstaller {
  // Installs the tree of the running executable.
  std::function<zqh_common::Result<void>()> update_from_current_tree;
  // Installs the package at `path`, which must have the given SHA-256 (hex) and size.
  std::function<zqh_common::Result<void>(const std::string& path, const std::string& sha256, uint64_t size)>
      update_from_verified_package;
};
UpdateInstaller& update_installer();

// What a launch without a command starts on a detached thread: the UI's link to the "--server"
// process (`server::start_ui_server_thread`) unless a test replaces it. Its argument is `no_server`.
std::function<void(bool no_server)>& connection_starter();

}  // namespace vantor::core_main
