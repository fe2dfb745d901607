// test-label: client
// From a punch answer to a secured stream, against peers on 127.0.0.1: no leg and no relay,
// a refused relay, the rendezvous server's signature on the peer key, an unsigned peer, a
// relay-only session that must not use a direct stream, the reliable-UDP leg, and a WebRTC
// channel whose handshake fails and turns to the relay.
#include "src/client/connect_peer.h"

#include <gtest/gtest.h>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/webrtc/rtc_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/common/punch_confirm.h"
#include "src/kcp_stream.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/test_relay_server.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testkit::TestRendezvousServer;

std::shared_ptr<Session> make_session(const std::string& id, bool force_relay = false) {
  SessionConfig config;
  config.peer_id = id;
  config.force_relay = force_relay;
  config.sink = std::make_shared<HeadlessSink>();
  return Session::create(std::move(config));
}

asio::ip::tcp::endpoint endpoint_of(const std::string& address) {
  const auto colon = address.rfind(':');
  return {asio::ip::make_address(address.substr(0, colon)),
          static_cast<uint16_t>(std::stoi(address.substr(colon + 1)))};
}

// A port on 127.0.0.1 that refuses connections.
asio::ip::tcp::endpoint closed_port() { return vantor::testing::refusing_endpoint(asio::ip::address_v4::loopback()); }

// A rendezvous server that refuses every relay request.
std::unique_ptr<TestRendezvousServer> refusing_server() {
  TestRendezvousServer::Options options;
  options.on_frame = [](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
    zqh::RendezvousMessage message;
    if (base::parse_into(std::span<const uint8_t>(frame), message) || !message.has_request_relay()) {
      co_return;
    }
    zqh::RendezvousMessage answer;
    answer.mutable_relay_response()->set_refuse_reason("relay is busy");
    co_await stream.send(answer);
  };
  return std::make_unique<TestRendezvousServer>(options);
}

