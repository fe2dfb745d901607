// test-label: transport
#include "libs/zqh_common/src/socket_client.h"

#include "libs/zqh_common/src/udp.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using vantor::testing::run_task;

// A bare IPv6 literal gets brackets before the port is appended, since its own colons would
// otherwise run into it, while ::1 is expected back unchanged. Text that already carries a port
// keeps it, so name:1 does not gain 21116.
TEST(AddressText, WithDefaultPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"fe80::1", "[fe80::1]:21116"}, {"[fe80::1]:5", "[fe80::1]:5"}, {"name", "name:21116"},
      {"name:1", "name:1"},           {"::1", "::1"},                 {"1.2.3.4", "1.2.3.4:21116"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(with_default_port(in, 21116), out) << in;
}

TEST(AddressText, IncreasePort) {
  // The offset is expected to apply only where a single nonzero port can be told from the host:
  // name:21116 with -1 gives name:21115, whereas name:0, name:x and a:b:c come back as they were.
  // Among bracketed addresses, fe80::1 moves to 21117 but ::1 stays at 21116.
  const struct {
    const char* in;
    int32_t offset;
    const char* out;
  } cases[] = {
      {"name:21116", -1, "name:21115"}, {"name", 1, "name"},
      {"a:b:c", 1, "a:b:c"},            {"name:0", 1, "name:0"},
      {"name:x", 1, "name:x"},          {"[::1]:21116", 1, "[::1]:21116"},
      {"[fe80::1]:21116", 1, "[fe80::1]:21117"}, {"fe80::1", 1, "fe80::1"},
      {"host:21116", -2, "host:21114"},
  };
  for (const auto& c : cases) EXPECT_EQ(increase_port(c.in, c.offset), c.out) << c.in;
}

