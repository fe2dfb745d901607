// A controlling session without a user interface: dials HOST:PORT directly, or asks the
// rendezvous server for a device ID, logs in with the password read from standard input,
// accepts the unverified-identity prompt, decodes what the peer sends and prints once a second
// what the session does (HeadlessReport), for a bounded time.
//   vantor_headless_session [--seconds N] [--codec vp8|vp9|av1] [--draw DISPLAY]
//                           [--rendezvous HOST[:PORT] [--key KEY]] [--option NAME=VALUE]...
//                           HOST:PORT | ID
// --help prints this usage and ends the program with status 0.
// --draw keeps changing a corner of the given X display, so an idle screen still sends frames.
// --rendezvous and --key set the rendezvous server and its public key for this and later runs;
// --option sets a local option (for example enable-udp-punch=Y). An ID ending in "/r" is
// always relayed.
#include <atomic>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_report.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"

// Last: Xlib defines macros (Status, None) that clash with names in the headers above.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using vantor::client::HeadlessSink;

namespace {

// Moves a square across the top-left corner of `display` until stopped.
void draw(const std::string& display, const std::atomic<bool>& stop) {
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    std::cerr << "cannot open display " << display << "\n";
    return;
  }
  GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
  for (unsigned i = 0; !stop; ++i) {
    XSetForeground(dpy, gc, 0x203040);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, 0, 0, 400, 100);
    XSetForeground(dpy, gc, 0x40a0e0 + (i % 64) * 0x010000);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, static_cast<int>(i * 7 % 360), 20, 40, 60);
    XSync(dpy, False);
    std::this_thread::sleep_for(33ms);
  }
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
}

constexpr const char* kUsage =
    "usage: vantor_headless_session [--seconds N] [--codec vp8|vp9|av1] [--draw DISPLAY]\n"
    "         [--rendezvous HOST[:PORT] [--key KEY]] [--option NAME=VALUE]... HOST:PORT | ID\n"
    "       (the password is read from standard input)\n";

// A whole number of seconds, at least one; nothing for any other text.
std::optional<int> parse_seconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string codec, draw_display, address;  // address: HOST:PORT or a device ID
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--seconds" && i + 1 < argc) {
      const auto parsed = parse_seconds(argv[++i]);
      if (!parsed) {
        std::cerr << "--seconds takes a whole number of seconds, at least 1\n";
        return 2;
      }
      seconds = *parsed;
    } else if (arg == "--codec" && i + 1 < argc) {
      codec = argv[++i];
    } else if (arg == "--draw" && i + 1 < argc) {
      draw_display = argv[++i];
    } else if (arg == "--rendezvous" && i + 1 < argc) {
      zqh_common::config::Config::set_option("custom-rendezvous-server", argv[++i]);
    } else if (arg == "--key" && i + 1 < argc) {
      zqh_common::config::Config::set_option("key", argv[++i]);
    } else if (arg == "--option" && i + 1 < argc) {
      const std::string option = argv[++i];
      const auto eq = option.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "--option takes NAME=VALUE\n";
        return 2;
      }
      zqh_common::config::LocalConfig::set_option(option.substr(0, eq), option.substr(eq + 1));
    } else if (!arg.starts_with("-")) {
      address = arg;
    } else {
      std::cerr << "unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (address.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);

  std::atomic<bool> stop_drawing{false};
  std::thread drawer;
  if (!draw_display.empty()) drawer = std::thread(draw, draw_display, std::cref(stop_drawing));

  auto sink = std::make_shared<HeadlessSink>();
  vantor::client::SessionConfig config;
  config.peer_id = address;
  config.password = password;
  if (!codec.empty()) config.options["codec-preference"] = codec;
  config.sink = sink;
  auto session = vantor::client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();

  vantor::client::HeadlessReport report(*sink);
  for (int second = 1; second <= seconds && !report.failed(); ++second) {
    std::this_thread::sleep_for(1s);
    for (const auto& line : report.next(second)) std::cout << line << "\n";
    std::cout << std::flush;
  }
  session->close();
  stop_drawing = true;
  if (drawer.joinable()) drawer.join();
  const auto picture = sink->picture(0);
  if (report.failed() || !picture) {
    std::cout << "session failed" << (picture ? "" : ": no picture decoded") << "\n";
    return 1;
  }
  std::cout << "session done: " << picture->count << " pictures decoded\n";
  return 0;
}
