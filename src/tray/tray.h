#pragma once

// The icon that the "--server" and "--tray" processes show in the desktop's tray while the
// service runs, with its menu: "Open" brings the application window up, "Stop service" removes
// the service. Qt draws it, so this library is linked by the application executable only (never
// by the core library or the root service).

#include <QImage>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::tray {

enum class MenuItem { Open, StopService };

struct MenuEntry {
  MenuItem item;
  std::string label;  // translated
};

// "Open", then "Stop service" unless the built-in setting "hide-stop-service" is "Y".
std::vector<MenuEntry> menu_entries();

// The application name, a space and "Service is running" in the user's language.
std::string tooltip();

// The icon file of an installed tree, relative to the executable's folder (the tree's top).
inline constexpr const char* kIconFile = "share/vantor/icon.png";

// The image at kIconFile beside `executable_dir` when it reads as an image, else the built-in
// 60 x 60 one; RGBA either way. Nothing when even the built-in image does not decode.
std::optional<QImage> icon_image(const std::filesystem::path& executable_dir);

// What choosing an entry does: "Open" asks the running UI to show its window; "Stop service"
// removes the installed service in the background (the removal ends the application) and,
// when nothing is installed, gives the exit code that ends the loop.
std::optional<int> choose(MenuItem item);

// The tray made ready on the main thread, before other threads use X: the toolkit, the image
// and the menu. Qt's X connection replaces Xlib's process-wide error handlers, which are put
// back as they were.
class TrayLoop {
 public:
  // Nothing, logged once, when there is no X display, the display does not answer a connection
  // within 5 s, or the icon cannot be made: the caller then goes on without a tray.
  static std::unique_ptr<TrayLoop> prepare();
  ~TrayLoop();
  // Runs the event loop on this thread; its exit code. On start-up the icon is shown, unless
  // the built-in setting "hide-tray" is "Y" (the loop then runs without one).
  int run();

 private:
  struct State;
  explicit TrayLoop(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// prepare, then run.
std::optional<int> run_tray_loop();

// For the launch modes: the tray made ready, and what runs its loop and then ends the process
// with the loop's exit code; empty when there is no tray to show.
std::function<void()> start_tray();

}  // namespace vantor::tray
