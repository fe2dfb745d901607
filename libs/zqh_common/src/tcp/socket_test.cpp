// test-label: transport
#include "libs/zqh_common/src/tcp/socket.h"

#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using vantor::testing::run_task;

TEST(ConnectAny, ConnectsWithNoDelay) {
  run_task([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(ex, {asio::ip::address_v4::loopback(), 0});
    auto socket = co_await connect_any("127.0.0.1:" + std::to_string(listener.local_endpoint().port()));
    CO_ASSERT_TRUE(socket);
    asio::ip::tcp::no_delay no_delay;
    socket->get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
    EXPECT_EQ(socket->remote_endpoint().port(), listener.local_endpoint().port());
  }());
}

TEST(ConnectAny, Failures) {
  // A port that was just free: nothing listens there.
  uint16_t closed_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    closed_port = probe.local_endpoint().port();
  }
  const struct {
    std::string address;
    ErrorKind kind;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(closed_port), ErrorKind::Other},
      {"no port here", ErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    run_task([](std::string address, ErrorKind kind) -> Task<void> {
      auto result = co_await connect_any(address);
      CO_ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, kind) << address;
      EXPECT_FALSE(result.error().message.empty()) << address;
    }(c.address, c.kind));
  }
}

}  // namespace
}  // namespace zqh_common
