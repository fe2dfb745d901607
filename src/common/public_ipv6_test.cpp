// test-label: rendezvous
#include "src/common/public_ipv6.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/network_tests.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/coturn.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/held_lookup.h"
#include "tests/fixtures/run_task.h"

namespace vantor::common {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address_v6;
using asio::ip::udp;
using namespace std::chrono_literals;

// The record lives as long as the process and is never cleared, so the cases run in order.
TEST(PublicIpv6, PunchSocketIsBoundOnTheRecordedAddress) {
  testkit::LogCapture log;
  // The sockets belong to this context: it must outlive them.
  boost::asio::io_context io;
  if (!public_ipv6()) {
    Ipv6PunchSocket none = testing::run_task(io, bind_ipv6_punch_socket());
    EXPECT_EQ(none.socket, nullptr);
    EXPECT_EQ(none.encoded_addr, "");
  }

  record_public_ipv6(make_address_v6("::1"));
  Ipv6PunchSocket bound = testing::run_task(io, bind_ipv6_punch_socket());
  ASSERT_NE(bound.socket, nullptr) << "no ::1 here?";
  const udp::endpoint local = bound.socket->local_endpoint();
  EXPECT_EQ(local.address(), make_address_v6("::1"));
  EXPECT_NE(local.port(), 0);
  EXPECT_EQ(bound.encoded_addr.size(), 18u);
  EXPECT_EQ(zqh_common::decode_socket_addr(bound.encoded_addr), local);

  record_public_ipv6(make_address_v6("2001:db8::99"));  // on no interface of this machine
  Ipv6PunchSocket failed = testing::run_task(io, bind_ipv6_punch_socket());
  EXPECT_EQ(failed.socket, nullptr);
  EXPECT_EQ(failed.encoded_addr, "");
  EXPECT_EQ(log.count("Failed to create UDP socket for IPv6: "), 1u);
}

// In a network namespace of this test: a veth pair whose one end gets the address and the
// default route of each step.
TEST(PublicIpv6, FindsAGlobalAddressLocallyAtMostOncePerMinute) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespaces here";
  if (std::system("ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v1 up && "
                  "ip link set v0 up") != 0)
    VANTOR_SKIP_UNLESS_CI("cannot set up a veth pair (iproute2)");
  auto route_via = [](const char* address, const char* gateway) {
    std::string cmd = std::string("ip -6 addr flush dev v0 scope global && ip -6 addr add ") + address +
                      "/64 dev v0 nodad && ip -6 route replace default via " + gateway + " dev v0";
    return std::system(cmd.c_str()) == 0;
  };
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  testkit::LogCapture log;
  const auto before = public_ipv6();

  // No route: the check fails, nothing is recorded.
  EXPECT_TRUE(testing::run_task(get_public_ipv6()));
  EXPECT_EQ(log.count("Failed to bind IPv6 socket: "), 1u);
  EXPECT_EQ(public_ipv6(), before);

  // A unique local address is not public.
  ASSERT_TRUE(route_via("fd00::2", "fd00::1"));
  clock.advance(60s);
  EXPECT_TRUE(testing::run_task(get_public_ipv6()));
  EXPECT_EQ(public_ipv6(), before);

  // A global one is found, but not before a minute has passed since the last probe.
  ASSERT_TRUE(route_via("2001:db8::2", "2001:db8::1"));
  clock.advance(30s);
  EXPECT_FALSE(testing::run_task(get_public_ipv6()));
  EXPECT_EQ(public_ipv6(), before);
  clock.advance(30s);
  EXPECT_TRUE(testing::run_task(get_public_ipv6()));
  EXPECT_EQ(public_ipv6(), make_address_v6("2001:db8::2"));
  EXPECT_EQ(log.count("Found public IPv6 address locally: 2001:db8::2"), 1u);

  boost::asio::io_context io;  // outlives the socket bound on it
  Ipv6PunchSocket bound = testing::run_task(io, bind_ipv6_punch_socket());
  ASSERT_NE(bound.socket, nullptr);
  EXPECT_EQ(bound.socket->local_endpoint().address(), make_address_v6("2001:db8::2"));
  EXPECT_EQ(zqh_common::decode_socket_addr(bound.encoded_addr), bound.socket->local_endpoint());

