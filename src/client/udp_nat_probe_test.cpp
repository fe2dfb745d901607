// test-label: client
// The UDP NAT test against a UDP server on 127.0.0.1, on a manual clock: the re-send schedule
// of a silent server, the port of an answer, and answers that are no answer. Then the UDP leg
// of a connection through a rendezvous server given by name, whose addresses are not all
// served (real clock, loopback only).
#include "src/client/udp_nat_probe.h"

#include <gtest/gtest.h>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "proto/rendezvous.pb.h"
#include "src/client/rendezvous_exchange.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <vector>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::ip::udp;
using zqh_common::Task;

struct ProbeRun {
  std::vector<int64_t> sent_at_ms;  // when the server received each request
  uint16_t port = 0;
};

using Answers = std::function<std::vector<std::string>(size_t)>;

// The server answers the n-th request (from 0) with `answers(n)` (nothing: silence); before it,
// another socket on the same address sends the client `stranger(n)`. The stop signal fires at
// `stop_after`.
ProbeRun run_test(Answers answers, std::chrono::milliseconds stop_after, Answers stranger = {}) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  ProbeRun run;
  auto body = [&]() -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    udp::socket server(ex, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    udp::socket other(ex, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    auto client = std::make_shared<udp::socket>(ex, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    auto cell = std::make_shared<PublicPortCell>();
    auto signal = std::make_shared<StopSignal>(ex);
    const auto start = clock.now();
    auto serve = [&]() -> Task<void> {
      std::array<char, 1500> buf{};
      for (;;) {
        udp::endpoint from;
        const size_t n = co_await server.async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
        zqh::RendezvousMessage m;
        const std::span<const uint8_t> datagram(reinterpret_cast<const uint8_t*>(buf.data()), n);
        EXPECT_TRUE(!base::parse_into(datagram, m) && m.has_test_nat_request());
        run.sent_at_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
        for (const auto& a : stranger ? stranger(run.sent_at_ms.size() - 1) : std::vector<std::string>{}) {
          co_await other.async_send_to(boost::asio::buffer(a), from, boost::asio::use_awaitable);
        }
        for (const auto& a : answers(run.sent_at_ms.size() - 1)) {
          co_await server.async_send_to(boost::asio::buffer(a), from, boost::asio::use_awaitable);
        }
      }
    };
    auto stopper = [&]() -> Task<void> {
      co_await zqh_common::sleep_for(stop_after);
      signal->fire();
      co_await zqh_common::sleep_for(std::chrono::hours(2));
    };
    co_await (udp_nat_test(client, server.local_endpoint(), cell, signal) || serve() || stopper());
    run.port = cell->get();
  };
  testing::drive_on_manual_clock(clock, [&]() -> Task<int> {
    co_await body();
    co_return 0;
  }(), 1h, 30ms);
  return run;
}

std::string nat_response(int32_t port) {
  zqh::RendezvousMessage m;
  m.mutable_test_nat_response()->set_port(port);
  return m.SerializeAsString();
}

TEST(UdpNatTest, SilentServerGetsTwoThenGrowingGaps) {
  const ProbeRun run = run_test([](size_t) { return std::vector<std::string>{}; }, 1000ms);
  EXPECT_EQ(run.sent_at_ms, (std::vector<int64_t>{0, 0, 20, 50, 95, 162, 262, 412, 612, 812}));
  EXPECT_EQ(run.port, 0);
}

TEST(UdpNatTest, IntervalGrowsByHalfUpTo200Ms) {
  std::vector<int64_t> gaps;
  for (auto i = 20ms; gaps.size() < 9; i = next_nat_test_interval(i)) gaps.push_back(i.count());
  EXPECT_EQ(gaps, (std::vector<int64_t>{20, 30, 45, 67, 100, 150, 200, 200, 200}));
}

TEST(UdpNatTest, Answers) {
  struct Case {
    const char* name;
    Answers answers;
    uint16_t port;
    size_t requests;  // the server saw this many before the test ended
    Answers stranger = {};
  } cases[] = {
      {"first answer names the port", [](size_t n) { return n == 0 ? std::vector{nat_response(40123)} : std::vector<std::string>{}; },
       40123, 2},
      {"garbage, then a valid answer",
       [](size_t n) {
         return n == 2 ? std::vector<std::string>{"\xff\xff garbage", nat_response(5000)} : std::vector<std::string>{};
       },
       5000, 3},
      {"other messages are ignored",
       [](size_t n) {
         zqh::RendezvousMessage other;
         other.mutable_register_pk_response()->set_keep_alive(3);
         return n == 0 ? std::vector{other.SerializeAsString(), std::string()} : std::vector<std::string>{};
       },
       0, 10},
      {"port 0 ends the test without success", [](size_t n) { return n == 1 ? std::vector{nat_response(0)} : std::vector<std::string>{}; },
       0, 2},
      {"an answer from another address is none",
       [](size_t n) { return n == 2 ? std::vector{nat_response(40123)} : std::vector<std::string>{}; }, 40123, 3,
       [](size_t n) { return n == 0 ? std::vector{nat_response(1111)} : std::vector<std::string>{}; }},
  };
  for (const auto& c : cases) {
    const ProbeRun run = run_test(c.answers, 1000ms, c.stranger);
    EXPECT_EQ(run.port, c.port) << c.name;
    EXPECT_EQ(run.sent_at_ms.size(), c.requests) << c.name;
  }
}

// A rendezvous server's port on one address only: UDP that answers every TestNatRequest with
// `kAnsweredPort`, and with `tcp` a listener on the same port (never accepting; the kernel
// completes the connects).
constexpr uint16_t kAnsweredPort = 4242;
struct OneAddressServer {
  udp::socket datagrams;
  std::optional<boost::asio::ip::tcp::acceptor> stream;

  OneAddressServer(const zqh_common::Executor& ex, const boost::asio::ip::address& address, bool with_tcp)
      : datagrams(ex) {
    for (int attempt = 0;; ++attempt) {
      datagrams = udp::socket(ex, udp::endpoint(address, 0));
      if (!with_tcp) return;
      boost::system::error_code ec;
      boost::asio::ip::tcp::acceptor listener(ex);
      const boost::asio::ip::tcp::endpoint same(address, datagrams.local_endpoint().port());
      listener.open(same.protocol(), ec);
      if (!ec) listener.bind(same, ec);
      if (!ec) listener.listen(8, ec);
      if (!ec) {
        stream = std::move(listener);
        return;
      }
      if (attempt == 20) throw std::runtime_error("no port free for both UDP and TCP: " + ec.message());
    }
  }
  uint16_t port() const { return datagrams.local_endpoint().port(); }
  Task<void> answer() {
    std::array<uint8_t, 1500> buf{};
    for (;;) {
      udp::endpoint from;
      const size_t n = co_await datagrams.async_receive_from(boost::asio::buffer(buf), from, boost::asio::use_awaitable);
      zqh::RendezvousMessage m;
      if (base::parse_into(std::span<const uint8_t>(buf.data(), n), m) || !m.has_test_nat_request()) continue;
      co_await datagrams.async_send_to(boost::asio::buffer(nat_response(kAnsweredPort)), from, boost::asio::use_awaitable);
    }
  }
};

TEST(UdpLeg, ANameIsTriedAtEachOfItsAddressesInOrder) {
  const auto v4 = boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
  const auto v6 = boost::asio::ip::address(boost::asio::ip::address_v6::loopback());
  struct Case {
    const char* name;
    std::vector<boost::asio::ip::address> resolves_to;
    boost::asio::ip::address served;
    bool server_takes_tcp;
    bool leg;  // a leg is made, its NAT test answered from `served`
  } cases[] = {
      // A stock system's "localhost": ::1 first, the server on 127.0.0.1 only.
      {"::1 first, served on 127.0.0.1", {v6, v4}, v4, true, true},
      {"127.0.0.1 first, served on ::1", {v4, v6}, v6, true, true},
      {"no address takes TCP: the first one", {v6, v4}, v6, false, true},
      {"no address", {}, v4, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::testing::HostResolvesTo resolver("localhost", c.resolves_to);
    boost::asio::io_context io;
    vantor::testing::run_task(io, [](const Case& c) -> Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      OneAddressServer server(ex, c.served, c.server_takes_tcp);
      auto leg = co_await prepare_udp_leg("localhost:" + std::to_string(server.port()));
      EXPECT_EQ(leg.has_value(), c.leg);
      if (!leg) co_return;
      EXPECT_EQ(leg->socket->local_endpoint().address().is_v6(), c.served.is_v6());
      auto answered = [&]() -> Task<void> {
        boost::asio::steady_timer wait(ex);
        for (int i = 0; i < 1000 && leg->port->get() == 0; ++i) {
          wait.expires_after(10ms);
          co_await wait.async_wait(boost::asio::use_awaitable);
        }
      };
      co_await (server.answer() || answered());
      EXPECT_EQ(leg->port->get(), kAnsweredPort);
      leg.reset();  // stops the NAT test
    }(c));
    io.run_for(5s);
  }
}

}  // namespace
}  // namespace vantor::client
