#pragma once

// The UI process's view of the "--server" process, kept by its status watcher, and the
// progress cells of the main window's long work. Each cell has its own lock, held only for a
// copy or an update.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantor::ui_ffi {

struct UiStatus {
  int32_t status_num = 0;  // online state (at most 1); -1 once the link to the server process dropped
  int64_t mouse_time = 0;
  uint64_t video_conn_count = 0;
};
UiStatus ui_status();
void set_ui_status(const UiStatus& status);

// Set once the watcher stored the server process's options.
bool server_options_synced();
void set_server_options_synced(bool synced);

// The temporary password as the server process last reported it.
std::string ui_temporary_password();
void set_ui_temporary_password(std::string password);

// The ID change: a single blank while it runs, then its result text (empty for success).
std::string async_job_status();
void set_async_job_status(std::string status);

// Asynchronous HTTP requests of the UI by URL: a single blank while running, then the answer.
std::optional<std::string> async_http_status(const std::string& url);
void set_async_http_status(const std::string& url, std::string status);

// Whether the controlling permissions let a peer change settings; none until reported.
std::optional<bool> control_permissions_remote_modify();
void set_control_permissions_remote_modify(std::optional<bool> value);

// The status watcher runs from the first use on: `ensure_status_watcher` starts it once, by
// the starter the watcher installs (nothing runs while none is installed; a starter installed
// later runs at the next use).
void set_status_watcher_starter(std::function<void()> start);
void ensure_status_watcher();

}  // namespace vantor::ui_ffi