TEST(AddressText, ParseSocketAddr) {
  using Parsed = std::optional<std::pair<std::string, int32_t>>;
  // The host half keeps its brackets, and a port of 0 counts as no address at all. Unbracketed
  // text with more than one colon is refused because host and port cannot be told apart.
  const std::pair<const char*, Parsed> cases[] = {
      {"[fe80::1]:443", std::pair<std::string, int32_t>{"[fe80::1]", 443}},
      {"fe80::1", std::nullopt},
      {"name:0", std::nullopt},
      {"name:8080", std::pair<std::string, int32_t>{"name", 8080}},
      {"name", std::nullopt},
      {"a:b:1", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_ipv6_socket_addr(in), out) << in;
}

TEST(ServerCheck, WithAProxyOnlyTheFormIsChecked) {
  // Counts calls of the callback, which has to be asked once per check, including the two checks
  // that end in a format error.
  int lookups = 0;
  auto proxy = [&] {
    ++lookups;
    return true;
  };
  // The .invalid domain is reserved and never resolves, so an empty result shows that no look-up
  // took place.
  EXPECT_EQ(test_if_valid_server("no-such-host.invalid", true, proxy), "");
  EXPECT_EQ(test_if_valid_server("[fe80::1]:21116", true, proxy), "");
  // 99999 is above 65535, the highest port, so the form alone condemns it.
  EXPECT_EQ(test_if_valid_server("host:99999", true, proxy), "Target address is invalid: invalid address format");
  EXPECT_EQ(test_if_valid_server(std::string(300, 'a') + ":1", true, proxy),
            "Target address is invalid: overlong domain");
  EXPECT_EQ(lookups, 4);
}

TEST(ServerCheck, WithoutAProxyTheNameIsResolved) {
  // With the flag false the callback may be null, so these checks must succeed without calling it.
  EXPECT_EQ(test_if_valid_server("127.0.0.1", false, nullptr), "");
  EXPECT_EQ(test_if_valid_server("[::1]:21116", false, nullptr), "");
  EXPECT_EQ(test_if_valid_server("fe80::1", false, nullptr), "");
  // A callback that answers true must not suppress the look-up while the flag is false. The error
  // text depends on the system's resolver, so only its presence is checked.
  EXPECT_NE(test_if_valid_server("no-such-host.invalid", false, [] { return true; }), "");
}

TEST(Resolve, LiteralAddressesAndReachability) {
  run_task([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto literal = co_await resolve_host("127.0.0.1:4000");
    // The plain ASSERT macros of gtest expand to a return statement, which a coroutine cannot
    // contain.
    CO_ASSERT_TRUE(literal);
    EXPECT_EQ(literal->port(), 4000);
    // Port 0 lets the system pick a free one. Nothing calls accept, because the system completes
    // connections into the listen queue by itself.
    boost::asio::ip::tcp::acceptor listener(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto port = listener.local_endpoint().port();
    auto direct = co_await connect_tcp_direct("127.0.0.1:" + std::to_string(port));
    CO_ASSERT_TRUE(direct);
    EXPECT_EQ(direct->port(), port);
    auto fallback = co_await connect_tcp_direct("127.0.0.1:1");
    CO_ASSERT_TRUE(fallback) ;
    EXPECT_EQ(fallback->port(), 1) << "a refused connect falls back to the look-up";
  }());
}

// A name with several addresses is probed at each in order; one address is taken as it is.
TEST(Resolve, TheAddressThatAcceptsOfANameWithSeveral) {
  using boost::asio::ip::tcp;
  const auto v4 = boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
  const auto v6 = boost::asio::ip::address(boost::asio::ip::address_v6::loopback());
  boost::asio::io_context io;
  tcp::acceptor served(io, {v4, 0});  // on 127.0.0.1 only
  // Lets the counting loop below end with an error once the queue is empty; a blocking accept
  // would hang there.
  served.non_blocking(true);
  const std::string port = std::to_string(served.local_endpoint().port());
  const std::string nobody = std::to_string(vantor::testing::refusing_endpoint(v4).port());
  struct Case {
    const char* name;
    std::vector<boost::asio::ip::address> resolves_to;
    std::string port;
    std::optional<boost::asio::ip::address> result;  // none: fails
    size_t probes;                                   // connections the served port saw
  } cases[] = {
      {"::1 first, 127.0.0.1 serves", {v6, v4}, port, v4, 1},
      {"nobody serves: the first", {v6, v4}, nobody, v6, 0},
      {"one address: no probe", {v6}, port, v6, 0},
      {"no address", {}, port, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::testing::HostResolvesTo resolver("localhost", c.resolves_to);
    auto found = run_task(io, connect_tcp_direct("localhost:" + c.port));
    if (!c.result) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, "Failed to look up host for localhost:" + c.port);
    } else {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(found->address(), *c.result);
      EXPECT_EQ(std::to_string(found->port()), c.port);
    }
    // The queue is emptied after each case, so a connection made in one case is not counted in the
    // next.
    size_t probes = 0;
    // With one queued connection the first accept succeeds and raises the count to 1; the second
    // fails and breaks out before the increment, leaving 1.
    for (boost::system::error_code ec; !ec; ++probes) {
      tcp::socket accepted(io);
      served.accept(accepted, ec);
      if (ec) break;
    }
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(Sleep, RefusesNegativeAndNonFiniteSeconds) {
  EXPECT_THROW(run_task(sleep(-1.0f)), std::invalid_argument);
  // NaN compares false with every number, so a test for negative values alone would let it
  // through.
  EXPECT_THROW(run_task(sleep(std::numeric_limits<float>::quiet_NaN())), std::invalid_argument);
  EXPECT_NO_THROW(run_task(sleep(0.001f)));
}

TEST(Udp, DualStackSocketReceivesIpv4) {
  run_task([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // Find a free port, then bind the dual-stack socket on it.
    boost::asio::ip::udp::socket probe(ex, {boost::asio::ip::address_v6::any(), 0});
    auto port = probe.local_endpoint().port();
    // The port is read before this because a closed socket has no local endpoint, and closing must
    // come before the server binds the same port.
    probe.close();
    auto server = FramedUdpSocket::bind(ex, {boost::asio::ip::address_v6::any(), port}, true, 1 << 20);
    CO_ASSERT_TRUE(server);
    // The client is bound to an IPv4 address, so its datagram can reach the server's IPv6 socket
    // only if that socket also takes IPv4 traffic.
    auto client = FramedUdpSocket::bind(ex, {boost::asio::ip::address_v4::loopback(), 0}, false, 0);
    CO_ASSERT_TRUE(client);
    const uint8_t hello[] = {'h', 'i'};
    CO_ASSERT_TRUE((co_await client->send(hello, {boost::asio::ip::address_v4::loopback(), port})));
    // Sending first and receiving afterwards in one task works because the system holds the
    // datagram in the bound socket's buffer.
    auto got = co_await server->next();
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(got->first, (Bytes{'h', 'i'}));
  }());
}

}  // namespace
}  // namespace zqh_common
