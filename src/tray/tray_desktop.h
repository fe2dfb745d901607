#pragma once

// Test helper: a private X display with a tray host (trayer), and xdotool to find and drive the
// tray icon that a process shows there.

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/xvfb.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantor::tray::testing {

class TrayDesktop {
 public:
  TrayDesktop() {
    const auto trayer = testkit::find_program("trayer");
    if (!xvfb_.running() || !trayer) return;
    host_ = std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{trayer->string(), "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
                                 "200", "--heighttype", "pixel", "--height", "30"},
        testkit::ChildProcess::Output::Discard, std::map<std::string, std::string>{{"DISPLAY", xvfb_.name()}});
    // The host is ready once its panel is mapped.
    for (int i = 0; i < 100 && !host_shown(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool ready() const { return host_ && host_shown(); }
  const std::string& display() const { return xvfb_.name(); }

  // The visible windows of `app_class` (the tray icon, an open menu), one id per line.
  std::string visible_windows(const std::string& app_class) const {
    return run("xdotool search --onlyvisible --classname " + app_class);
  }
  // The icon window of `app_class` once the tray host shows it, within `limit`.
  std::optional<std::string> wait_icon(const std::string& app_class, std::chrono::milliseconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      std::istringstream windows(visible_windows(app_class));
      std::string first;
      if (windows >> first) return first;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  // Opens the icon's menu with the right button and picks its `position`-th entry (from 1).
  bool pick_menu_entry(const std::string& app_class, const std::string& icon_window, int position) const {
    if (!xvfb_.run({"xdotool", "mousemove", "--window", icon_window, "5", "5", "click", "3"})) return false;
    // The menu is open once a second window of the process is mapped.
    for (int i = 0; i < 100; ++i) {
      std::istringstream windows(visible_windows(app_class));
      int count = 0;
      for (std::string w; windows >> w;) ++count;
      if (count > 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> keys{"xdotool", "key", "--delay", "50"};
    for (int i = 0; i < position; ++i) keys.push_back("Down");
    keys.push_back("Return");
    return xvfb_.run(keys);
  }

 private:
  bool host_shown() const { return !run("xdotool search --onlyvisible --class trayer").empty(); }
  std::string run(const std::string& command) const {
    std::string out;
    if (std::FILE* pipe = popen(("DISPLAY=" + xvfb_.name() + " " + command + " 2>/dev/null").c_str(), "r")) {
      std::array<char, 256> buffer;
      while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
      pclose(pipe);
    }
    return out;
  }

  testkit::XvfbServer xvfb_{800, 600};
  std::unique_ptr<testkit::ChildProcess> host_;
};

}  // namespace vantor::tray::testing
