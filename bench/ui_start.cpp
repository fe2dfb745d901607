// Start-up of the program on a desktop of its own (openbox on a private Xvfb): from the start of
// `Vantor` to its main window mapped, beside a bare Qt program with one widget started the same
// way, and the wall time of `Vantor --version` without a display. Medians of a few runs, each
// in a fresh configuration home.
//   bench_ui_start [runs]
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/window_manager.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantor::testkit::ChildProcess;

// Whether a viewable window under `parent` carries the process id `pid`.
bool mapped_window_of(Display* dpy, Window parent, Atom pid_atom, unsigned long pid) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1) {
      found = *reinterpret_cast<unsigned long*>(data) == pid;
    }
    if (data) XFree(data);
    if (!found) found = mapped_window_of(dpy, children[i], pid_atom, pid);
  }
  if (children) XFree(children);
  return found;
}

// Milliseconds from the start of `argv` to a mapped window of it; nothing after 60 s.
std::optional<double> time_to_window(const vantor::testkit::ManagedDisplay& desktop, const std::vector<std::string>& argv) {
  Display* dpy = XOpenDisplay(desktop.name().c_str());
  if (!dpy) return std::nullopt;
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  vantor::testkit::TempConfigHome home;
  const auto start = Clock::now();
  ChildProcess program(argv, ChildProcess::Output::Discard, {{"DISPLAY", desktop.name()}});
  std::optional<double> ms;
  while (Clock::now() - start < 60s) {
    if (mapped_window_of(dpy, DefaultRootWindow(dpy), pid_atom, static_cast<unsigned long>(program.pid()))) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  XCloseDisplay(dpy);
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  vantor::testkit::ManagedDisplay desktop(1920, 1080);
  if (!desktop.ready()) {
    std::fprintf(stderr, "no desktop (Xvfb and openbox)\n");
    return 1;
  }
  std::vector<double> vantor, bare, version;
  for (int i = 0; i < runs; ++i) {
    auto program = time_to_window(desktop, {VANTOR_PROGRAM});
    auto baseline = time_to_window(desktop, {VANTOR_BARE_WINDOW});
    if (!program || !baseline) {
      std::fprintf(stderr, "a window was never mapped\n");
      return 1;
    }
    vantor.push_back(*program);
    bare.push_back(*baseline);
  }
  for (int i = 0; i < runs * 2; ++i) {
    vantor::testkit::TempConfigHome home;
    const auto start = Clock::now();
    ChildProcess program({VANTOR_PROGRAM, "--version"}, ChildProcess::Output::Discard, {{"DISPLAY", ""}});
    if (program.wait() != 0) {
      std::fprintf(stderr, "Vantor --version failed\n");
      return 1;
    }
    version.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double mapped = median(vantor), baseline = median(bare), version_ms = median(version);
  std::printf("ui_start_main_window_mapped %.1f ms\n", mapped);
  std::printf("ui_start_bare_window_mapped %.1f ms\n", baseline);
  std::printf("ui_start_over_bare %.1f ms (goal <= 400)\n", mapped - baseline);
  std::printf("ui_start_version_wall %.1f ms (goal <= 100)\n", version_ms);
  return 0;
}