// A rendezvous server that grants every relay request, with a peer that joins the relay under
// the request's uuid once the requester is there and hangs up at once.
std::unique_ptr<TestRendezvousServer> hanging_up_relay_server() {
  auto served = std::make_shared<TestRendezvousServer*>(nullptr);
  TestRendezvousServer::Options options;
  options.on_frame = [served](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
    zqh::RendezvousMessage message;
    if (base::parse_into(std::span<const uint8_t>(frame), message) || !message.has_request_relay()) {
      co_return;
    }
    const std::string uuid = message.request_relay().uuid();
    zqh::RendezvousMessage answer;
    answer.mutable_relay_response()->set_uuid(uuid);
    co_await stream.send(answer);
    TestRendezvousServer& server = **served;
    auto arrived = [&] {
      for (const auto& a : server.relay().arrivals()) {
        if (a.request.uuid() == uuid) return true;
      }
      return false;
    };
    for (int i = 0; i < 500 && !arrived(); ++i) co_await zqh_common::sleep_ms(10);
    auto joined = co_await zqh_common::open_stream(server.relay_address(), 5'000);
    if (!joined) co_return;
    zqh::RendezvousMessage join;
    join.mutable_request_relay()->set_uuid(uuid);
    co_await (*joined)->send(join);
    (*joined)->close();
  };
  auto server = std::make_unique<TestRendezvousServer>(options);
  *served = server.get();
  return server;
}

ConnectRequest request_for(std::shared_ptr<Session> session) {
  ConnectRequest r;
  r.peer_addr = closed_port();
  r.peer_id = "123456789";
  r.punch_time_ms = 50;
  r.session = std::move(session);
  r.punch_kind = "TCP";
  r.tcp_wanted = true;
  return r;
}

asio::io_context& connect_io() {
  static asio::io_context io;
  return io;
}

DirectState direct_of(Session& s) {
  return s.read([](const SessionLoginState& st) { return st.direct; });
}

TEST(ConnectToPeer, NoStreamAndNoRelayServer) {
  testkit::TempConfigHome home;
  auto session = make_session("123456789");
  auto r = request_for(session);
  r.tcp_wanted = false;
  auto result = testing::run_task(connect_io(), connect_to_peer(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to make direct connection to remote desktop");

  // A refused TCP leg ends the same way, once its time (1 s for a symmetric peer) is up.
  auto tcp = request_for(session);
  tcp.peer_nat = zqh::SYMMETRIC;
  auto refused = testing::run_task(connect_io(), connect_to_peer(tcp));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to make direct connection to remote desktop");
}

TEST(ConnectToPeer, RefusedRelayIsReportedAndTheSessionIsRelayed) {
  testkit::TempConfigHome home;
  auto rendezvous = refusing_server();
  auto session = make_session("123456789");
  auto r = request_for(session);
  r.relay_server = rendezvous->relay_address();
  r.rendezvous_server = rendezvous->address();
  auto result = testing::run_task(connect_io(), connect_to_peer(r));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to connect via relay server: relay is busy");
  EXPECT_EQ(direct_of(*session), DirectState::Relayed);
}

struct PeerCase {
  const char* name;
  bool relay_only;
  std::string signed_pk;
  const char* error;  // empty: success
};

TEST(ConnectToPeer, TcpLegHandshakeByWhatTheServerVouchedFor) {
  testkit::TempConfigHome home;
  testkit::ScriptedControlledSide peer(zqh::PeerInfo{}, [](auto, auto) -> zqh_common::Task<void> { co_return; });
  auto rendezvous = refusing_server();
  const PeerCase cases[] = {
      {"unsigned peer", false, "", ""},
      {"bad signature", false, std::string(100, 'x'), "Handshake failed: invalid public key from rendezvous server"},
      {"relay only", true, "", "Failed to connect via relay server: relay is busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = make_session("123456789", c.relay_only);
    auto r = request_for(session);
    r.peer_addr = endpoint_of(peer.address());
    r.signed_pk = c.signed_pk;
    r.rendezvous_key = rendezvous->key_base64();
    r.relay_server = rendezvous->relay_address();
    r.rendezvous_server = rendezvous->address();
    auto result = testing::run_task(connect_io(), connect_to_peer(r));
    if (*c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->leg, "TCP");
    EXPECT_TRUE(result->direct);
    EXPECT_TRUE(result->stream->is_secured());
    EXPECT_FALSE(result->identity_verified);
    EXPECT_FALSE(result->peer_signing_key);
    EXPECT_FALSE(result->reliable_udp);
    // The direct state is the caller's to record on success.
    EXPECT_EQ(direct_of(*session), DirectState::Unknown);
    result->stream->close();
  }
}

namespace rtc = zqh_common::webrtc;

zqh_common::Task<void> pump(std::unique_ptr<rtc::CandidateReceiver> from, rtc::RtcChannelStream to) {
  while (auto c = co_await from->next()) co_await to.add_ice_candidate(*c);
}

// A man in the middle of the channel: the peer's identity names another DTLS fingerprint. The
// WebRTC stream is given up for the relay, and the relay's failure is reported with both; a
// relay whose peer hangs up fails its own handshake, and the session is then a relayed one.
TEST(SecureWithRelayFallback, UnboundWebRtcFingerprintTurnsToTheRelay) {
  testkit::TempConfigHome home;
  rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  auto refusing = refusing_server();
  auto hanging_up = hanging_up_relay_server();
  const std::string mismatch = "WebRTC DTLS fingerprint not bound to peer identity (possible MITM)";
  struct Case {
    const char* name;
    TestRendezvousServer* rendezvous;  // none: no relay server
    std::string error;
    DirectState direct;
  } cases[] = {
      {"relay refused", refusing.get(),
       "WebRTC secure failed (" + mismatch + "); relay fallback also failed: relay is busy", DirectState::Direct},
      {"no relay server", nullptr, mismatch, DirectState::Direct},
      {"relay peer hangs up", hanging_up.get(), "Reset by the peer", DirectState::Relayed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = make_session("123456789");
    RelayRequest relay;
    relay.peer_id = "123456789";
    if (c.rendezvous) {
      relay.relay_server = c.rendezvous->relay_address();
      relay.rendezvous_server = c.rendezvous->address();
    }
    std::optional<rtc::RtcChannelStream> offered;
    auto result = testing::run_task(
        connect_io(), [&]() -> zqh_common::Task<zqh_common::Result<StartOutcome>> {
          auto offer = co_await rtc::RtcChannelStream::create("", 18'000, false);
          if (!offer) co_return offer.error();
          offered = *offer;
          auto answer = co_await rtc::RtcChannelStream::create(offer->local_endpoint(), 18'000, false);
          if (!answer) co_return answer.error();
          if (auto set = co_await offer->set_remote_sdp(answer->local_endpoint()); !set) co_return set.error();
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(ex, pump(offer->take_local_candidates(), *answer), asio::detached);
          asio::co_spawn(ex, pump(answer->take_local_candidates(), *offer), asio::detached);
          if (auto open = co_await answer->wait_connected(15'000); !open) co_return open.error();
          // The peer's identity with a fingerprint that is not the channel's.
          auto controlled = rtc::make_rtc_stream(*answer, ex);
          zqh::SignedIdentity identity;
          identity.set_device_id("123456789");
          identity.set_public_key(zqh_common::make_box_key_pair().public_key);
          identity.set_webrtc_fingerprint("sha-256 00:11:22");
          zqh::Message first;
          first.mutable_signed_id()->set_id(
              zqh_common::sign_identity(identity, zqh_common::make_sign_key_pair().secret_key));
          if (auto sent = co_await controlled->send(first); !sent) co_return sent.error();
          LegStream won{rtc::make_rtc_stream(*offer, ex), nullptr, "WebRTC", true};
          auto secured = co_await secure_with_relay_fallback(std::move(won), *session, relay, "");
          answer->close();
          co_return secured;
        }());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    // The direct state is the WebRTC leg's, or the relay's once that was reached.
    EXPECT_EQ(direct_of(*session), c.direct);
    // The WebRTC stream was closed, not left open beside the relay.
    ASSERT_TRUE(offered);
    for (int i = 0; i < 100 && offered->state().kind != rtc::RtcSessionState::Kind::Closed; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(offered->state().kind, rtc::RtcSessionState::Kind::Closed);
  }
  rtc::set_ice_local_addresses_for_test(std::nullopt);
}

TEST(RecordDirectFailures, StoredAndKeptInTheSession) {
  testkit::TempConfigHome home;
  namespace cfg = zqh_common::config;
  struct Case {
    int32_t stored;
    bool direct, force_relay;
    int32_t after;
  } cases[] = {
      {1, true, false, 0}, {3, true, false, 0}, {0, false, false, 1},
      {1, false, false, 1}, {0, true, false, 0}, {0, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << (c.direct ? " direct" : " relayed") << (c.force_relay ? " relay-only" : ""));
    auto profile = cfg::PeerProfile::load("555666777");
    profile.direct_failures = c.stored;
    profile.options["note"] = "kept";
    cfg::PeerProfile::store(profile, "555666777");
    auto session = make_session("555666777", c.force_relay);
    record_direct_failures(*session, c.direct);
    const auto stored = cfg::PeerProfile::load("555666777");
    EXPECT_EQ(stored.direct_failures, c.after);
    EXPECT_EQ(stored.options.at("note"), "kept");
    EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.profile.direct_failures; }), c.after);
  }
}

TEST(ConnectReliableUdp, PunchedSocketsCarryAStream) {
  asio::io_context io;
  auto open = [&io] {
    auto s = std::make_shared<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return s;
  };
  auto ours = open();
  auto theirs = open();
  ours->connect(theirs->local_endpoint());
  theirs->connect(ours->local_endpoint());
  // The peer's side: confirm with data, then accept.
  auto accepted = asio::co_spawn(
      io,
      [theirs]() -> zqh_common::Task<bool> {
        auto first = co_await common::confirm_udp_punch(theirs, true);
        if (!first) co_return false;
        auto kcp = co_await kcp_stream::KcpStream::accept(theirs, std::move(*first), 5'000);
        if (!kcp) co_return false;
        auto stream = (*kcp)->take_packet_stream();
        auto frame = co_await stream->next();
        if (!frame || !*frame) co_return false;
        auto sent = co_await stream->send_bytes(**frame);
        co_await zqh_common::sleep_for(std::chrono::milliseconds(300));
        co_return static_cast<bool>(sent);
      },
      asio::use_future);
  auto leg = testing::run_task(io, [ours]() -> zqh_common::Task<LegResult> {
    auto leg = co_await connect_reliable_udp(ours, 5'000, "UDP");
    if (!leg) co_return leg;
    const uint8_t hello[] = {'h', 'i'};
    auto sent = co_await leg->stream->send_bytes(hello);
    if (!sent) co_return sent.error();
    auto echo = co_await leg->stream->next();
    if (!echo || !*echo || (*echo)->size() != 2) co_return zqh_common::Error::other("no echo");
    co_return leg;
  }());
  ASSERT_TRUE(leg) << leg.error().message;
  EXPECT_EQ(leg->name, "UDP");
  EXPECT_TRUE(leg->direct);
  EXPECT_TRUE(leg->reliable_udp);
  io.run_for(500ms);
  ASSERT_EQ(accepted.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(accepted.get());
}

TEST(ConnectReliableUdp, SilentPeerFailsTheProbe) {
  asio::io_context io;
  auto ours = std::make_shared<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ours->connect(silent.local_endpoint());
  auto leg = testing::run_task(io, connect_reliable_udp(ours, 1'000, "IPv6"));
  ASSERT_FALSE(leg);
  EXPECT_TRUE(leg.error().message.starts_with("UDP punch is timed out")) << leg.error().message;
}

}  // namespace
}  // namespace vantor::client
