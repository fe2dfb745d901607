// test-label: client
// The rendezvous exchange against a scripted rendezvous server on 127.0.0.1: what the request
// carries, how each answer without an address ends the exchange, three attempts before giving
// up, further servers tried in order, a relay the peer asked for or the server refused, a
// server that will not secure the connection (a WebRTC offer then goes nowhere), the buffer of
// early ICE candidates, and how many exchanges a connection by ID runs and which of them
// offers WebRTC.
#include "src/client/rendezvous_exchange.h"

#include <gtest/gtest.h>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/webrtc/rtc_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "src/server/accept.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_relay_server.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
namespace cfg = zqh_common::config;
using testkit::TestRendezvousServer;

// A rendezvous server that answers every PunchHoleRequest with `answer(n)` (n from 0), after
// sending `before(n)` once `before_delay` has passed; nothing when `answer` gives nothing.
struct ScriptedRendezvous {
  std::mutex mutex;
  zqh_common::Clock::Duration before_delay{0};
  std::vector<zqh::PunchHoleRequest> requests;
  std::function<std::optional<zqh::RendezvousMessage>(size_t)> answer = [](size_t) { return std::nullopt; };
  std::function<std::vector<zqh::RendezvousMessage>(size_t)> before = [](size_t) {
    return std::vector<zqh::RendezvousMessage>{};
  };
  std::unique_ptr<TestRendezvousServer> server;

  ScriptedRendezvous() {
    TestRendezvousServer::Options options;
    options.on_frame = [this](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
      zqh::RendezvousMessage message;
      if (base::parse_into(std::span<const uint8_t>(frame), message) ||
          !message.has_punch_hole_request()) {
        co_return;
      }
      std::optional<zqh::RendezvousMessage> reply;
      std::vector<zqh::RendezvousMessage> first;
      {
        std::lock_guard lock(mutex);
        requests.push_back(message.punch_hole_request());
        first = before(requests.size() - 1);
        reply = answer(requests.size() - 1);
      }
      if (before_delay.count() > 0) co_await zqh_common::sleep_for(before_delay);
      for (auto& m : first) co_await stream.send(m);
      if (reply) co_await stream.send(*reply);
    };
    server = std::make_unique<TestRendezvousServer>(options);
  }
  std::vector<zqh::PunchHoleRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

zqh::RendezvousMessage failure(int code, const std::string& other = "") {
  zqh::RendezvousMessage m;
  m.mutable_punch_hole_response()->set_failure(static_cast<zqh::PunchHoleResponse::Failure>(code));
  m.mutable_punch_hole_response()->set_other_failure(other);
  return m;
}

std::shared_ptr<Session> make_session(const std::string& id, bool force_relay = false,
                                      std::optional<std::string> switch_uuid = std::nullopt) {
  SessionConfig config;
  config.peer_id = id;
  config.force_relay = force_relay;
  config.switch_uuid = std::move(switch_uuid);
  config.sink = std::make_shared<HeadlessSink>();
  return Session::create(std::move(config));
}

ExchangeArgs args_for(ScriptedRendezvous& s, std::shared_ptr<Session> session) {
  ExchangeArgs args;
  args.peer_id = "123456789";
  args.rendezvous_key = s.server->key_base64();
  args.token = "tok";
  args.conn_type = zqh::FILE_TRANSFER;
  args.server = s.server->address();
  args.server_contained = true;
  args.session = std::move(session);
  args.tcp = true;
  return args;
}

// The context the exchanges' sockets live on; it outlives every stream of a test.
boost::asio::io_context& exchange_io() {
  static boost::asio::io_context io;
  return io;
}

TEST(RendezvousExchange, RequestCarriesTheSessionAndItsLegs) {
  testkit::TempConfigHome home;
  cfg::Config::set_nat_type(zqh::ASYMMETRIC);
  struct Case {
    const char* name;
    bool relay_only;
    std::optional<std::string> switch_uuid;
    bool ipv6;
    zqh::NatType nat;
  } cases[] = {
      {"plain", false, std::nullopt, false, zqh::ASYMMETRIC},
      {"relay only", true, std::nullopt, false, zqh::SYMMETRIC},
      {"switch sides", false, std::string("123e4567-e89b-12d3-a456-426614174000"), true, zqh::ASYMMETRIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRendezvous s;
    s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::OFFLINE); };
    auto session = make_session("123456789", c.relay_only, c.switch_uuid);
    auto args = args_for(s, session);
    if (c.ipv6) {
      auto socket = std::make_shared<boost::asio::ip::udp::socket>(exchange_io());
      args.ipv6 = Ipv6PunchLeg{socket, "encoded-v6"};
    }
    auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Remote desktop is offline");
    const auto seen = s.seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r.id(), "123456789");
    EXPECT_EQ(r.nat_type(), c.nat);
    EXPECT_EQ(r.licence_key(), s.server->key_base64());
    EXPECT_EQ(r.conn_type(), zqh::FILE_TRANSFER);
    EXPECT_EQ(r.token(), "tok");
    EXPECT_EQ(r.version(), "1.5.3");
    EXPECT_EQ(r.udp_port(), 0);
    EXPECT_EQ(r.force_relay(), c.relay_only);
    EXPECT_EQ(r.upnp_port(), 0);
    EXPECT_EQ(r.socket_addr_v6(), c.ipv6 ? "encoded-v6" : "");
    EXPECT_EQ(r.switch_code(), session->read([](const SessionLoginState& st) { return st.switch_code(); }));
    EXPECT_EQ(!r.switch_code().empty(), c.switch_uuid.has_value());
    EXPECT_EQ(r.webrtc_sdp_offer(), "");
    // A token makes the connection secured.
    EXPECT_EQ(s.server->secured_connections(), 1u);
  }
}

