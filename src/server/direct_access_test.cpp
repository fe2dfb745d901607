// test-label: server
#include "src/server/direct_access.h"

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/server_test_peer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;

TEST(DirectAccess, TheListenerFollowsItsOptions) {
  testkit::TempConfigHome home;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // A free port, chosen by the kernel on loopback.
  uint16_t port = 0;
  {
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  cfg::Config::set_option("direct-access-port", std::to_string(port));
  auto server = std::make_shared<SharedServer>();
  const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
  auto connects = [&] {
    auto peer = asio::co_spawn(io, testing::ServerTestPeer::connect(target), asio::use_future).get();
    return bool(peer);
  };
  {
    zqh_common::TaskScope scope(io.get_executor());
    scope.spawn(run_direct_access_server(server));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(connects()) << "direct access is off by default";
    cfg::Config::set_option("direct-server", "Y");
    bool ok = false;
    for (int i = 0; i < 30 && !ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ok = connects();
    }
    EXPECT_TRUE(ok) << "the listener opens within a pass of its loop";

    // A port beyond 16 bits opens nothing (it is not taken for its low 16 bits); a valid one
    // set afterwards opens.
    cfg::Config::set_option("direct-access-port", std::to_string(port + 65536));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the open listener closes within a pass
    bool opened_on_low_bits = false;
    for (int i = 0; i < 10 && !opened_on_low_bits; ++i) {
      opened_on_low_bits = connects();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(opened_on_low_bits) << "port " << port + 65536 << " opened as " << port;
    cfg::Config::set_option("direct-access-port", std::to_string(port));
    ok = false;
    for (int i = 0; i < 30 && !ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ok = connects();
    }
    EXPECT_TRUE(ok) << "a valid port after an invalid one opens";
    cfg::Config::set_option("direct-server", "");
  }
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace vantor::server
