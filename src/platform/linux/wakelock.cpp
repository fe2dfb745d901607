#include "src/platform/linux/wakelock.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/platform/linux/screensaver.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace vantor::platform {

namespace {

// A logind "block" inhibitor lasts as long as its file descriptor is open. Idle sleep is held
// off with "sleep"; keeping the display on adds "idle", which desktops honour before blanking.
std::optional<int> take_inhibitor(bool display) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::optional<int> fd;
  const int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                        display ? "sleep:idle" : "sleep", "Vantor", "User requested", "block");
  int received = -1;
  if (called >= 0 && sd_bus_message_read(reply, "h", &received) >= 0) {
    // The reply owns the descriptor it carries: keep a copy of our own.
    const int own = fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (own >= 0) fd = own;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return fd;
}

// Keeping the display on also holds the X server's screen saver off, where there is one.
std::unique_ptr<ScreenSaverSuspension> screen_saver_held(bool display) {
  return display ? ScreenSaverSuspension::take() : nullptr;
}

class InhibitorLock final : public WakeLock {
 public:
  InhibitorLock(int fd, bool display) : fd_(fd), screen_saver_(screen_saver_held(display)) {}
  ~InhibitorLock() override { ::close(fd_); }
  zqh_common::Result<void> set_display(bool on) override {
    auto fd = take_inhibitor(on);
    if (!fd) return zqh_common::Error::other("logind refused the inhibitor");
    ::close(fd_);
    fd_ = *fd;
    screen_saver_ = screen_saver_held(on);
    return {};
  }

 private:
  int fd_;
  std::unique_ptr<ScreenSaverSuspension> screen_saver_;
};

class LogindAssertions final : public PowerAssertions {
 public:
  std::unique_ptr<WakeLock> new_wakelock(bool display) override {
    zqh_common::log::target("vantor::platform")->info("new wakelock, require display on: {}", display);
    auto fd = take_inhibitor(display);
    if (!fd) return nullptr;
    return std::make_unique<InhibitorLock>(*fd, display);
  }
};

std::mutex g_mutex;
std::shared_ptr<PowerAssertions> g_installed;

}  // namespace

std::shared_ptr<PowerAssertions> power_assertions() {
  std::lock_guard lock(g_mutex);
  if (!g_installed) g_installed = std::make_shared<LogindAssertions>();
  return g_installed;
}

void set_power_assertions(std::shared_ptr<PowerAssertions> assertions) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(assertions);
}

}  // namespace vantor::platform
