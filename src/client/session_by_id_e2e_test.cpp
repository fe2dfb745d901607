// test-label: client
// test-resource: pulseaudio
// Whole sessions by device ID: a controlled side in this process registers with a test
// rendezvous server on 127.0.0.1 through its mediator, and a controlling session asks for it
// by ID and logs in over each way the server and the options allow: a TCP punch, reliable
// UDP, IPv6 punching (on ::1), a WebRTC data channel (both sides gather on 127.0.0.1 only), a
// forced relay and the answer of a peer on the same network.
// The server's signature on the peer key decides whether the identity is verified; the health
// check lives as long as the session.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "libs/zqh_common/src/webrtc/endpoint.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/common/public_ipv6.h"
#include "src/common/utils.h"
#include "src/rendezvous_mediator/mediator.h"
#include "src/rendezvous_mediator/webrtc_answer.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/coturn.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fstream>
#include <memory>
#include <sstream>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
namespace cfg = zqh_common::config;
using testkit::TestRendezvousServer;
using Event = TestRendezvousServer::Event;

constexpr const char* kPassword = "Correct-Horse-7";
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;
constexpr uint32_t kColour = 0x2050a0;

bool near(uint32_t got, uint32_t want) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 24) return false;
  }
  return true;
}

// Whether a TCP connection from local port `port` is established (IPv4, /proc/net/tcp).
bool established_from(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "01") return true;
  }
  return false;
}