// Without a rendezvous key the connection cannot be secured: the account's token is not sent
// over it, the rest of the request is.
TEST(RendezvousExchange, WithoutARendezvousKeyTheTokenIsNotSent) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::OFFLINE); };
  auto args = args_for(s, make_session("123456789"));
  args.rendezvous_key = "";
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Remote desktop is offline");
  const auto seen = s.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id(), "123456789");
  EXPECT_EQ(seen[0].token(), "");
  EXPECT_EQ(s.server->secured_connections(), 0u);
}

TEST(RendezvousExchange, PublicPortOfTheNatTestIsAdvertised) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::ID_NOT_EXIST); };
  auto args = args_for(s, make_session("123456789"));
  auto socket = std::make_shared<boost::asio::ip::udp::socket>(exchange_io());
  auto cell = std::make_shared<PublicPortCell>();
  cell->set(40123);
  auto signal = std::make_shared<StopSignal>(exchange_io().get_executor());
  args.udp = UdpPunchLeg{socket, cell, std::make_shared<StopSender>(signal)};
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
  ASSERT_FALSE(result);
  EXPECT_TRUE(signal->fired()) << "the NAT test must be stopped before the request";
  ASSERT_EQ(s.seen().size(), 1u);
  EXPECT_EQ(s.seen()[0].udp_port(), 40123);
}

