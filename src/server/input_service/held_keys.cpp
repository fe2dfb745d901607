#include "src/server/input_service/held_keys.h"

#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/log.h"

#include "libs/keyjet/src/x11/keyjet.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace vantor::server::input_service {

namespace {

struct KeysDown {
  std::mutex mutex;
  std::map<PendingKeyRelease, zqh_common::Clock::TimePoint> pressed;
};
KeysDown& keys_down() {
  static auto* k = new KeysDown;
  return *k;
}

zqh_common::RateLimiter& too_many_keys_log() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(10));
  return limiter;
}

std::atomic<bool> g_exiting{false};

// How long the end of the process waits for the releases to be injected before it goes on anyway.
constexpr std::chrono::seconds kExitFlushLimit{2};

int g_interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
  const char byte = 1;
  // Only async-signal-safe calls here; the watcher thread does the work.
  [[maybe_unused]] const auto written = write(g_interrupt_pipe[1], &byte, 1);
}

void watch_interrupts() {
  char byte = 0;
  while (read(g_interrupt_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  fix_key_down_timeout_at_exit();
  log()->flush();
  std::_Exit(0);
}

std::optional<std::string> install_interrupt_handler() {
  if (pipe(g_interrupt_pipe) != 0) return std::strerror(errno);
  std::thread(watch_interrupts).detach();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) return std::strerror(errno);
  // The service manager stops the server with SIGTERM: a peer's held keys are released then too.
  if (sigaction(SIGTERM, &action, nullptr) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

void record_key_state(const PendingKeyRelease& key, bool down) {
  auto& k = keys_down();
  std::lock_guard lock(k.mutex);
  if (!down) {
    k.pressed.erase(key);
    return;
  }
  // Peers name the keys: past the bound a new one is pressed without the time-out's release.
  const auto now = zqh_common::clock().now();
  if (auto held = k.pressed.find(key); held != k.pressed.end()) {
    held->second = now;
  } else if (k.pressed.size() < kMaxKeysDown) {
    k.pressed.emplace(key, now);
  } else if (auto count = too_many_keys_log().check()) {
    log()->warn(zqh_common::RateLimiter::with_count(
        fmt::format("too many keys held down ({}): a new one is not released after the time-out", kMaxKeysDown),
        *count));
  }
}

void fix_key_down_timeout(bool at_exit) {
  std::map<PendingKeyRelease, zqh_common::Clock::TimePoint> held;
  {
    auto& k = keys_down();
    std::lock_guard lock(k.mutex);
    held = k.pressed;
  }
  const auto now = zqh_common::clock().now();
  auto input = backend();
  for (const auto& [key, since] : held) {
    if (!at_exit && now - since < kHeldKeyTimeout) continue;
    record_key_state(key, false);
    input->release_held_key(key);
  }
}

void fix_key_down_timeout_at_exit() {
  if (g_exiting.exchange(true)) return;
  // Text still being typed would hold the releases back until the process ends, and leave its
  // borrowed keycodes mapped on the display.
  keyjet::stop_typing();
  fix_key_down_timeout(true);
  log()->info("fix_key_down_timeout_at_exit");
  // The releases wait behind the input still queued; a process that ended before they were
  // injected would leave the keys pressed for the local user.
  injection_queue().flush(kExitFlushLimit);
}

bool exiting() { return g_exiting.load(); }

void start_key_release_timer() {
  std::thread([] {
    for (;;) {
      zqh_common::clock().block_for(kKeyReleasePeriod);
      fix_key_down_timeout(false);
    }
  }).detach();
  if (auto error = install_interrupt_handler()) log()->error("Failed to set Ctrl-C handler: {}", *error);
}

}  // namespace vantor::server::input_service