class SessionById : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new testkit::XvfbServer(kWidth, kHeight);
    ASSERT_TRUE(xvfb->running());
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }

  void SetUp() override {
    zqh_common::webrtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
    rendezvous_mediator::STOP_MEDIATORS = false;
    display.emplace(xvfb->name());
    ASSERT_TRUE(cfg::Config::set_permanent_password(kPassword));
    painter.emplace(xvfb->name());
    ASSERT_TRUE(painter->ok());
    painter->fill(0, 0, kWidth, kHeight, kColour);
  }
  void TearDown() override {
    if (session) session->close();
    session.reset();
    rendezvous_mediator::STOP_MEDIATORS = true;
    std::this_thread::sleep_for(1500ms);
    // A WebRTC answer whose channel never opened waits out its 18 s on the controlled side's
    // runtime: that runtime must outlive it.
    for (int i = 0; i < 400 && rendezvous_mediator::webrtc_answerers_in_flight() > 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    server.reset();
    rv.reset();
    zqh_common::webrtc::set_ice_local_addresses_for_test(std::nullopt);
  }

  // The rendezvous server, then the controlled side registered with it.
  void start(TestRendezvousServer::LocalAddrRule rule, TestRendezvousServer::Hook hook = {}) {
    TestRendezvousServer::Options options;
    options.mode = TestRendezvousServer::Mode::Rendezvous;
    options.local_addr_rule = rule;
    options.feedback = 1;
    rv = std::make_unique<TestRendezvousServer>(options);
    if (hook) rv->set_hook(std::move(hook));
    cfg::Config::set_option("custom-rendezvous-server", rv->address());
    cfg::Config::set_option("key", rv->key_base64());
    cfg::LocalConfig::set_option("access_token", "account-token");
    id = cfg::Config::get_id();
    server.emplace();
    boost::asio::co_spawn(server->io, rendezvous_mediator::run_mediator(rv->address(), server->record),
                          boost::asio::detached);
    for (int i = 0; i < 200 && rv->signed_pk(id).empty(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(rv->signed_pk(id).empty()) << "the controlled side did not register";
  }

  std::shared_ptr<Session> connect(const std::string& peer_id, bool accept_insecure = false) {
    SessionConfig config;
    config.peer_id = peer_id;
    config.password = kPassword;
    config.sink = sink;
    auto s = Session::create(std::move(config));
    if (accept_insecure) sink->accept_insecure(s);
    s->start();
    return s;
  }

  bool wait_picture(std::chrono::milliseconds timeout = 20s) {
    return sink->wait_for(timeout, [](const HeadlessSink& s) {
      auto p = s.picture(0);
      if (!p || p->image.width <= 20 || p->image.height <= 20) return false;
      const uint8_t* px = p->image.data.data() + 20 * p->image.stride() + 20 * 4;
      return near((uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0], kColour);  // B,G,R,A
    });
  }

  // The fingerprint the user is shown for the peer's key that the server vouched for.
  std::string vouched_fingerprint() const {
    auto key = zqh_common::peer_signing_key(zqh_common::decode_server_key(rv->key_base64()), rv->signed_pk(id), id).key;
    if (!key) return "no key";
    return common::format_fingerprint(std::span(reinterpret_cast<const uint8_t*>(key->data()), key->size()));
  }

  std::optional<HeadlessSink::MsgBox> box_with(const std::string& text, std::chrono::milliseconds timeout) {
    std::optional<HeadlessSink::MsgBox> found;
    sink->wait_for(timeout, [&](const HeadlessSink& s) {
      for (auto& b : s.boxes()) {
        if (b.text.find(text) != std::string::npos) found = b;
      }
      return found.has_value();
    });
    return found;
  }

  static testkit::XvfbServer* xvfb;
  testkit::TempConfigHome home;
  std::optional<testkit::DisplayEnv> display;
  std::optional<testkit::XPainter> painter;
  std::unique_ptr<TestRendezvousServer> rv;
  std::optional<testkit::LocalServer> server;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
  std::string id;
};
testkit::XvfbServer* SessionById::xvfb = nullptr;

struct LegCase {
  const char* name;
  std::map<std::string, std::string> options;  // local options of the controlling side
  const char* suffix;
  // SameAddress: both sides are on 127.0.0.1, so the server asks the peer for its local address
  // (FetchLocalAddr) instead of having it punch (PunchHole).
  TestRendezvousServer::LocalAddrRule rule;
  const char* leg;
  bool direct;
  // Both sides take ::1 for this machine's public IPv6 address (loopback has no global one).
  bool ipv6_on_loopback = false;
};

class SessionByIdLeg : public SessionById, public ::testing::WithParamInterface<LegCase> {};

TEST_P(SessionByIdLeg, LogsInAndDecodesOverTheLegItReports) {
  const auto& c = GetParam();
  for (const auto& [key, value] : c.options) cfg::LocalConfig::set_option(key, value);
  // Kept for the rest of the program: a later probe that finds nothing does not clear it.
  if (c.ipv6_on_loopback) common::record_public_ipv6(boost::asio::ip::make_address_v6("::1"));
  start(c.rule);
  session = connect(id + c.suffix);
  auto ready = sink->wait_event("connection_ready", 30s);
  ASSERT_TRUE(ready) << "no connection; boxes: " << (sink->boxes().empty() ? "" : sink->boxes().back().text);
  EXPECT_EQ(ready->fields["stream_type"], c.leg);
  EXPECT_EQ(ready->fields["direct"], c.direct ? "true" : "false");
  EXPECT_EQ(ready->fields["secure"], "true");
  auto fingerprint = sink->wait_event("fingerprint", 10s);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->fields["fingerprint"], vouched_fingerprint());
  EXPECT_EQ(fingerprint->fields["fingerprint"].get<std::string>().size(), 79u);  // 32 bytes in groups of four digits
  EXPECT_TRUE(wait_picture());
  // The server vouched for the peer's key: nothing to ask the user.
  EXPECT_FALSE(sink->wait_box("insecure-connection-nocancel-hasclose", 0ms));
  EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.direct; }),
            c.direct ? DirectState::Direct : DirectState::Relayed);
  const bool asked_local = rv->wait_for([](const Event& e) { return !e.received && e.message.has_fetch_local_addr(); },
                                        0ms)
                               .has_value();
  EXPECT_EQ(asked_local, c.rule == TestRendezvousServer::LocalAddrRule::SameAddress);
}