  // A STUN server (coturn, in this namespace) is asked once one is configured; its answer is
  // recorded. The queries resend every second of the test's clock.
  if (auto turnserver = testkit::find_program("turnserver")) {
    zqh_common::config::BUILTIN_SETTINGS.set("rendezvous-host", "2001:db8::2");
    ASSERT_EQ(get_stun_servers(), std::vector<std::string>{"[2001:db8::2]:3478"});
    testkit::ChildProcess stun({turnserver->string(), "-n", "--no-cli", "--stun-only", "--no-tls", "--no-dtls",
                                "-L", "2001:db8::2", "-p", "3478", "--log-file", "stdout"},
                               testkit::ChildProcess::Output::Discard);
    for (int i = 0; i < 100 && std::system("ss -Hlun 'sport = :3478' | grep -q ."); ++i)
      std::this_thread::sleep_for(50ms);
    clock.advance(60s);
    std::atomic<bool> done{false};
    std::thread probe([&] {
      ipv6_test_loop();
      done = true;
    });
    for (int i = 0; i < 50 && !done; ++i) {
      std::this_thread::sleep_for(100ms);
      if (!done && clock.sleepers() > 0) clock.advance(100ms);
    }
    probe.join();
    zqh_common::config::BUILTIN_SETTINGS.clear();
    EXPECT_EQ(log.count("Found public IPv6 address via STUN server [2001:db8::2]:3478: 2001:db8::2"), 1u);
  } else {
    VANTOR_SKIP_UNLESS_CI("no turnserver (coturn)");
  }

  // Losing the route later does not clear what was found.
  ASSERT_EQ(std::system("ip -6 route flush default"), 0);
  clock.advance(60s);
  EXPECT_TRUE(testing::run_task(get_public_ipv6()));
  EXPECT_EQ(public_ipv6(), make_address_v6("2001:db8::2"));
}

// coturn on loopback: the address it sees, an IPv4 answer refused, a name without IPv6.
TEST(QueryStunIpv6, MappedAddressOrClearError) {
  auto turnserver = testkit::find_program("turnserver");
  if (!turnserver) VANTOR_SKIP_UNLESS_CI("no turnserver (coturn)");
  auto stun = testkit::start_coturn(*turnserver, "::1", {"--stun-only", "-L", "127.0.0.1"});
  ASSERT_TRUE(stun) << "coturn did not listen";
  const std::string port = stun->port;

  auto seen = testing::run_task(query_stun_ipv6("[::1]:" + port));
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->server, "[::1]:" + port);
  EXPECT_EQ(seen->mapped.address(), make_address_v6("::1"));
  EXPECT_NE(seen->mapped.port(), 0);

  auto v4 = testing::run_task(query_stun_ipv6("[::ffff:127.0.0.1]:" + port));
  ASSERT_FALSE(v4);
  EXPECT_EQ(v4.error().message, "STUN server returned non-IPv6 address: 127.0.0.1");

  auto unresolved = testing::run_task(query_stun_ipv6("127.0.0.1:" + port));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message, "Failed to resolve STUN ipv6 server address: 127.0.0.1:" + port);
}

// Nobody answers: a request every second, then the query gives up after 10 s.
TEST(QueryStunIpv6, ResendsEverySecondForTenSeconds) {
  asio::io_context io;
  udp::socket silent(io, udp::endpoint(make_address_v6("::1"), 0));
  silent.non_blocking(true);
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped(clock);
  auto pending = asio::co_spawn(io, query_stun_ipv6("[::1]:" + std::to_string(silent.local_endpoint().port())),
                                asio::use_future);
  std::vector<size_t> per_second;
  while (pending.wait_for(0s) != std::future_status::ready && per_second.size() < 20) {
    io.run_for(20ms);
    if (clock.sleepers() == 0) continue;
    size_t got = 0;
    std::array<char, 600> buf;
    boost::system::error_code ec;
    while (silent.receive(asio::buffer(buf), 0, ec) > 0 || !ec) ++got;
    per_second.push_back(got);
    clock.advance(1s);
  }
  io.run_for(20ms);
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(per_second, std::vector<size_t>(10, 1));
}

// The STUN server's name is still being looked up when the race ends and cancels the query: the
// query ends at once, so the runtime that ran it runs dry without waiting for the system.
TEST(QueryStunIpv6, ACancelEndsItWhileTheServerNameIsLookedUp) {
  asio::io_context io;
  asio::cancellation_signal stop;
  std::promise<bool> cancelled;
  asio::co_spawn(io, query_stun_ipv6(std::string(testkit::kHeldHost) + ":3478"),
                 asio::bind_cancellation_slot(stop.slot(), [&cancelled](std::exception_ptr e, auto) {
                   cancelled.set_value(e != nullptr);
                 }));
  std::thread runner([&io] { io.run(); });
  struct Cleanup {
    std::thread& runner;
    ~Cleanup() {
      testkit::release_held_lookups();
      if (runner.joinable()) runner.join();
    }
  } cleanup{runner};
  ASSERT_TRUE(testkit::eventually([] { return testkit::held_lookups_waiting() == 1; }, 5s));
  asio::post(io, [&stop] { stop.emit(asio::cancellation_type::terminal); });
  auto ended = cancelled.get_future();
  ASSERT_EQ(ended.wait_for(3s), std::future_status::ready) << "the query waits for the system's answer";
  EXPECT_TRUE(ended.get());
  runner.join();
  EXPECT_EQ(testkit::held_lookups_waiting(), 1) << "the system's look-up was still in progress";
}

}  // namespace
}  // namespace vantor::common
