// test-label: transport tsan
// A relay's two directions run on strands of their own over a runtime of several threads: when
// one ends, the other is cancelled, and the caller resumes only after both have ended, with
// the result of the one that ended first.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/async/run_on_strand.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace zqh_common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Live {
  explicit Live(std::atomic<int>& n) : n(n) { ++n; }
  ~Live() { --n; }
  std::atomic<int>& n;
};

// Ends after `hops` turns through its executor.
Task<std::string> ends_after(int hops, std::string result, std::atomic<int>& live) {
  Live alive(live);
  for (int i = 0; i < hops; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return result;
}

Task<std::string> waits_long(std::atomic<int>& live) {
  Live alive(live);
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(asio::use_awaitable);
  co_return "timer";
}

TEST(RunOnStrand, OneDirectionEndingCancelsTheOtherWhicheverThreadEachEndsOn) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io(4);
  auto strand = asio::make_strand(io.get_executor());
  std::atomic<int> live = 0;
  struct Case {
    const char* name;
    int first_hops;   // < 0: waits until cancelled
    int second_hops;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the second waits until cancelled", 0, -1, "first"},
      {"the first waits until cancelled", -1, 2, "second"},
      // Both end at about the same time: the cancellation often meets a direction that
      // has just ended on another thread.
      {"both end together", 1, 1, ""},
      {"both end at once", 0, 0, ""},
  };
  auto direction = [&](int hops, std::string name) {
    return hops < 0 ? waits_long(live) : ends_after(hops, std::move(name), live);
  };
  std::promise<std::vector<std::string>> done;
  asio::co_spawn(strand, [&]() -> Task<void> {
    std::vector<std::string> failures;
    for (int round = 0; round < 3000; ++round) {
      for (const auto& c : cases) {
        auto ex = co_await asio::this_coro::executor;
        auto first = run_on_strand(own_strand(ex), direction(c.first_hops, "first"));
        auto second = run_on_strand(own_strand(ex), direction(c.second_hops, "second"));
        auto ended = co_await (std::move(first) || std::move(second));
        const std::string got = std::visit([](auto& s) { return s; }, ended);
        if (!c.want.empty() && got != c.want) failures.push_back(std::string(c.name) + ": " + got);
        if (c.want.empty() && got != "first" && got != "second") failures.push_back(std::string(c.name) + ": " + got);
        if (live != 0) failures.push_back(std::string(c.name) + ": a direction still runs");
      }
      if (!failures.empty()) break;
    }
    done.set_value(std::move(failures));
  }, asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  auto failures = done.get_future().get();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(RunOnStrand, AnErrorOfTheTaskReachesTheCaller) {
  asio::io_context io(2);
  std::promise<std::string> caught;
  asio::co_spawn(io, [&]() -> Task<void> {
    auto fails = []() -> Task<void> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw std::runtime_error("direction failed");
    };
    try {
      co_await run_on_strand(own_strand(co_await asio::this_coro::executor), fails());
      caught.set_value("no error");
    } catch (const std::exception& e) {
      caught.set_value(e.what());
    }
  }, asio::detached);
  std::thread a([&] { io.run(); }), b([&] { io.run(); });
  EXPECT_EQ(caught.get_future().get(), "direction failed");
  a.join();
  b.join();
}

}  // namespace
}  // namespace zqh_common
