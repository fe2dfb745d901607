#pragma once

// The owner can let peers in only while the main window runs (option
// "allow-only-conn-window-open"): a "--server" process then refuses connections when no
// instance of the program with the main window runs for this user.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::server {

// What the rule asks of the process and its neighbours; tests replace it.
struct MainWindowProbe {
  std::function<bool()> is_server_process;
  // Another instance of this program runs with that first argument (empty: the main window).
  std::function<bool(std::string_view arg, bool current_user_only)> is_process_running;
  std::function<std::string()> os_username;
};
MainWindowProbe& main_window_probe();

inline constexpr const char* kMainWindowNotOpenText = "The main window is not open";

// The refusal for a starting connection, nothing when it may go on.
std::optional<std::string> main_window_refusal();

}  // namespace vantor::server