TEST(RendezvousExchange, AnswersWithoutAddressEndWithTheirReason) {
  testkit::TempConfigHome home;
  struct Case {
    int failure;
    const char* other;
    const char* error;
  } cases[] = {
      {zqh::PunchHoleResponse::ID_NOT_EXIST, "", "ID does not exist"},
      {1, "", "other punch hole failure"},
      {zqh::PunchHoleResponse::OFFLINE, "", "Remote desktop is offline"},
      {zqh::PunchHoleResponse::LICENSE_MISMATCH, "", "Key mismatch"},
      {zqh::PunchHoleResponse::LICENSE_OVERUSE, "", "Key overuse"},
      {7, "", "other punch hole failure"},
      {zqh::PunchHoleResponse::OFFLINE, "peer is updating", "peer is updating"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedRendezvous s;
    s.answer = [&c](size_t) { return failure(c.failure, c.other); };
    auto result = testing::run_task(exchange_io(), rendezvous_exchange(args_for(s, make_session("123456789"))));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(RendezvousExchange, UnansweredRequestIsSentThreeTimesThenFails) {
  // Something that is no answer keeps the exchange reading, also when it comes between two
  // whole milliseconds: the rest of the wait still lasts until the attempt's deadline.
  for (const auto delay : {zqh_common::Clock::Duration(0), zqh_common::Clock::Duration(1500us)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
    testkit::TempConfigHome home;
    ScriptedRendezvous s;
    s.before_delay = delay;
    s.before = [](size_t) {
      zqh::RendezvousMessage other;
      other.mutable_test_nat_response()->set_port(1);
      return std::vector<zqh::RendezvousMessage>{other};
    };
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock installed(clock);
    auto driven = testing::drive_on_manual_clock(clock, rendezvous_exchange(args_for(s, make_session("123456789"))),
                                                 1h, 150ms);
    ASSERT_FALSE(driven.value);
    EXPECT_EQ(driven.value.error().message, "Failed to connect via rendezvous server");
    EXPECT_GE(driven.elapsed, 18s);  // 3 + 6 + 9
    EXPECT_LT(driven.elapsed, 18s + 10ms);
    EXPECT_EQ(s.seen().size(), 3u);
  }
}

TEST(RendezvousExchange, UnreachableServerGivesWayToTheNextInOrder) {
  testkit::TempConfigHome home;
  ScriptedRendezvous second, third;
  second.answer = [](size_t) { return failure(zqh::PunchHoleResponse::OFFLINE); };
  third.answer = second.answer;
  // A port nothing listens on.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto dead = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();

  auto args = args_for(second, make_session("123456789"));
  args.server = dead;
  args.other_servers = {second.server->address(), third.server->address()};
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Remote desktop is offline");
  EXPECT_EQ(second.seen().size(), 1u);
  EXPECT_EQ(third.server->tcp_accepted(), 0u);

  // None reachable: the last connect error.
  args.other_servers = {dead};
  auto none = testing::run_task(exchange_io(), rendezvous_exchange(args));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message, "Remote desktop is offline");
}

TEST(RendezvousExchange, EarlyIceCandidatesDoNotDisturbTheAnswer) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  s.before = [](size_t) {
    std::vector<zqh::RendezvousMessage> out(65);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].mutable_ice_candidate()->set_session_key("not ours");
      out[i].mutable_ice_candidate()->set_candidate("c" + std::to_string(i));
    }
    return out;
  };
  s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::LICENSE_MISMATCH); };
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args_for(s, make_session("123456789"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Key mismatch");
  EXPECT_EQ(s.seen().size(), 1u);
}

// An answer the exchange does not expect is logged in the debug form, which never shows the
// tokens and licence keys that rendezvous messages can carry.
TEST(RendezvousExchange, UnexpectedAnswerIsLoggedWithoutItsSecrets) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  s.before = [](size_t) {
    std::vector<zqh::RendezvousMessage> out(2);
    out[0].mutable_hc()->set_token("hc-secret-token");
    auto* relay = out[1].mutable_request_relay();
    relay->set_licence_key("relay-licence-key");
    relay->set_token("relay-secret-token");
    return out;
  };
  s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::OFFLINE); };
  testkit::LogCapture log;
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args_for(s, make_session("123456789"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Remote desktop is offline");
  EXPECT_EQ(log.count("Unexpected protobuf msg received: RendezvousMessage { union: present(Hc("), 1u);
  EXPECT_EQ(log.count("Unexpected protobuf msg received: RendezvousMessage { union: present(RequestRelay("), 1u);
  EXPECT_EQ(log.count("<redacted>"), 2u);
  for (const char* secret : {"hc-secret-token", "relay-licence-key", "relay-secret-token"}) {
    EXPECT_EQ(log.count(secret), 0u) << secret;
  }
}

// start_connection by ID: one exchange, or two with their own connections when the UDP leg
// runs beside TCP punching; a relay-only session never punches.
constexpr const char* kRelayUuid = "0c20df8d-3a04-49aa-baf3-21cd5d1035d8";

// A relay the server refuses ends the exchange with the server's reason.
TEST(RendezvousExchange, RefusedRelayEndsWithTheRefusal) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  s.answer = [](size_t) {
    zqh::RendezvousMessage m;
    m.mutable_relay_response()->set_refuse_reason("relay not allowed for this key");
    return std::optional(m);
  };
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args_for(s, make_session("123456789"))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "relay not allowed for this key");
  EXPECT_EQ(s.seen().size(), 1u);
}

