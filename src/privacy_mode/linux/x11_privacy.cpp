#include "src/privacy_mode/linux/x11_privacy.h"

#include "libs/grabix/src/x11/display.h"
#include "libs/grabix/src/x11/display_probe.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/privacy_mode/linux/gamma.h"
#include "src/privacy_mode/linux/saved_state.h"
#include "src/privacy_mode/linux/watchdog.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace vantor::privacy_mode::linux_x11 {

namespace fs = std::filesystem;

namespace {

auto log() { return zqh_common::log::target("vantor::privacy_mode::linux"); }

bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

struct X11Privacy::Impl {
  explicit Impl(X11PrivacyOptions o) : options(std::move(o)), wake_fd(::eventfd(0, EFD_CLOEXEC)) {
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    post([this] {
      turn_off();
      stopping = true;
      return true;
    });
    thread.join();
    ::close(wake_fd);
  }

  // Runs `command` on the thread and waits for its answer.
  bool post(std::function<bool()> command) {
    std::packaged_task<bool()> task(std::move(command));
    auto answer = task.get_future();
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(task));
    }
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
    return answer.get();
  }

  void run() {
    const char* name = options.display.empty() ? nullptr : options.display.c_str();
    // A display that takes the connection and never answers would hold this thread, and every
    // request waiting for it, for good: privacy mode is then off instead.
    if (grabix::probe_display(name) == grabix::DisplayAnswer::Silent)
      log()->error("The X display {} does not answer: privacy mode is off", options.display);
    else
      display = grabix::open_connection(name);
    if (!display) log()->error("Privacy mode cannot open the X display {}", options.display);
    if (display) {
      // A server that goes away ends privacy mode here instead of the whole process.
      grabix::survive_connection_loss(display, [](::Display*, void* self) { static_cast<Impl*>(self)->lost = true; }, this);
      watch_events();
    }
    while (!stopping) {
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {display ? ConnectionNumber(display) : -1, POLLIN, 0}};
      if (!display || XPending(display) == 0) ::poll(fds, 2, -1);
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      run_commands();
      if (display) handle_x_events();
      if (display && lost) connection_lost();
    }
    grabix::close_connection(display);
  }

  void run_commands() {
    std::deque<std::packaged_task<bool()>> ready;
    {
      std::lock_guard lock(queue_mutex);
      ready.swap(queue);
    }
    for (auto& task : ready) task();
  }

  void watch_events() {
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
      randr_event_base = event_base;
      int randr_major = 0, randr_minor = 0;
      has_crtc_gamma = XRRQueryVersion(display, &randr_major, &randr_minor) && (randr_major > 1 || randr_minor >= 2);
      XRRSelectInput(display, DefaultRootWindow(display),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    int first_event = 0, first_error = 0;
    int major = 2, minor = 0;
    if (XQueryExtension(display, "XInputExtension", &xi_opcode, &first_event, &first_error) &&
        XIQueryVersion(display, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_HierarchyChanged);
      XIEventMask mask{XIAllDevices, sizeof bits, bits};
      XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    }
    XFlush(display);
    devices = options.devices(display);
  }

  void handle_x_events() {
    bool displays_changed = false, devices_changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (randr_event_base >= 0 &&
          (event.type == randr_event_base + RRScreenChangeNotify || event.type == randr_event_base + RRNotify)) {
        XRRUpdateConfiguration(&event);
        displays_changed = true;
      } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode &&
                 event.xcookie.evtype == XI_HierarchyChanged) {
        devices_changed = true;
      }
    }
    if (!active) return;
    bool ok = true;
    if (displays_changed) ok = black_out_displays("a display changed");
    if (ok && devices_changed) ok = disable_devices("the input devices changed");
    if (!ok) shut_down();
  }

  // Saves every active display's ramp not saved yet (file first), then blacks all out.
  bool black_out_displays(const char* why) {
    for (unsigned long crtc : active_crtcs(display)) {
      const bool saved = std::any_of(state.gamma.begin(), state.gamma.end(), [crtc](const auto& g) { return g.crtc == crtc; });
      if (!saved) {
        auto gamma = read_gamma(display, crtc);
        if (!gamma) {
          log()->error("Cannot read the gamma of CRTC {} ({}), privacy mode requires all displays", crtc, why);
          return false;
        }
        state.gamma.push_back(std::move(*gamma));
        if (!save_state(options.state_path, state)) return false;
      }
      if (!black_out(display, crtc)) {
        log()->error("Failed to black out CRTC {} ({})", crtc, why);
        return false;
      }
    }
    return true;
  }

  bool disable_devices(const char* why) {
    for (const auto& device : physical_enabled(devices->list())) {
      if (!contains(state.disabled_devices, device.id)) {
        state.disabled_devices.push_back(device.id);
        if (!save_state(options.state_path, state)) return false;
      }
      if (!devices->set_enabled(device.id, false)) {
        log()->error("Failed to disable input device {} \"{}\" ({})", device.id, device.name, why);
        return false;
      }
      log()->info("Disabled input device {} \"{}\"", device.id, device.name);
    }
    return true;
  }

  bool turn_on() {
    if (active) return true;
    if (!display) return false;
    // What the last turn-off left changed is put back before anything is saved anew.
    if (unrestored && !turn_off()) {
      log()->error("What privacy mode changed earlier cannot be put back: not turning on");
      return false;
    }
    if (!has_crtc_gamma) {
      log()->error("The X display {} has no RandR 1.2 gamma ramps: privacy mode cannot hide its screen",
                   DisplayString(display));
      return false;
    }
    // A state that an earlier run could not put back must not be overwritten by ramps that
    // may still be black.
    std::error_code ec;
    if (fs::exists(options.state_path, ec) && !restore_leftover_state(options.state_path, options.devices)) {
      log()->error("An earlier privacy mode state could not be restored: not turning on");
      return false;
    }
    state = {DisplayString(display), {}, {}};
    // Nothing changes on the server before the file and the watchdog are there.
    if (!save_state(options.state_path, state)) return false;
    watchdog = Watchdog::start(options.watchdog_program, options.state_path);
    if (!watchdog) {
      forget_state();
      return false;
    }
    active = true;
    if (black_out_displays("turning on") && disable_devices("turning on")) return true;
    log()->error("Failed to turn on privacy mode on every display and device, undoing it");
    turn_off();
    return false;
  }

  // A turn-off that could not put everything back answers false and is tried again by every
  // later turn-off (and turn-on) until it can: until then the screen may still be black or a
  // device disabled, and the state stays on file with the watchdog watching it.
  bool turn_off() {
    if (!active && !unrestored) return true;
    if (lost) return true;  // connection_lost() follows
    const bool restored = restore(display, *devices, state);
    active = false;
    unrestored = !restored;
    if (restored) forget_state();
    return restored;
  }

  void forget_state() {
    std::error_code ec;
    fs::remove(options.state_path, ec);
    state = {};
    watchdog.reset();
  }

  // With the server gone its ramps and devices went too: nothing is left to restore.
  void connection_lost() {
    log()->warn("The X server of privacy mode went away");
    const bool was_active = active.exchange(false);
    unrestored = false;
    forget_state();
    grabix::close_connection(display);
    display = nullptr;
    if (was_active && options.on_ended) std::thread(options.on_ended).detach();
  }

  void shut_down() {
    log()->warn("Executing deferred privacy mode shutdown");
    turn_off();
    if (options.on_ended) std::thread(options.on_ended).detach();
  }

  X11PrivacyOptions options;
  int wake_fd;
  std::mutex queue_mutex;
  std::deque<std::packaged_task<bool()>> queue;
  std::thread thread;

  // The thread's own.
  ::Display* display = nullptr;
  int randr_event_base = -1;
  bool has_crtc_gamma = false;  // without it nothing can black the screen out
  int xi_opcode = -1;
  std::unique_ptr<InputDevices> devices;
  SavedState state;
  std::optional<Watchdog> watchdog;
  bool stopping = false;
  bool lost = false;  // set by Xlib on this thread when the connection broke
  bool unrestored = false;  // the last turn-off left something changed
  std::atomic<bool> active{false};
};

X11Privacy::X11Privacy(X11PrivacyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

X11Privacy::~X11Privacy() = default;

bool X11Privacy::set_privacy(bool on) {
  return impl_->post([this, on] { return on ? impl_->turn_on() : impl_->turn_off(); });
}

bool X11Privacy::active() const { return impl_->active; }

}  // namespace vantor::privacy_mode::linux_x11
