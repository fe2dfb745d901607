#pragma once

// The icon that the "--server" and "--tray" processes show in the desktop's tray while the
// service runs, with its menu: "Open" brings the application window up, "Stop service" removes
// the service. Qt draws it, so this library is linked by the application executable only (never
// by the core library or the root service).

#include <QImage>

#include <filesystem>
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

// The icon file of an installed tree, relative to the executable's folder.
inline constexpr const char* kIconFile = "../share/vantor/icon.png";

// The image at kIconFile beside `executable_dir` when it reads as an image, else the built-in
// 60 x 60 one; RGBA either way. Nothing when even the built-in image does not decode.
std::optional<QImage> icon_image(const std::filesystem::path& executable_dir);

// What choosing an entry does: "Open" asks the running UI to show its window; "Stop service"
// removes the installed service in the background (the removal ends the application) and,
// when nothing is installed, gives the exit code that ends the loop.
std::optional<int> choose(MenuItem item);

// Runs the tray's event loop on this thread, which must be the main thread, and gives the
// loop's exit code. Nothing, at once, when there is no X display or the icon cannot be made
// (logged once): the caller then goes on without a tray. With the built-in setting "hide-tray"
// set to "Y" the loop runs without an icon.
std::optional<int> run_tray_loop();

// run_tray_loop, then the process ends with the loop's exit code; returns only when the loop
// could not start.
void start_tray();

}  // namespace vantor::tray
