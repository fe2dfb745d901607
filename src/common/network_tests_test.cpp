// test-label: rendezvous
#include "src/common/network_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_rendezvous_server.h"

namespace vantor::common {
namespace {

namespace cfg = zqh_common::config;
using testkit::TestRendezvousServer;
using namespace std::chrono_literals;

TEST(ProbeNatType, TwoAnswersFromOneLocalAddress) {
  using Event = TestRendezvousServer::Event;
  using Verdict = TestRendezvousServer::Verdict;
  auto is_answer = [](const Event& e) { return !e.received && e.message.has_test_nat_response(); };
  struct Case {
    const char* name;
    std::function<Verdict(const Event&, uint16_t nat_port)> hook;
    bool stored;
    int32_t nat_type;
  } cases[] = {
      {"same port seen twice", [](const Event&, uint16_t) { return Verdict{}; }, true, zqh::ASYMMETRIC},
      {"second port differs",
       [&](const Event& e, uint16_t nat_port) {
         Verdict v;
         if (is_answer(e) && e.local_port == nat_port) {
           v.replace = e.message;
           v.replace->mutable_test_nat_response()->set_port(e.message.test_nat_response().port() + 1);
         }
         return v;
       },
       true, zqh::SYMMETRIC},
      {"second answer of another kind",
       [&](const Event& e, uint16_t nat_port) {
         Verdict v;
         if (is_answer(e) && e.local_port == nat_port) {
           v.replace.emplace();
           v.replace->mutable_online_response();
         }
         return v;
       },
       false, zqh::UNKNOWN_NAT},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    TestRendezvousServer::Options options;
    options.mode = TestRendezvousServer::Mode::Rendezvous;
    TestRendezvousServer server(options);
    const uint16_t nat_port = server.nat_port();
    server.set_hook([&](const Event& e) { return c.hook(e, nat_port); });
    cfg::Config::set_option("custom-rendezvous-server", server.address());

    auto tested = testing::run_task(probe_nat_type());
    ASSERT_TRUE(tested) << c.name << ": " << tested.error().message;
    EXPECT_EQ(*tested, c.stored) << c.name;
    EXPECT_EQ(cfg::Config::get_nat_type(), c.nat_type) << c.name;
    EXPECT_EQ(cfg::Config::get_option("local-ip-addr"), "127.0.0.1") << c.name;

    // The ports each client address asked. A test in another process whose own server had
    // these ports before may still be probing them: the probe's two requests are the ones that
    // came from one address.
    std::map<boost::asio::ip::udp::endpoint, std::vector<uint16_t>> asked;
    for (const auto& e : server.events()) {
      if (!e.received || !e.message.has_test_nat_request()) continue;
      asked[e.peer].push_back(e.local_port);
      EXPECT_GE(e.message.test_nat_request().serial(), 3) << c.name;
    }
    const std::vector<uint16_t> probed{server.tcp_port(), nat_port};
    EXPECT_TRUE(std::ranges::any_of(asked, [&](const auto& by_peer) { return by_peer.second == probed; })) << c.name;
  }
}

TEST(ProbeNatType, UnreachableServerIsAnError) {
  testkit::TempConfigHome home;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor gone(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = gone.local_endpoint().port();
  gone.close();
  cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(port));
  auto tested = testing::run_task(probe_nat_type());
  EXPECT_FALSE(tested);
  EXPECT_EQ(cfg::Config::get_nat_type(), zqh::UNKNOWN_NAT);
}

// With no server configured there is nothing to ask: no connection is tried, and the error
// says why.
TEST(ProbeNatType, NoServerConfiguredIsAClearError) {
  testkit::TempConfigHome home;
  auto tested = testing::run_task(probe_nat_type());
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().message, "No rendezvous server configured for the NAT test");
  EXPECT_EQ(cfg::Config::get_option("local-ip-addr"), "");
  EXPECT_EQ(cfg::Config::get_nat_type(), zqh::UNKNOWN_NAT);
}

TEST(NatTestLoop, ProxyOrWebSocketMeansSymmetricWithoutATest) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"proxy", [] { cfg::Config::set_socks(cfg::Socks5Server{"127.0.0.1:1080", "", ""}); }},
      {"websocket", [] { cfg::Config::set_option("allow-websocket", "Y"); }},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    testkit::LogCapture log;
    EXPECT_TRUE(is_udp_usable()) << c.name;
    c.setup();
    EXPECT_FALSE(is_udp_usable()) << c.name;
    nat_test_loop();
    EXPECT_EQ(cfg::Config::get_nat_type(), zqh::SYMMETRIC) << c.name;
    EXPECT_EQ(log.count("Testing nat"), 0u) << c.name;
  }
}

// The server refuses every connection: the thread retries with growing pauses, a second thread
// ends at once meanwhile, and a type stored by someone else ends the retries.
TEST(NatTestLoop, BacksOffUntilTheTypeIsKnown) {
  testkit::TempConfigHome home;
  testkit::LogCapture log;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor gone(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = gone.local_endpoint().port();
  gone.close();
  cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(port));

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  std::thread loop(nat_test_loop);
  auto next_pause = [&](size_t failed_tests) {
    while (log.count("test nat: ") < failed_tests || clock.blocked_threads() == 0) std::this_thread::sleep_for(1ms);
    return std::chrono::duration_cast<std::chrono::seconds>(*clock.next_deadline() - clock.now()).count();
  };
  std::vector<int64_t> pauses;
  for (int i = 0; i < 11; ++i) {
    pauses.push_back(next_pause(i + 1));
    if (i == 0) {
      nat_test_loop();  // another starter while the first runs
      EXPECT_EQ(log.count("Testing nat ..."), 1u);
    }
    if (i == 10) cfg::Config::set_nat_type(zqh::ASYMMETRIC);
    clock.advance(std::chrono::seconds(pauses.back()));
  }
  loop.join();
  EXPECT_EQ(pauses, (std::vector<int64_t>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300, 300}));
  EXPECT_EQ(log.count("test nat: "), 12u);
  EXPECT_EQ(cfg::Config::get_nat_type(), zqh::ASYMMETRIC);
}

}  // namespace
}  // namespace vantor::common
