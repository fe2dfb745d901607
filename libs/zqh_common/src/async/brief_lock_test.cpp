// test-label: transport tsan
// Threads that take a BriefLock by turns, some finding it held and spinning, some blocking once
// a holder keeps it past the spin: no two ever hold it at once and no update is lost.
#include "libs/zqh_common/src/async/brief_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zqh_common {
namespace {

TEST(BriefLock, ExcludesWhetherTheWaiterSpinsOrBlocks) {
  struct Case {
    const char* name;
    std::chrono::microseconds hold;  // how long each holder keeps the lock
  };
  const std::vector<Case> cases = {
      {"short holds (the waiter spins)", std::chrono::microseconds(1)},
      {"holds longer than the spin (the waiter blocks)", BriefLock::kSpin * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    int holders = 0;
    int overlaps = 0;
    uint64_t count = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          BriefLock lock(mutex);
          if (++holders != 1) ++overlaps;
          ++count;
          const auto until = std::chrono::steady_clock::now() + c.hold;
          while (std::chrono::steady_clock::now() < until) {
          }
          --holders;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(count, uint64_t{kThreads} * kRounds);
    EXPECT_TRUE(mutex.try_lock()) << "the lock is free after its last holder";
    mutex.unlock();
  }
}

}  // namespace
}  // namespace zqh_common
