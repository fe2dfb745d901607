// test-label: config
// The time limit for asynchronous operations.

#include "libs/zqh_common/src/lib/timeout.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <boost/asio/io_context.hpp>

#include "libs/zqh_common/src/config/webrtc_io_runtime.h"

namespace zqh_common {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> after(std::chrono::milliseconds d, int value) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return value;
}

TEST(Timeout, ResultOrTimedOut) {
  asio::io_context io;
  int got = 0;
  bool timed_out = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got = co_await timeout(1000, after(std::chrono::milliseconds(1), 7));
    try {
      co_await timeout(5, after(std::chrono::milliseconds(2000), 8));
    } catch (const boost::system::system_error& e) {
      timed_out = e.code() == asio::error::timed_out;
    }
    got += co_await timeout(UINT64_MAX, after(std::chrono::milliseconds(1), 1));
  }, asio::detached);
  io.run();
  EXPECT_EQ(got, 8);
  EXPECT_TRUE(timed_out);
}

TEST(WebRtcRuntime, RunsWork) {
  auto* io = config::webrtc_io_runtime();
  ASSERT_TRUE(io);
  EXPECT_EQ(io, config::webrtc_io_runtime());
  std::promise<std::string> name;
  asio::post(*io, [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name.set_value(buf);
  });
  EXPECT_EQ(name.get_future().get(), "webrtc-io");
}

}  // namespace
}  // namespace zqh_common
