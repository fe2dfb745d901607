// A controlling session without a user interface: dials HOST:PORT directly, logs in with the
// password read from standard input, accepts the unverified-identity prompt, decodes what the
// peer sends and prints once a second what the session does, for a bounded time.
//   vantor_headless_session [--seconds N] [--codec vp8|vp9|av1] [--draw DISPLAY] HOST:PORT
// --draw keeps changing a corner of the given X display, so an idle screen still sends frames.
#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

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

std::string field(const nlohmann::json& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string codec, draw_display, address;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::stoi(argv[++i]);
    } else if (arg == "--codec" && i + 1 < argc) {
      codec = argv[++i];
    } else if (arg == "--draw" && i + 1 < argc) {
      draw_display = argv[++i];
    } else if (!arg.starts_with("-")) {
      address = arg;
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  if (address.empty()) {
    std::cerr << "usage: vantor_headless_session [--seconds N] [--codec vp8|vp9|av1] [--draw DISPLAY] HOST:PORT\n"
                 "       (the password is read from standard input)\n";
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

  size_t events_seen = 0, boxes_seen = 0;
  std::string delay = "-";
  bool failed = false;
  for (int second = 1; second <= seconds && !failed; ++second) {
    std::this_thread::sleep_for(1s);
    auto events = sink->events();
    std::string fps = "-", speed = "-", codec_format = "-";
    for (; events_seen < events.size(); ++events_seen) {
      const auto& e = events[events_seen];
      if (e.name == "update_quality_status") {
        if (e.fields.contains("delay")) delay = field(e.fields, "delay");
        if (e.fields.contains("fps")) fps = field(e.fields, "fps");
        if (e.fields.contains("speed")) speed = field(e.fields, "speed");
        if (e.fields.contains("codec_format")) codec_format = field(e.fields, "codec_format");
      } else if (e.name == "connection_ready" || e.name == "peer_info" || e.name == "switch_display") {
        std::cout << "event " << e.name << " " << e.fields.dump() << "\n";
      }
    }
    auto boxes = sink->boxes();
    for (; boxes_seen < boxes.size(); ++boxes_seen) {
      const auto& b = boxes[boxes_seen];
      std::cout << "message " << b.type << ": " << b.title << (b.text.empty() ? "" : " - " + b.text) << "\n";
      if (b.type == "error" || b.type == "re-input-password" || b.type == "input-password") failed = true;
    }
    auto picture = sink->picture(0);
    std::cout << "t=" << second << "s fps=" << fps << " bytes_per_s=" << speed << " latency_ms=" << delay
              << " codec=" << codec_format << " frames=" << (picture ? picture->count : 0);
    if (picture) std::cout << " size=" << picture->image.width << "x" << picture->image.height;
    std::cout << std::endl;
  }
  session->close();
  stop_drawing = true;
  if (drawer.joinable()) drawer.join();
  const auto picture = sink->picture(0);
  if (failed || !picture) {
    std::cout << "session failed" << (picture ? "" : ": no picture decoded") << "\n";
    return 1;
  }
  std::cout << "session done: " << picture->count << " pictures decoded\n";
  return 0;
}
