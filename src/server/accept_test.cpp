// test-label: server
// The key exchange of an accepted stream and the accept path around it.

#include "src/server/accept.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "src/server/connection/connection.h"
#include "src/server/connection/unauth_registry.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/freed_memory_scan.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Task;
using namespace asio::experimental::awaitable_operators;

// The controlling side's answer to the identity, edited by the case.
struct Reply {
  std::string name;
  std::function<void(zqh::Message&, const zqh::SignedIdentity&)> make;
  std::string error;  // empty: the exchange succeeds
};

Task<zqh::SignedIdentity> read_identity(zqh_common::PacketStream& client) {
  auto frame = co_await client.next();
  zqh::Message msg;
  zqh::SignedIdentity identity;
  if (!base::parse_into(**frame, msg) && msg.signed_id().id().size() >= 64) {
    base::parse_into(base::as_bytes(msg.signed_id().id()).subspan(64), identity);
  }
  co_return identity;
}

TEST(Handshake, RepliesOfThePeer) {
  testkit::TempConfigHome home;
  auto offer = [](uint32_t version) {
    return [version](zqh::Message& m, const zqh::SignedIdentity& id) {
      *m.mutable_public_key() = zqh_common::make_session_offer(id.public_key(), 1).value->answer;
      m.mutable_public_key()->set_kx_version(version);
    };
  };
  const Reply cases[] = {
      {"version 1", offer(1), ""},
      {"version 2 was not offered", offer(2), "Handshake failed: key exchange version 2 not offered, 1 was"},
      {"version 0 where 1 was offered", offer(0), "Handshake failed: key exchange version 0 refused, 1 was offered"},
      {"another message", [](zqh::Message& m, const zqh::SignedIdentity&) { m.mutable_hash(); },
       "Handshake failed: invalid message type"},
      {"no key", [](zqh::Message& m, const zqh::SignedIdentity&) { m.mutable_public_key(); },
       "Handshake failed: the peer sent no session key"},
      {"short key",
       [](zqh::Message& m, const zqh::SignedIdentity&) { m.mutable_public_key()->set_asymmetric_value("short"); },
       "Handshake failed: invalid public sign key length from peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config::set_key_confirmed(true);
    auto result = testing::run_task([&]() -> Task<std::pair<zqh_common::Result<void>, zqh::SignedIdentity>> {
      auto pair = co_await testing::loopback_pair();
      auto client = [&]() -> Task<zqh::SignedIdentity> {
        auto identity = co_await read_identity(*pair.client);
        zqh::Message reply;
        c.make(reply, identity);
        co_await pair.client->send(reply);
        co_return identity;
      };
      auto both = co_await (secure_accepted_stream(*pair.server) && client());
      co_return std::make_pair(std::get<0>(both), std::get<1>(both));
    }());
    const auto& [outcome, identity] = result;
    EXPECT_EQ(identity.device_id(), cfg::Config::get_id());
    EXPECT_EQ(identity.kx_version(), 1u);
    EXPECT_TRUE(identity.webrtc_fingerprint().empty());
    // The session never runs without a key, so no reply, an empty key included, can make us
    // register our key again.
    EXPECT_TRUE(cfg::Config::get_key_confirmed());
    if (c.error.empty()) {
      EXPECT_TRUE(outcome);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
    }
  }
}

// A session key this side opened and then refused (the peer chose the old key exchange) is
// wiped before its memory is freed.
TEST(Handshake, RefusedSessionKeyIsWiped) {
  testkit::TempConfigHome home;
  std::optional<zqh_common::SessionOffer> offer;
  std::optional<testkit::FreedMemoryScan> scan;
  auto outcome = testing::run_task([&]() -> Task<zqh_common::Result<void>> {
    auto pair = co_await testing::loopback_pair();
    auto client = [&]() -> Task<void> {
      auto identity = co_await read_identity(*pair.client);
      offer = std::move(*zqh_common::make_session_offer(identity.public_key(), 0).value);
      scan.emplace(offer->session_key);
      zqh::Message reply;
      *reply.mutable_public_key() = offer->answer;
      co_await pair.client->send(reply);
    };
    auto both = co_await (secure_accepted_stream(*pair.server) && client());
    co_return both;
  }());
  ASSERT_TRUE(scan);
  const bool leaked = scan->seen();
  scan.reset();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Handshake failed: key exchange version 0 refused, 1 was offered");
  EXPECT_FALSE(leaked) << "the refused session key was freed unwiped";
}

TEST(Handshake, UnparsableReply) {
  testkit::TempConfigHome home;
  auto outcome = testing::run_task([&]() -> Task<zqh_common::Result<void>> {
    auto pair = co_await testing::loopback_pair();
    auto client = [&]() -> Task<void> {
      co_await read_identity(*pair.client);
      std::vector<uint8_t> junk{0xff, 0xff, 0xff};
      co_await pair.client->send_bytes(junk);
    };
    auto both = co_await (secure_accepted_stream(*pair.server) && client());
    co_return both;
  }());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Handshake failed: invalid message format");
}

TEST(AcceptPath, SilentPeerTimesOutAndLeavesNoEntry) {
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  asio::io_context io;
  auto server = std::make_shared<SharedServer>();
  auto pair = testing::run_task(io, testing::loopback_pair());
  auto peer = pair.server->local_addr().value();
  auto done = asio::co_spawn(io, accept_peer_connection(server, std::move(pair.server), peer, AcceptOptions{}),
                             asio::use_future);
  std::thread runner([&] { io.run(); });
  // Keep the clock moving until the handshake gives up: under load its second deadline can be
  // registered late, so a fixed number of steps would not always reach it.
  for (int i = 0; i < 2000 && done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i) {
    clock.advance(std::chrono::seconds(1));
  }
  const bool finished = done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (!finished) io.stop();
  runner.join();
  ASSERT_TRUE(finished) << "the handshake never gave up";
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "deadline has elapsed");
  EXPECT_EQ(unauthenticated_count(), 0u);
}

TEST(AcceptPath, MappedAddressesBecomeIpv4) {
  using asio::ip::make_address;
  using asio::ip::tcp;
  EXPECT_EQ(normalize_peer(tcp::endpoint(make_address("::ffff:192.0.2.7"), 4000)),
            tcp::endpoint(make_address("192.0.2.7"), 4000));
  EXPECT_EQ(normalize_peer(tcp::endpoint(make_address("::192.0.2.7"), 4000)),
            tcp::endpoint(make_address("192.0.2.7"), 4000));
  EXPECT_EQ(normalize_peer(tcp::endpoint(make_address("::1"), 4000)), tcp::endpoint(make_address("::1"), 4000));
  EXPECT_EQ(normalize_peer(tcp::endpoint(make_address("2001:db8::1"), 1)), tcp::endpoint(make_address("2001:db8::1"), 1));
}

}  // namespace
}  // namespace vantor::server
