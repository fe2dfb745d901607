// test-label: client
// Asking for a relayed stream against a scripted rendezvous server on 127.0.0.1: refusals,
// three attempts with fresh UUIDs, the relay the request named, the default relay port, and
// when the rendezvous connection is secured.
#include "src/client/relay.h"

#include <gtest/gtest.h>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_relay_server.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/ip/tcp.hpp>

#include <mutex>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::TestRendezvousServer;

// A rendezvous server that answers the n-th RequestRelay (from 0) with `answer(n)`, or nothing.
struct ScriptedServer {
  std::mutex mutex;
  std::vector<zqh::RequestRelay> requests;
  std::function<std::optional<zqh::RendezvousMessage>(size_t)> answer;
  std::unique_ptr<TestRendezvousServer> server;

  ScriptedServer() {
    TestRendezvousServer::Options options;
    options.on_frame = [this](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
      zqh::RendezvousMessage message;
      if (base::parse_into(std::span<const uint8_t>(frame), message) || !message.has_request_relay()) {
        co_return;
      }
      std::optional<zqh::RendezvousMessage> reply;
      {
        std::lock_guard lock(mutex);
        requests.push_back(message.request_relay());
        reply = answer(requests.size() - 1);
      }
      if (reply) co_await stream.send(*reply);
    };
    server = std::make_unique<TestRendezvousServer>(options);
  }
  std::vector<zqh::RequestRelay> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

zqh::RendezvousMessage relay_response(const std::string& refuse, const std::string& relay_server) {
  zqh::RendezvousMessage m;
  m.mutable_relay_response()->set_refuse_reason(refuse);
  m.mutable_relay_response()->set_relay_server(relay_server);
  return m;
}

// The context the relayed streams live on: it outlives every stream a test keeps.
boost::asio::io_context& relay_io() {
  static boost::asio::io_context io;
  return io;
}

RelayRequest base_request(ScriptedServer& s) {
  RelayRequest r;
  r.relay_server = s.server->relay_address();
  r.peer_id = "123456789";
  r.rendezvous_server = s.server->address();
  r.conn_type = zqh::FILE_TRANSFER;
  r.secure = true;
  return r;
}

TEST(RequestRelay, RefusalEndsAtOnce) {
  ScriptedServer s;
  s.answer = [](size_t) { return relay_response("peer is busy", ""); };
  auto result = testing::run_task(relay_io(), request_relay(base_request(s)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "peer is busy");
  EXPECT_EQ(s.seen().size(), 1u);
}

TEST(RequestRelay, ThirdAttemptWinsWithItsOwnUuidAndTheRequestedRelay) {
  ScriptedServer s;
  s.answer = [](size_t n) -> std::optional<zqh::RendezvousMessage> {
    if (n < 2) {
      zqh::RendezvousMessage other;
      other.mutable_test_nat_response()->set_port(1);
      return other;
    }
    return relay_response("", "10.9.9.9:1");  // must not be used
  };
  RelayRequest request = base_request(s);
  request.rendezvous_key = s.server->key_base64();
  request.token = "tok";
  request.switch_code = "code";
  auto result = testing::run_task(relay_io(), request_relay(request));
  ASSERT_TRUE(result) << result.error().message;
  const auto seen = s.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].uuid(), seen[1].uuid());
  EXPECT_NE(seen[1].uuid(), seen[2].uuid());
  for (const auto& r : seen) {
    EXPECT_EQ(r.id(), "123456789");
    EXPECT_EQ(r.relay_server(), request.relay_server);
    EXPECT_TRUE(r.secure());
    EXPECT_EQ(r.token(), "tok");
    EXPECT_EQ(r.switch_code(), "code");
    EXPECT_EQ(r.licence_key(), "");
    EXPECT_EQ(r.conn_type(), zqh::DEFAULT_CONN);
  }
  // Our side of the relay, under the third UUID, with the session's connection type.
  std::vector<testkit::TestRelayServer::Arrival> arrivals;
  for (int i = 0; i < 100 && arrivals.empty(); ++i) {
    arrivals = s.server->relay().arrivals();
    if (arrivals.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].request.uuid(), seen[2].uuid());
  EXPECT_EQ(arrivals[0].request.conn_type(), zqh::FILE_TRANSFER);
  EXPECT_FALSE(arrivals[0].request.secure());
}

TEST(RequestRelay, SilentServerTimesOutAfterThreeAttempts) {
  ScriptedServer s;
  s.answer = [](size_t) { return std::nullopt; };
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  auto driven = testing::drive_on_manual_clock(clock, request_relay(base_request(s)), 1h, 150ms);
  ASSERT_FALSE(driven.value);
  EXPECT_EQ(driven.value.error().message, "Timeout");
  EXPECT_EQ(driven.elapsed, 54s);
  EXPECT_EQ(s.seen().size(), 3u);
}

TEST(RequestRelay, SecuredOnlyWithKeyAndTokenOrSwitchCode) {
  struct Case {
    bool key;
    const char *token, *code;
    bool secured;
  } cases[] = {
      {true, "", "", false}, {true, "t", "", true}, {true, "", "c", true}, {false, "t", "c", false},
  };
  for (const auto& c : cases) {
    ScriptedServer s;
    s.answer = [](size_t) { return relay_response("no", ""); };
    RelayRequest request = base_request(s);
    if (c.key) request.rendezvous_key = s.server->key_base64();
    request.token = c.token;
    request.switch_code = c.code;
    auto result = testing::run_task(relay_io(), request_relay(request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no");
    EXPECT_EQ(s.server->secured_connections(), c.secured ? 1u : 0u) << c.token << "/" << c.code;
    // The account's token travels only over a secured connection.
    ASSERT_EQ(s.seen().size(), 1u);
    EXPECT_EQ(s.seen()[0].token(), c.key ? c.token : "") << c.token << "/" << c.code;
  }
}

TEST(CreateRelay, DefaultPortAndBadUuid) {
  auto bad = testing::run_task(create_relay("", "127.0.0.1", "1", "", zqh::DEFAULT_CONN));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid relay uuid (length 0)");
  auto spaced = testing::run_task(create_relay("a b", "127.0.0.1", "1", "", zqh::DEFAULT_CONN));
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().message, "invalid relay uuid (length 3)");

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), kRelayPort);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (ec) GTEST_SKIP() << "port 21117 is taken on this machine: " << ec.message();
  acceptor.listen();
  bool accepted = false;
  acceptor.async_accept([&](boost::system::error_code e, boost::asio::ip::tcp::socket) { accepted = !e; });
  auto relayed = testing::run_task(io, create_relay("u-1", "127.0.0.1", "1", "", zqh::DEFAULT_CONN));
  io.run_for(200ms);
  EXPECT_TRUE(relayed) << relayed.error().message;
  EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace vantor::client