// The peer asked for a relay (RelayResponse): the stream goes through the relay the answer
// names, and the key the server signed for the peer decides the handshake.
TEST(RendezvousExchange, RelayRequestedByThePeerCarriesTheSession) {
  testkit::TempConfigHome home;
  // The controlled side is this process: its id and signing key are the peer's.
  cfg::Config::set_id("123456789");
  const auto own = cfg::Config::get_key_pair();
  struct Case {
    const char* name;
    std::function<std::string(const TestRendezvousServer&)> pk;
    const char* error;  // empty: success
    bool verified;
  } cases[] = {
      {"signed by the server",
       [&](const TestRendezvousServer& server) {
         zqh::SignedIdentity identity;
         identity.set_device_id("123456789");
         identity.set_public_key(std::string(own.public_key.begin(), own.public_key.end()));
         return zqh_common::sign_identity(identity, server.secret_key());
       },
       "", true},
      {"unsigned", [](const TestRendezvousServer&) { return std::string(); }, "", false},
      {"bad signature", [](const TestRendezvousServer&) { return std::string(100, 'x'); },
       "Handshake failed: invalid public key from rendezvous server", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRendezvous s;
    // The relay of another server: the one the answer names is used, not the one asked.
    ScriptedRendezvous relay_host;
    const std::string relay = relay_host.server->relay_address();
    s.answer = [&](size_t) {
      zqh::RendezvousMessage m;
      auto& r = *m.mutable_relay_response();
      r.set_uuid(kRelayUuid);
      r.set_relay_server(relay);
      r.set_pk(c.pk(*s.server));
      r.set_feedback(1);
      return std::optional(m);
    };
    // The peer's end of the relay: its own RequestRelay with the uuid, then its handshake.
    boost::asio::io_context peer_io;
    auto peer = boost::asio::co_spawn(
        peer_io,
        [relay]() -> zqh_common::Task<zqh_common::Result<void>> {
          auto stream = co_await zqh_common::open_stream(relay, 5'000);
          if (!stream) co_return stream.error();
          zqh::RendezvousMessage request;
          request.mutable_request_relay()->set_uuid(kRelayUuid);
          if (auto sent = co_await (*stream)->send(request); !sent) co_return sent.error();
          auto secured = co_await server::secure_accepted_stream(**stream);
          (*stream)->close();
          co_return secured;
        },
        boost::asio::use_future);
    std::thread peer_thread([&] { peer_io.run(); });

    auto result = testing::run_task(exchange_io(), rendezvous_exchange(args_for(s, make_session("123456789"))));
    if (*c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      peer_io.stop();
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->leg, "Relay");
      EXPECT_FALSE(result->direct);
      EXPECT_FALSE(result->punched);
      EXPECT_EQ(result->feedback, 1u);
      EXPECT_TRUE(result->stream->is_secured());
      EXPECT_EQ(result->identity_verified, c.verified);
      EXPECT_EQ(result->peer_device_id, "123456789");
      EXPECT_EQ(peer.wait_for(10s), std::future_status::ready);
      result->stream->close();
      EXPECT_EQ(relay_host.server->relay().pairs(), std::vector<std::string>{kRelayUuid});
      EXPECT_TRUE(s.server->relay().pairs().empty());
    }
    peer_thread.join();
  }
}

// The peer asked for a relay that cannot be reached, and answered our WebRTC offer: the WebRTC
// leg, the primary of the race, carries the session, direct on host candidates.
TEST(RendezvousExchange, RelayRequestedWithAnAnsweredOfferRunsOverWebRtc) {
  testkit::TempConfigHome home;
  namespace rtc = zqh_common::webrtc;
  rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  cfg::Config::set_id("123456789");
  ScriptedRendezvous s;
  auto offer = testing::run_task(exchange_io(), []() -> zqh_common::Task<std::optional<rtc::RtcChannelStream>> {
    auto made = co_await rtc::RtcChannelStream::create("", 18'000, false);
    if (!made) co_return std::nullopt;
    co_return *made;
  }());
  ASSERT_TRUE(offer);

  // The peer: answers the offer it finds in the request, sends its candidates straight to us
  // and runs its side of the handshake on the channel.
  std::promise<std::string> offer_endpoint, answer_endpoint;
  auto offered_future = offer_endpoint.get_future();
  auto answered = answer_endpoint.get_future();
  boost::asio::io_context peer_io;
  auto peer = boost::asio::co_spawn(
      peer_io,
      [&]() -> zqh_common::Task<zqh_common::Result<void>> {
        for (int i = 0; i < 200 && offered_future.wait_for(0s) != std::future_status::ready; ++i) {
          co_await zqh_common::sleep_for(std::chrono::milliseconds(25));
        }
        if (offered_future.wait_for(0s) != std::future_status::ready) co_return zqh_common::Error::other("no request");
        auto answer = co_await rtc::RtcChannelStream::create(offered_future.get(), 18'000, false);
        if (!answer) {
          answer_endpoint.set_value("");
          co_return answer.error();
        }
        answer_endpoint.set_value(answer->local_endpoint());
        auto candidates = answer->take_local_candidates();
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(
            ex,
            [](std::unique_ptr<rtc::CandidateReceiver> from, rtc::RtcChannelStream to) -> zqh_common::Task<void> {
              while (auto c = co_await from->next()) co_await to.add_ice_candidate(*c);
            }(std::move(candidates), *offer),
            boost::asio::detached);
        if (auto open = co_await answer->wait_connected(15'000); !open) co_return open.error();
        auto stream = rtc::make_rtc_stream(*answer, ex);
        auto secured = co_await server::secure_accepted_stream(*stream);
        co_await zqh_common::sleep_for(std::chrono::milliseconds(300));
        answer->close();
        co_return secured;
      },
      boost::asio::use_future);
  std::thread peer_thread([&] { peer_io.run(); });

  // Called with the request recorded, under the script's lock.
  s.answer = [&](size_t n) {
    offer_endpoint.set_value(s.requests[n].webrtc_sdp_offer());
    zqh::RendezvousMessage m;
    auto& r = *m.mutable_relay_response();
    r.set_uuid(kRelayUuid);
    r.set_relay_server("127.0.0.1:1");
    if (answered.wait_for(5s) == std::future_status::ready) r.set_webrtc_sdp_answer(answered.get());
    return std::optional(m);
  };
  auto args = args_for(s, make_session("123456789"));
  args.webrtc = *offer;
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
  peer_thread.join();
  rtc::set_ice_local_addresses_for_test(std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->leg, "WebRTC");
  EXPECT_TRUE(result->direct);
  EXPECT_FALSE(result->punched);
  EXPECT_TRUE(result->stream->is_secured());
  EXPECT_TRUE(result->webrtc_channel);
  auto served = peer.get();
  EXPECT_TRUE(served) << served.error().message;
  ASSERT_EQ(s.seen().size(), 1u);
  EXPECT_EQ(s.seen()[0].webrtc_sdp_offer(), offer->local_endpoint());
  result->stream->close();
}

// With a token the rendezvous connection must be secured: a server that starts no key exchange
// ends the exchange before anything is asked.
TEST(RendezvousExchange, ServerWithoutKeyExchangeFailsToSecure) {
  testkit::TempConfigHome home;
  ScriptedRendezvous s;
  TestRendezvousServer::Options options;
  options.first_message = [] {
    zqh::RendezvousMessage m;
    m.mutable_online_response();
    return m;
  };
  TestRendezvousServer plain(options);
  auto args = args_for(s, make_session("123456789"));
  args.server = plain.address();
  auto result = testing::run_task(exchange_io(), rendezvous_exchange(args));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Failed to secure tcp: Rendezvous server did not start a key exchange; refusing an unencrypted connection");
  EXPECT_EQ(plain.tcp_accepted(), 1u);

  // With a WebRTC offer the first connection only tells that the signalling cannot be
  // encrypted: the offer is dropped and a fresh connection goes on without it.
  zqh_common::webrtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  auto with_offer = args_for(s, make_session("123456789"));
  with_offer.server = plain.address();
  auto offered = testing::run_task(exchange_io(), [&]() -> zqh_common::Task<zqh_common::Result<StartOutcome>> {
    auto offer = co_await zqh_common::webrtc::RtcChannelStream::create("", 18'000, false);
    if (!offer) co_return offer.error();
    with_offer.webrtc = *offer;
    co_return co_await rendezvous_exchange(with_offer);
  }());
  zqh_common::webrtc::set_ice_local_addresses_for_test(std::nullopt);
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().message,
            "Failed to secure tcp: Rendezvous server did not start a key exchange; refusing an unencrypted connection");
  EXPECT_EQ(plain.tcp_accepted(), 3u);
  ASSERT_TRUE(with_offer.webrtc);
  using Kind = zqh_common::webrtc::RtcSessionState::Kind;
  for (int i = 0; i < 100 && with_offer.webrtc->state().kind != Kind::Closed; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(with_offer.webrtc->state().kind, Kind::Closed);
}

TEST(StartConnectionById, OneOrTwoExchanges) {
  testkit::TempConfigHome home;
  struct Case {
    const char* name;
    const char* udp;
    const char* tcp;
    bool force_relay;
    size_t requests;
    const char* webrtc = "";
    size_t offers = 0;  // requests that carry a WebRTC offer, which never also punch by TCP
  } cases[] = {
      {"defaults", "", "", false, 1},
      {"udp beside tcp", "Y", "", false, 2},
      {"udp alone", "Y", "N", false, 1},
      {"relay only", "Y", "", true, 1},
      {"webrtc alone", "", "N", false, 1, "Y", 1},
      {"webrtc beside tcp", "", "", false, 2, "Y", 1},
      // A relay-only session takes WebRTC only through a TURN server, and none is set.
      {"webrtc relay only", "", "", true, 1, "Y", 0},
  };
  zqh_common::webrtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::LocalConfig::set_option("enable-webrtc", c.webrtc);
    ScriptedRendezvous s;
    s.answer = [](size_t) { return failure(zqh::PunchHoleResponse::OFFLINE); };
    cfg::Config::set_option("custom-rendezvous-server", s.server->address());
    cfg::Config::set_option("key", s.server->key_base64());
    cfg::LocalConfig::set_option("enable-udp-punch", c.udp);
    cfg::LocalConfig::set_option("enable-tcp-punch", c.tcp);
    auto result = testing::run_task(exchange_io(), start_connection(make_session("123456789", c.force_relay)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Remote desktop is offline");
    for (int i = 0; i < 50 && s.seen().size() < c.requests; ++i) std::this_thread::sleep_for(10ms);
    const auto seen = s.seen();
    EXPECT_EQ(seen.size(), c.requests);
    EXPECT_EQ(s.server->tcp_accepted(), c.requests);
    size_t offers = 0;
    for (const auto& r : seen) {
      EXPECT_EQ(r.force_relay(), c.force_relay);
      if (r.webrtc_sdp_offer().empty()) continue;
      ++offers;
      EXPECT_TRUE(r.webrtc_sdp_offer().starts_with("webrtc://")) << r.webrtc_sdp_offer();
    }
    EXPECT_EQ(offers, c.offers);
  }
  zqh_common::webrtc::set_ice_local_addresses_for_test(std::nullopt);
}

TEST(StartConnectionById, ServerChoiceErrors) {
  testkit::TempConfigHome home;
  cfg::Config::set_option("custom-rendezvous-server", "public");
  auto result = testing::run_task(exchange_io(), start_connection(make_session("123456789")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no public rendezvous server configured");

  // A silent server: the user is told to try later.
  ScriptedRendezvous s;
  cfg::Config::set_option("custom-rendezvous-server", s.server->address());
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  auto driven = testing::drive_on_manual_clock(clock, start_connection(make_session("123456789")), 1h, 150ms);
  ASSERT_FALSE(driven.value);
  EXPECT_EQ(driven.value.error().message, "Failed to connect via rendezvous server: Please try later");
}

TEST(PendingIceCandidates, KeepsTheNewest64OfOurSessionKey) {
  PendingIceCandidates pending("ours");
  auto candidate = [](const std::string& key, const std::string& text) {
    zqh::IceCandidate c;
    c.set_session_key(key);
    c.set_candidate(text);
    return c;
  };
  for (int i = 0; i < 65; ++i) pending.add(candidate("ours", "c" + std::to_string(i)));
  pending.add(candidate("theirs", "foreign"));
  pending.add(candidate("", "keyless"));
  ASSERT_EQ(pending.candidates().size(), 64u);
  EXPECT_EQ(pending.candidates().front(), "c1");
  EXPECT_EQ(pending.candidates().back(), "c64");
  EXPECT_EQ(pending.evicted(), 1u);
  EXPECT_EQ(pending.dropped(), 2u);

  // Without an offer of our own, nothing is ours.
  PendingIceCandidates none{std::string()};
  none.add(candidate("", "c"));
  EXPECT_TRUE(none.candidates().empty());
  EXPECT_EQ(none.dropped(), 1u);
}

TEST(RequestNatType, RelayOnlyIsSymmetricAndUnknownValuesAreUnknown) {
  EXPECT_EQ(request_nat_type(true, zqh::ASYMMETRIC), zqh::SYMMETRIC);
  EXPECT_EQ(request_nat_type(false, zqh::ASYMMETRIC), zqh::ASYMMETRIC);
  EXPECT_EQ(request_nat_type(false, zqh::SYMMETRIC), zqh::SYMMETRIC);
  EXPECT_EQ(request_nat_type(false, 0), zqh::UNKNOWN_NAT);
  EXPECT_EQ(request_nat_type(false, 9), zqh::UNKNOWN_NAT);
}

}  // namespace
}  // namespace vantor::client
