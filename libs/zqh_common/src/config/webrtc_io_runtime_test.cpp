// test-label: config
// The runtime that WebRTC I/O runs on.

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