const LegCase kLegCases[] = {
    {"TcpPunch", {}, "", TestRendezvousServer::LocalAddrRule::Never, "TCP", true},
    {"ReliableUdp",
     {{"enable-udp-punch", "Y"}, {"enable-tcp-punch", "N"}},
     "",
     TestRendezvousServer::LocalAddrRule::Never,
     "UDP",
     true},
    {"WebRtc",
     {{"enable-webrtc", "Y"}, {"enable-tcp-punch", "N"}},
     "",
     TestRendezvousServer::LocalAddrRule::Never,
     "WebRTC",
     true},
    {"ForcedRelay", {}, "/r", TestRendezvousServer::LocalAddrRule::Never, "Relay", false},
    {"LocalAddress", {}, "", TestRendezvousServer::LocalAddrRule::SameAddress, "TCP", true},
    {"Ipv6Punch",
     {{"enable-ipv6-punch", "Y"}, {"enable-tcp-punch", "N"}},
     "",
     TestRendezvousServer::LocalAddrRule::Never,
     "IPv6",
     true,
     true},
};
INSTANTIATE_TEST_SUITE_P(Legs, SessionByIdLeg, ::testing::ValuesIn(kLegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer key in the server's punch answer, changed by `change`.
TestRendezvousServer::Hook change_pk(std::function<void(std::string&)> change) {
  return [change](const Event& e) {
    TestRendezvousServer::Verdict v;
    if (!e.received && e.message.has_punch_hole_response()) {
      auto m = e.message;
      change(*m.mutable_punch_hole_response()->mutable_pk());
      v.replace = m;
    }
    return v;
  };
}

TEST_F(SessionById, BadSignatureOnThePeerKeyEndsTheSession) {
  start(TestRendezvousServer::LocalAddrRule::Never, change_pk([](std::string& pk) {
          if (!pk.empty()) pk[0] = static_cast<char>(pk[0] ^ 0x55);
        }));
  session = connect(id);
  auto box = box_with("Handshake failed: invalid public key from rendezvous server", 30s);
  ASSERT_TRUE(box);
  EXPECT_FALSE(sink->wait_event("connection_ready", 0ms));
}

TEST_F(SessionById, UnsignedPeerIsShownAsInsecureAndGoesOnWhenAccepted) {
  start(TestRendezvousServer::LocalAddrRule::Never, change_pk([](std::string& pk) { pk.clear(); }));
  session = connect(id, true);
  EXPECT_TRUE(sink->wait_box("insecure-connection-nocancel-hasclose", 30s));
  auto ready = sink->wait_event("connection_ready", 1s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->fields["stream_type"], "TCP");
  EXPECT_EQ(ready->fields["secure"], "false");
  auto fingerprint = sink->wait_event("fingerprint", 10s);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->fields["fingerprint"], "");  // no key the server vouched for
  EXPECT_TRUE(wait_picture());
}

// The WebRTC leg's signalling as the server saw it: the offer in the request, the answer in
// the reply, and candidates from both sides, each of ours sent twice.
TEST_F(SessionById, WebRtcSignallingGoesThroughTheServer) {
  cfg::LocalConfig::set_option("enable-webrtc", "Y");
  cfg::LocalConfig::set_option("enable-tcp-punch", "N");
  start(TestRendezvousServer::LocalAddrRule::Never);
  session = connect(id);
  auto ready = sink->wait_event("connection_ready", 30s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->fields["stream_type"], "WebRTC");
  auto request = rv->wait_for([](const Event& e) { return e.received && e.message.has_punch_hole_request(); }, 0ms);
  ASSERT_TRUE(request);
  const auto& offer = request->message.punch_hole_request().webrtc_sdp_offer();
  EXPECT_TRUE(offer.starts_with("webrtc://")) << offer;
  auto answer = rv->wait_for(
      [](const Event& e) {
        return !e.received && e.message.has_punch_hole_response() &&
               e.message.punch_hole_response().webrtc_sdp_answer().starts_with("webrtc://");
      },
      0ms);
  EXPECT_TRUE(answer);
  std::map<std::string, int> ours;
  bool theirs = false;
  for (const auto& e : rv->events()) {
    if (!e.received || !e.message.has_ice_candidate()) continue;
    const auto& ice = e.message.ice_candidate();
    if (ice.id() == id) {
      ++ours[ice.candidate()];
    } else {
      theirs = true;
    }
  }
  EXPECT_TRUE(theirs) << "the controlled side sent no candidate";
  ASSERT_FALSE(ours.empty()) << "we sent no candidate";
  // Each at most twice: the exchange stops once the channel is open, which may come before
  // the re-send.
  for (const auto& [candidate, times] : ours) EXPECT_LE(times, 2) << candidate;
  EXPECT_TRUE(wait_picture());
}

// Candidates never reach the other side: the WebRTC leg gives up and the relay carries the
// session.
TEST_F(SessionById, WebRtcThatCannotConnectFallsBackToTheRelay) {
  cfg::LocalConfig::set_option("enable-webrtc", "Y");
  cfg::LocalConfig::set_option("enable-tcp-punch", "N");
  start(TestRendezvousServer::LocalAddrRule::Never, [](const Event& e) {
    TestRendezvousServer::Verdict v;
    v.drop = e.received && e.message.has_ice_candidate();
    return v;
  });
  session = connect(id);
  auto ready = sink->wait_event("connection_ready", 40s);
  ASSERT_TRUE(ready) << "no connection; boxes: " << (sink->boxes().empty() ? "" : sink->boxes().back().text);
  EXPECT_EQ(ready->fields["stream_type"], "Relay");
  EXPECT_EQ(ready->fields["direct"], "false");
  EXPECT_TRUE(wait_picture());
  EXPECT_TRUE(rv->wait_for([](const Event& e) { return e.dropped && e.message.has_ice_candidate(); }, 0ms));
}

// A forced relay with a TURN server (coturn on 127.0.0.1): the offer and the answer allow relay
// candidates only, and with the relay the peer asked for out of reach the WebRTC leg carries
// the session through TURN, never direct.
TEST_F(SessionById, ForcedRelayWithTurnRunsOverWebRtcThroughTheTurnServer) {
  auto turnserver = testkit::find_program("turnserver");
  if (!turnserver) VANTOR_SKIP_UNLESS_CI("no turnserver (coturn)");
  auto turn = testkit::start_coturn(*turnserver, "127.0.0.1",
                                    {"--relay-ip", "127.0.0.1", "--lt-cred-mech", "--user", "vantor:turn-secret",
                                     "--realm", "vantor.test", "--allow-loopback-peers"});
  ASSERT_TRUE(turn) << "coturn did not listen";
  cfg::Config::set_option("ice-servers", "turn://vantor:turn-secret@127.0.0.1:" + turn->port);
  cfg::LocalConfig::set_option("enable-webrtc", "Y");
  start(TestRendezvousServer::LocalAddrRule::Never, [](const Event& e) {
    TestRendezvousServer::Verdict v;
    if (!e.received && e.message.has_relay_response()) {
      auto m = e.message;
      m.mutable_relay_response()->set_relay_server("127.0.0.1:1");
      v.replace = m;
    }
    return v;
  });
  session = connect(id + "/r");
  auto ready = sink->wait_event("connection_ready", 40s);
  ASSERT_TRUE(ready) << "no connection; boxes: " << (sink->boxes().empty() ? "" : sink->boxes().back().text);
  EXPECT_EQ(ready->fields["stream_type"], "WebRTC");
  EXPECT_EQ(ready->fields["direct"], "false");
  EXPECT_TRUE(wait_picture());
  auto request = rv->wait_for([](const Event& e) { return e.received && e.message.has_punch_hole_request(); }, 0ms);
  ASSERT_TRUE(request);
  const auto& offer = request->message.punch_hole_request().webrtc_sdp_offer();
  ASSERT_FALSE(offer.empty());
  EXPECT_FALSE(zqh_common::webrtc::endpoint_allows_all_candidates(offer));
}

TEST_F(SessionById, HealthCheckLivesAsLongAsTheSession) {
  start(TestRendezvousServer::LocalAddrRule::Never);
  session = connect(id);
  ASSERT_TRUE(sink->wait_event("connection_ready", 30s));
  auto check = rv->wait_for([](const Event& e) { return e.received && e.message.has_hc(); }, 10s);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->message.hc().token(), "account-token");
  EXPECT_TRUE(established_from(check->peer.port()));
  session->close();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !established_from(check->peer.port());
    if (!closed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed) << "the health check outlived the session";
}

}  // namespace
}  // namespace vantor::client
