#include "src/server/input_service/lock_screen.h"

#include "src/server/input_service/log.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace vantor::server::input_service {

namespace {

class LogindLocker final : public ScreenLocker {
 public:
  bool lock() override {
    sd_bus* raw = nullptr;
    if (const int r = sd_bus_open_system(&raw); r < 0) {
      log()->error("Failed to lock the screen: no system bus ({})", std::string(strerror(-r)));
      return false;
    }
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw, sd_bus_flush_close_unref);
    // "auto" is the session of the caller (or its user's display session).
    const char* env = std::getenv("XDG_SESSION_ID");
    const std::string session = env && *env ? env : "auto";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "LockSession", &error, nullptr, "s",
                                     session.c_str());
    const bool ok = r >= 0;
    if (!ok) log()->error("Failed to lock the screen: {}", error.message ? error.message : strerror(-r));
    sd_bus_error_free(&error);
    return ok;
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<ScreenLocker> locker;
};
Installed& installed() {
  static auto* i = new Installed;
  return *i;
}

struct BackgroundLocks {
  std::mutex mutex;
  bool running = false;
  bool again = false;  // asked for while a lock was under way
};
BackgroundLocks& background_locks() {
  static auto* b = new BackgroundLocks;
  return *b;
}

}  // namespace

std::shared_ptr<ScreenLocker> logind_screen_locker() { return std::make_shared<LogindLocker>(); }

void set_screen_locker(std::shared_ptr<ScreenLocker> locker) {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  i.locker = std::move(locker);
}

void lock_screen() {
  std::shared_ptr<ScreenLocker> locker;
  {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    if (!i.locker) i.locker = logind_screen_locker();
    locker = i.locker;
  }
  locker->lock();
}

void lock_screen_in_background() {
  auto& b = background_locks();
  {
    std::lock_guard lock(b.mutex);
    if (b.running) {
      b.again = true;
      return;
    }
    b.running = true;
  }
  std::thread([&b] {
    for (;;) {
      lock_screen();
      std::lock_guard lock(b.mutex);
      if (!b.again) {
        b.running = false;
        return;
      }
      b.again = false;
    }
  }).detach();
}

}  // namespace vantor::server::input_service
