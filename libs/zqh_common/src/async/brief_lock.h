#pragma once

// A lock for a mutex whose holders keep it about as long as sealing a frame takes: a thread
// that finds it held spins for a while before it blocks, since a blocked thread costs a
// wake-up (often longer than the wait itself) once the mutex is free.

#include <chrono>
#include <mutex>

namespace zqh_common {

class BriefLock {
 public:
  // Sealing a 64 KiB frame takes some 35 µs on one core.
  static constexpr std::chrono::microseconds kSpin{60};

  explicit BriefLock(std::mutex& mutex) : mutex_(mutex) {
    if (mutex_.try_lock()) return;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if (mutex_.try_lock()) return;
    } while (std::chrono::steady_clock::now() < until);
    mutex_.lock();
  }
  ~BriefLock() { mutex_.unlock(); }
  BriefLock(const BriefLock&) = delete;
  BriefLock& operator=(const BriefLock&) = delete;

 private:
  std::mutex& mutex_;
};

}  // namespace zqh_common
