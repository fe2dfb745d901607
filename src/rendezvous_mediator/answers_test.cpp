// test-label: rendezvous
//
// Every way an answer opens, from the request a rendezvous server relays to a test peer's login
// over what the answer produced. The handlers run on the controlled side's runtime; the test
// rendezvous server (on a thread of its own) records what they report.
#include "src/rendezvous_mediator/answers.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/common/public_ipv6.h"
#include "src/common/punch_confirm.h"
#include "src/kcp_stream.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/proxies.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <gtest/gtest.h>

namespace vantor::rendezvous_mediator {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;
using asio::ip::udp;
using testkit::TestRendezvousServer;
using vantor::testing::ServerTestPeer;
using Event = TestRendezvousServer::Event;
using Transport = TestRendezvousServer::Transport;
using namespace std::chrono_literals;

TestRendezvousServer::Options rendezvous_options() {
  TestRendezvousServer::Options options;
  options.mode = TestRendezvousServer::Mode::Rendezvous;
  return options;
}

SocketAddr v4(uint16_t port) { return SocketAddr(asio::ip::address_v4::loopback(), port); }

// Logins over a stream that reaches the controlled side, one per password (the temporary
// password when none is given); the answers, "logged in" for a login that passed.
Task<std::vector<std::string>> logins_over(std::unique_ptr<zqh_common::PacketStream> stream,
                                           std::vector<std::string> passwords) {
  auto peer = co_await ServerTestPeer::over(std::move(stream), tcp::endpoint(asio::ip::address_v4::loopback(), 1));
  if (!peer) co_return std::vector<std::string>(1, "no challenge: " + peer.error().message);
  std::vector<std::string> answers;
  for (const auto& password : passwords) {
    co_await (*peer)->send_login((*peer)->login_request(password));
    auto response = co_await (*peer)->next_login_response();
    if (!response) {
      answers.push_back("no login response: " + response.error().message);
      break;
    }
    answers.push_back(response->error().empty() ? "logged in" : response->error());
  }
  co_return answers;
}

Task<std::string> login_over(std::unique_ptr<zqh_common::PacketStream> stream) {
  std::vector<std::string> passwords(1, cfg::get_temporary_password());
  auto answers = co_await logins_over(std::move(stream), std::move(passwords));
  co_return answers.front();
}

// Opens the relay's side of the requester: the first frame names the uuid.
Task<zqh_common::Result<std::unique_ptr<zqh_common::PacketStream>>> join_relay(const std::string& relay,
                                                                               const std::string& uuid) {
  auto stream = co_await zqh_common::PacketStream::connect(relay, std::nullopt, 5000);
  if (!stream) co_return stream;
  zqh::RendezvousMessage hello;
  hello.mutable_request_relay()->set_uuid(uuid);
  if (auto sent = co_await (*stream)->send(hello); !sent) co_return sent.error();
  co_return stream;
}

// The answer reports the port before it listens there, as the requester learns it at the same
// time: a requester keeps dialling for a moment.
Task<zqh_common::Result<std::unique_ptr<zqh_common::PacketStream>>> dial_reported(uint16_t port) {
  auto stream = co_await zqh_common::PacketStream::connect("127.0.0.1:" + std::to_string(port), std::nullopt, 5000);
  for (int i = 0; i < 100 && !stream; ++i) {
    co_await zqh_common::sleep_for(20ms);
    stream = co_await zqh_common::PacketStream::connect("127.0.0.1:" + std::to_string(port), std::nullopt, 5000);
  }
  co_return stream;
}

class Answers : public vantor::testing::ControlledSide {
 public:
  void SetUp() override {
    ControlledSide::SetUp();
    cfg::Config::set_option("key", rv.key_base64());
    forget_offered_relays();
  }

  Mediator mediator() const {
    Mediator m;
    m.server_target = tcp::endpoint(asio::ip::address_v4::loopback(), 1);
    m.server_address = rv.address();
    m.host_label = "127.0.0.1:" + std::to_string(rv.tcp_port());
    return m;
  }
  void spawn(Task<void> task) { asio::co_spawn(asio::make_strand(io), std::move(task), asio::detached); }

  // The first report of `kind` for the requester `socket_addr` that reached the server.
  std::optional<Event> report(std::function<bool(const zqh::RendezvousMessage&)> kind, const std::string& socket_addr,
                              std::chrono::milliseconds wait = 10s) {
    return rv.wait_for(
        [&](const Event& e) { return e.received && kind(e.message) && requester_of(e.message) == socket_addr; }, wait);
  }
  static std::string requester_of(const zqh::RendezvousMessage& m) {
    if (m.has_punch_hole_sent()) return m.punch_hole_sent().socket_addr();
    // Re-encoded by the answer: compared by the address it holds.
    if (m.has_local_addr()) return zqh_common::encode_socket_addr(zqh_common::decode_socket_addr(m.local_addr().socket_addr()), 0);
    if (m.has_relay_response()) return m.relay_response().socket_addr();
    return {};
  }
  static bool punch_hole_sent(const zqh::RendezvousMessage& m) { return m.has_punch_hole_sent(); }
  size_t count(std::function<bool(const Event&)> match) {
    auto all = rv.events();
    return std::count_if(all.begin(), all.end(), match);
  }

  // The controlling side of the reliable-UDP way: confirm the punch toward `controlled`, open
  // the connection and log in over it.
  std::string login_over_kcp(std::shared_ptr<udp::socket> socket, udp::endpoint controlled) {
    return run([&]() -> Task<std::string> {
      socket->connect(controlled);
      auto confirmed = co_await common::confirm_udp_punch(socket, false);
      if (!confirmed) co_return "punch: " + confirmed.error().message;
      auto kcp = co_await kcp_stream::KcpStream::connect(socket, 10'000);
      if (!kcp) co_return "kcp: " + kcp.error().message;
      auto result = co_await login_over((*kcp)->take_packet_stream());
      (*kcp)->stop();
      co_return result;
    }());
  }

  TestRendezvousServer rv{rendezvous_options()};
};

TEST_F(Answers, TcpRouteAcceptsThePeerOnTheReportedPort) {
  // Nothing listens at the requester's address: the punches fail, the listener serves the peer.
  auto requester = zqh_common::encode_socket_addr(v4(9));
  zqh::PunchHole request;
  request.set_socket_addr(requester);
  spawn(handle_punch_hole(request, mediator(), server));
  auto sent = report(punch_hole_sent, requester);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->transport, Transport::Tcp);
  const auto& m = sent->message.punch_hole_sent();
  EXPECT_EQ(m.socket_addr(), requester) << "the request's bytes, not a re-encoding";
  EXPECT_EQ(m.id(), cfg::Config::get_id());
  EXPECT_EQ(m.version(), "1.5.3");
  EXPECT_EQ(m.upnp_port(), 0);
  EXPECT_EQ(m.nat_type(), zqh::UNKNOWN_NAT);
  EXPECT_EQ(m.relay_server(), rv.relay_address());
  auto result = run([&]() -> Task<std::string> {
    auto stream = co_await dial_reported(sent->peer.port());
    if (!stream) co_return stream.error().message;
    co_return co_await login_over(std::move(*stream));
  }());
  EXPECT_EQ(result, "logged in");
}

TEST_F(Answers, TcpRoutePunchReachesAListeningRequester) {
  tcp::acceptor requester_listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto requester = zqh_common::encode_socket_addr(v4(requester_listener.local_endpoint().port()));
  zqh::PunchHole request;
  request.set_socket_addr(requester);
  spawn(handle_punch_hole(request, mediator(), server));
  auto result = run([&]() -> Task<std::string> {
    // The first punch only opens the mapping and is closed at once; a later one is served.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto socket = co_await requester_listener.async_accept(asio::use_awaitable);
      auto local = socket.local_endpoint();
      auto stream = std::make_unique<zqh_common::PacketStream>(
          std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), local);
      auto login = co_await login_over(std::move(stream));
      if (login.rfind("no challenge", 0) != 0) co_return login;
    }
    co_return std::string("no punch was served");
  }());
  EXPECT_EQ(result, "logged in");
}

TEST_F(Answers, UdpRouteReportsThreeTimesAndServesReliableUdp) {
  auto socket = std::make_shared<udp::socket>(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto requester = zqh_common::encode_socket_addr(v4(10));
  zqh::PunchHole request;
  request.set_socket_addr(requester);
  request.set_udp_port(socket->local_endpoint().port());
  spawn(handle_punch_hole(request, mediator(), server));
  auto sent = report(punch_hole_sent, requester);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->transport, Transport::Udp);
  auto reports = [&] {
    return count([&](const Event& e) {
      return e.received && e.message.has_punch_hole_sent() && e.message.punch_hole_sent().socket_addr() == requester;
    });
  };
  // The copies follow within 30 ms each.
  for (int i = 0; i < 100 && reports() < 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reports(), 3u);
  EXPECT_EQ(login_over_kcp(socket, udp::endpoint(asio::ip::address_v4::loopback(), sent->peer.port())), "logged in");
}

TEST_F(Answers, UdpRouteWithoutAFreeSlotReportsOnceAndListensNot) {
  std::vector<PunchSlot> held;
  while (auto slot = PunchSlot::take(PunchPool::Udp)) held.push_back(std::move(*slot));
  auto requester = zqh_common::encode_socket_addr(v4(11));
  zqh::PunchHole request;
  request.set_socket_addr(requester);
  request.set_udp_port(9);
  spawn(handle_punch_hole(request, mediator(), server));
  ASSERT_TRUE(report(punch_hole_sent, requester));
  std::this_thread::sleep_for(300ms);  // the copies would follow within 30 ms each
  EXPECT_EQ(count([&](const Event& e) {
              return e.received && e.message.has_punch_hole_sent() && e.message.punch_hole_sent().socket_addr() == requester;
            }),
            1u);
  EXPECT_EQ(punches_in_flight(PunchPool::Udp), kPunchesInFlightLimit) << "the declined way took no slot";
}

TEST_F(Answers, Ipv6PunchListensOnTheRecordedAddress) {
  // The probe runs at most once a minute: run it now so that the address set here stays.
  run(common::get_public_ipv6());
  common::record_public_ipv6(asio::ip::address_v6::loopback());
  auto socket = std::make_shared<udp::socket>(io, udp::endpoint(asio::ip::address_v6::loopback(), 0));
  auto requester = zqh_common::encode_socket_addr(v4(12));
  zqh::PunchHole request;
  request.set_socket_addr(requester);
  request.set_socket_addr_v6(zqh_common::encode_socket_addr(SocketAddr(asio::ip::address_v6::loopback(), socket->local_endpoint().port())));
  spawn(handle_punch_hole(request, mediator(), server));
  auto sent = report(punch_hole_sent, requester);
  ASSERT_TRUE(sent);
  auto ours = zqh_common::decode_socket_addr(sent->message.punch_hole_sent().socket_addr_v6());
  ASSERT_EQ(ours.address(), asio::ip::address_v6::loopback());
  ASSERT_NE(ours.port(), 0);
  EXPECT_EQ(login_over_kcp(socket, ours), "logged in");
}

TEST_F(Answers, LocalAddressAnswerListensOnThePortItNames) {
  zqh::FetchLocalAddr request;
  request.set_socket_addr(zqh_common::encode_socket_addr(v4(13)));
  spawn(handle_intranet(request, server, mediator()));
  auto sent = report([](const auto& m) { return m.has_local_addr(); }, zqh_common::encode_socket_addr(v4(13), 0));
  ASSERT_TRUE(sent);
  auto told = zqh_common::decode_socket_addr(sent->message.local_addr().local_addr());
  EXPECT_EQ(told.port(), sent->peer.port()) << "the port of the connection the answer came from";
  EXPECT_EQ(sent->message.local_addr().id(), cfg::Config::get_id());
  EXPECT_EQ(sent->message.local_addr().version(), "1.5.3");
  auto result = run([&]() -> Task<std::string> {
    auto stream = co_await dial_reported(told.port());
    if (!stream) co_return stream.error().message;
    co_return co_await login_over(std::move(*stream));
  }());
  EXPECT_EQ(result, "logged in");
}

// The requester learns our IPv6 punch address from the answer, as from a PunchHoleSent; its
// own address sent back would have it punch toward itself while our listener waits unknown.
TEST_F(Answers, LocalAddressAnswerNamesOurIpv6PunchAddress) {
  run(common::get_public_ipv6());
  common::record_public_ipv6(asio::ip::address_v6::loopback());
  auto socket = std::make_shared<udp::socket>(io, udp::endpoint(asio::ip::address_v6::loopback(), 0));
  const uint16_t requester_port = socket->local_endpoint().port();
  zqh::FetchLocalAddr request;
  request.set_socket_addr(zqh_common::encode_socket_addr(v4(21)));
  request.set_socket_addr_v6(zqh_common::encode_socket_addr(SocketAddr(asio::ip::address_v6::loopback(), requester_port)));
  spawn(handle_intranet(request, server, mediator()));
  auto sent = report([](const auto& m) { return m.has_local_addr(); }, zqh_common::encode_socket_addr(v4(21), 0));
  ASSERT_TRUE(sent);
  auto ours = zqh_common::decode_socket_addr(sent->message.local_addr().socket_addr_v6());
  ASSERT_EQ(ours.address(), asio::ip::address_v6::loopback());
  ASSERT_NE(ours.port(), 0);
  ASSERT_NE(ours.port(), requester_port) << "the requester's own IPv6 address came back";
  EXPECT_EQ(login_over_kcp(socket, ours), "logged in");
}

TEST_F(Answers, RelayedLoginIsJudgedByTheRequestersAddress) {
  // The requester is 127.0.0.2; the relay reaches us from 127.0.0.1.
  struct Case {
    std::string whitelist;
    bool logs_in;
  };
  int n = 0;
  for (const auto& c : std::vector<Case>{{"127.0.0.2", true}, {"127.0.0.3", false}}) {
    cfg::Config::set_option("whitelist", c.whitelist);
    const std::string uuid = "relay-case-" + std::to_string(n);
    auto requester = zqh_common::encode_socket_addr(SocketAddr(asio::ip::make_address("127.0.0.2"), 5000 + n++));
    zqh::RequestRelay request;
    request.set_uuid(uuid);
    request.set_relay_server(rv.relay_address());
    request.set_socket_addr(requester);
    request.set_secure(true);
    spawn(handle_request_relay(request, server, mediator()));
    auto answered = report([](const auto& m) { return m.has_relay_response(); }, requester);
    ASSERT_TRUE(answered) << c.whitelist;
    EXPECT_TRUE(answered->message.relay_response().uuid().empty()) << "not announced by us";
    EXPECT_TRUE(answered->message.relay_response().id().empty());
    EXPECT_EQ(answered->message.relay_response().version(), "1.5.3");
    auto result = run([&]() -> Task<std::string> {
      auto stream = co_await zqh_common::PacketStream::connect(rv.relay_address(), std::nullopt, 5000);
      if (!stream) co_return stream.error().message;
      zqh::RendezvousMessage hello;
      hello.mutable_request_relay()->set_uuid(uuid);
      co_await (*stream)->send(hello);
      co_return co_await login_over(std::move(*stream));
    }());
    EXPECT_EQ(result == "logged in", c.logs_in) << c.whitelist << ": " << result;
  }
  cfg::Config::set_option("whitelist", "");
}

// The relay reaches the controlled side from 127.0.0.1; wrong passwords over it count against
// the requester (127.0.0.2), so the relay's address stays free to log in.
TEST_F(Answers, RelayedWrongPasswordsCountAgainstTheRequesterNotTheRelay) {
  namespace lfc = server::login_failure_check;
  const std::string uuid = "relay-wrong-passwords";
  zqh::RequestRelay request;
  request.set_uuid(uuid);
  request.set_relay_server(rv.relay_address());
  request.set_socket_addr(zqh_common::encode_socket_addr(SocketAddr(asio::ip::make_address("127.0.0.2"), 5100)));
  request.set_secure(true);
  spawn(handle_request_relay(request, server, mediator()));
  ASSERT_TRUE(report([](const auto& m) { return m.has_relay_response(); }, request.socket_addr()));
  auto answers = run([&]() -> Task<std::vector<std::string>> {
    auto stream = co_await join_relay(rv.relay_address(), uuid);
    if (!stream) co_return std::vector<std::string>(1, stream.error().message);
    std::vector<std::string> passwords(2, "wrong");
    co_return co_await logins_over(std::move(*stream), std::move(passwords));
  }());
  EXPECT_EQ(answers, (std::vector<std::string>{"Wrong Password", "Wrong Password"}));
  auto requester = lfc::counter_of(lfc::FailureTable::Password, "127.0.0.2");
  ASSERT_TRUE(requester);
  EXPECT_EQ(requester->total, 2);
  EXPECT_FALSE(lfc::counter_of(lfc::FailureTable::Password, "127.0.0.1")) << "the relay's address was counted";
}

TEST_F(Answers, RouteDecisionTable) {
  // An IPv6 punch would report ::1: a report without it ran none.
  run(common::get_public_ipv6());
  common::record_public_ipv6(asio::ip::address_v6::loopback());
  auto proxy = testkit::start_microsocks();
  const auto v6_requester = zqh_common::encode_socket_addr(SocketAddr(asio::ip::address_v6::loopback(), 9));
  struct Case {
    std::string name;
    std::function<void(zqh::PunchHole&)> edit;
    std::function<void()> setup;
    std::string expected;  // "relay", "udp", "tcp", "secured"; " v6" when our IPv6 address went along
  };
  const std::vector<Case> cases = {
      {"no UDP port, no offer", nullptr, nullptr, "tcp"},
      {"UDP port offered", [](auto& r) { r.set_udp_port(9); }, nullptr, "udp"},
      {"UDP port and an offer", [](auto& r) { r.set_udp_port(9); r.set_webrtc_sdp_offer("webrtc://offer"); }, nullptr, "udp"},
      {"an offer, no UDP port", [](auto& r) { r.set_webrtc_sdp_offer("webrtc://offer"); }, nullptr, "secured"},
      {"forced relay", [](auto& r) { r.set_force_relay(true); r.set_udp_port(9); }, nullptr, "relay"},
      {"requester behind a symmetric NAT", [](auto& r) { r.set_nat_type(zqh::SYMMETRIC); }, nullptr, "relay"},
      {"we are behind a symmetric NAT", nullptr, [] { cfg::Config::set_nat_type(2); }, "relay"},
      {"our NAT asymmetric", nullptr, [] { cfg::Config::set_nat_type(1); }, "tcp asymmetric"},
      {"requester's IPv6 address", [&](auto& r) { r.set_socket_addr_v6(v6_requester); }, nullptr, "tcp v6"},
      {"symmetric NAT, requester's IPv6 address",
       [&](auto& r) { r.set_nat_type(zqh::SYMMETRIC); r.set_socket_addr_v6(v6_requester); }, nullptr, "relay v6"},
      {"WebSocket allowed", [&](auto& r) { r.set_udp_port(9); r.set_socket_addr_v6(v6_requester); },
       [] { cfg::Config::set_option("allow-websocket", "Y"); }, "relay"},
      {"proxy configured", [&](auto& r) { r.set_udp_port(9); r.set_socket_addr_v6(v6_requester); },
       [&] { cfg::Config::set_socks(cfg::Socks5Server{"127.0.0.1:" + std::to_string(proxy.port), "", ""}); }, "relay"},
      {"TCP listening disabled, no UDP port", nullptr,
       [] { cfg::HARD_SETTINGS.set("disable-tcp-listen", "Y"); }, "relay"},
      {"TCP listening disabled, UDP port", [](auto& r) { r.set_udp_port(9); },
       [] { cfg::HARD_SETTINGS.set("disable-tcp-listen", "Y"); }, "udp"},
      // Cut to 16 bits these would name port 9: no UDP socket has them, so none is offered.
      {"UDP port beyond 16 bits", [](auto& r) { r.set_udp_port(65536 + 9); }, nullptr, "tcp"},
      {"TCP listening disabled, UDP port beyond 16 bits", [](auto& r) { r.set_udp_port(65536 + 9); },
       [] { cfg::HARD_SETTINGS.set("disable-tcp-listen", "Y"); }, "relay"},
  };
  uint16_t port = 20000;
  for (const auto& c : cases) {
    if (c.name == "proxy configured" && !proxy) {
      ADD_FAILURE() << proxy.skip_reason;
      continue;
    }
    cfg::Config::set_nat_type(0);
    cfg::Config::set_option("allow-websocket", "");
    cfg::Config::set_socks(std::nullopt);
    cfg::HARD_SETTINGS.clear();
    if (c.setup) c.setup();
    const size_t secured_before = rv.secured_connections();
    auto requester = zqh_common::encode_socket_addr(v4(port++));
    zqh::PunchHole request;
    request.set_socket_addr(requester);
    if (c.edit) c.edit(request);
    spawn(handle_punch_hole(request, mediator(), server));
    auto got = report([](const auto& m) { return m.has_punch_hole_sent() || m.has_relay_response(); }, requester);
    ASSERT_TRUE(got) << c.name;
    std::string kind, own_v6;
    if (got->message.has_relay_response()) {
      const auto& r = got->message.relay_response();
      kind = "relay";
      own_v6 = r.socket_addr_v6();
      EXPECT_FALSE(r.uuid().empty()) << c.name;
      EXPECT_EQ(r.relay_server(), rv.relay_address()) << c.name;
      EXPECT_EQ(r.id(), cfg::Config::get_id()) << c.name;
    } else {
      own_v6 = got->message.punch_hole_sent().socket_addr_v6();
      if (got->transport == Transport::Udp) {
        kind = "udp";
      } else {
        kind = rv.secured_connections() > secured_before ? "secured" : "tcp";
        if (got->message.punch_hole_sent().nat_type() == zqh::ASYMMETRIC) kind += " asymmetric";
      }
    }
    if (!own_v6.empty()) kind += " v6";
    EXPECT_EQ(kind, c.expected) << c.name;
  }
  cfg::Config::set_nat_type(0);
  cfg::Config::set_option("allow-websocket", "");
  cfg::Config::set_socks(std::nullopt);
  cfg::HARD_SETTINGS.clear();
}

TEST_F(Answers, LocalAddressAnswerBeyond32ListensGoesToARelay) {
  testkit::LogCapture log;
  std::vector<PunchSlot> held;
  while (auto slot = PunchSlot::take(PunchPool::Tcp)) held.push_back(std::move(*slot));
  auto requester = zqh_common::encode_socket_addr(v4(14));
  zqh::FetchLocalAddr request;
  request.set_socket_addr(requester);
  spawn(handle_intranet(request, server, mediator()));
  auto answered = report([](const auto& m) { return m.has_relay_response() || m.has_local_addr(); }, requester);
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answered->message.has_relay_response());
  const auto& r = answered->message.relay_response();
  EXPECT_EQ(r.uuid().size(), 36u) << "a fresh UUID";
  EXPECT_EQ(r.relay_server(), rv.relay_address());
  EXPECT_EQ(r.id(), cfg::Config::get_id());
  EXPECT_EQ(log.count("declined a LAN listen: 32 TCP punches already in flight"), 1u);
  EXPECT_EQ(log.count("Failed to handle intranet: no place among the punches in flight, will try relay"), 1u);
  EXPECT_EQ(punches_in_flight(PunchPool::Tcp), kPunchesInFlightLimit);
}

// Requests that reach a running mediator through the test rendezvous server, as a controlling
// peer's would: registered over UDP, or over a TCP stream, the mediator dispatches each to its
// answer, and a test peer logs in over what the answer produced.
class AnswersThroughAMediator : public Answers {
 public:
  void SetUp() override {
    Answers::SetUp();
    STOP_MEDIATORS = false;
    cfg::Config::set_option("custom-rendezvous-server", rv.address());
  }
  void TearDown() override {
    stop_mediator();
    cfg::Config::set_option("disable-udp", "");
    Answers::TearDown();
  }

  // Runs the mediator and waits until the server knows it over the wanted transport with its
  // key confirmed (so that the server's own requests are over).
  void start_mediator(bool over_udp) {
    cfg::Config::set_option("disable-udp", over_udp ? "" : "Y");
    done = asio::co_spawn(io, run_mediator(rv.address(), server), asio::use_future);
    const std::string id = cfg::Config::get_id();
    auto confirmed = rv.wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); }, 20s);
    ASSERT_TRUE(confirmed) << "the mediator never registered its key";
    EXPECT_EQ(confirmed->transport == Transport::Udp, over_udp);
    auto peer = rv.peer(id);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->stream, !over_udp);
  }
  void stop_mediator() {
    if (!done.valid()) return;
    STOP_MEDIATORS = true;
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the mediator did not stop at its tick";
    EXPECT_TRUE(done.get());
    STOP_MEDIATORS = false;
  }
  // Sends a request of `kind` for the requester at 127.0.0.1:`port` to the mediator, and logs
  // in over what its answer reported.
  std::string request_and_log_in(const std::string& kind, uint16_t port) {
    const std::string id = cfg::Config::get_id();
    const auto requester = zqh_common::encode_socket_addr(v4(port));
    zqh::RendezvousMessage m;
    if (kind == "punch") {
      m.mutable_punch_hole()->set_socket_addr(requester);
    } else if (kind == "local") {
      m.mutable_fetch_local_addr()->set_socket_addr(requester);
    } else {
      m.mutable_request_relay()->set_socket_addr(requester);
      m.mutable_request_relay()->set_uuid("dispatched-" + std::to_string(port));
      m.mutable_request_relay()->set_relay_server(rv.relay_address());
      m.mutable_request_relay()->set_secure(true);
    }
    if (!rv.inject(id, m)) return "the server knows no registration of " + id;
    if (kind == "punch") {
      auto sent = report(punch_hole_sent, requester, 20s);
      if (!sent) return "no PunchHoleSent";
      return run([&]() -> Task<std::string> {
        auto stream = co_await dial_reported(sent->peer.port());
        if (!stream) co_return stream.error().message;
        co_return co_await login_over(std::move(*stream));
      }());
    }
    if (kind == "local") {
      auto sent = report([](const auto& r) { return r.has_local_addr(); }, zqh_common::encode_socket_addr(v4(port), 0), 20s);
      if (!sent) return "no LocalAddr";
      const auto told = zqh_common::decode_socket_addr(sent->message.local_addr().local_addr());
      return run([&]() -> Task<std::string> {
        auto stream = co_await dial_reported(told.port());
        if (!stream) co_return stream.error().message;
        co_return co_await login_over(std::move(*stream));
      }());
    }
    if (!report([](const auto& r) { return r.has_relay_response(); }, requester, 20s)) return "no RelayResponse";
    return run([&]() -> Task<std::string> {
      auto stream = co_await join_relay(rv.relay_address(), m.request_relay().uuid());
      if (!stream) co_return stream.error().message;
      co_return co_await login_over(std::move(*stream));
    }());
  }

  std::future<zqh_common::Result<void>> done;
};

TEST_F(AnswersThroughAMediator, RequestsOverTheRegistrationReachTheirAnswers) {
  struct Case {
    bool over_udp;
    std::vector<std::string> kinds;
  };
  // Nothing listens on these ports of the requester: the punches toward it fail.
  uint16_t port = 601;
  for (const auto& c : {Case{true, {"punch", "local", "relay"}}, Case{false, {"punch", "relay"}}}) {
    SCOPED_TRACE(c.over_udp ? "registered over UDP" : "registered over TCP");
    rv.clear_events();
    start_mediator(c.over_udp);
    for (const auto& kind : c.kinds) EXPECT_EQ(request_and_log_in(kind, port++), "logged in") << kind;
    stop_mediator();
  }
}

// A local-address request is answered with the address only where a LAN listen can work: not
// over WebSocket, not with TCP listening disabled, not when the server is reached over IPv6.
TEST_F(Answers, LocalAddressRequestGoesToARelayWhereNoListenCanWork) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool server_over_ipv6;
    const char* answer;  // "local" or "relay"
  };
  const std::vector<Case> cases = {
      {"nothing in the way", nullptr, false, "local"},
      {"WebSocket allowed", [] { cfg::Config::set_option("allow-websocket", "Y"); }, false, "relay"},
      {"TCP listening disabled", [] { cfg::HARD_SETTINGS.set("disable-tcp-listen", "Y"); }, false, "relay"},
      {"server reached over IPv6", nullptr, true, "relay"},
  };
  uint16_t port = 15;
  for (const auto& c : cases) {
    cfg::Config::set_option("allow-websocket", "");
    cfg::HARD_SETTINGS.clear();
    if (c.setup) c.setup();
    Mediator m = mediator();
    if (c.server_over_ipv6) m.server_target = tcp::endpoint(asio::ip::address_v6::loopback(), 1);
    const auto requester = zqh_common::encode_socket_addr(v4(port++));
    zqh::FetchLocalAddr request;
    request.set_socket_addr(requester);
    spawn(handle_intranet(request, server, m));
    auto answered = rv.wait_for(
        [&](const Event& e) {
          return e.received && (e.message.has_local_addr() || e.message.has_relay_response()) &&
                 zqh_common::decode_socket_addr(e.message.has_local_addr() ? e.message.local_addr().socket_addr()
                                                                           : e.message.relay_response().socket_addr())
                         .port() == port - 1;
        },
        10s);
    ASSERT_TRUE(answered) << c.name;
    EXPECT_EQ(answered->message.has_local_addr() ? "local" : "relay", std::string(c.answer)) << c.name;
    if (answered->message.has_relay_response()) {
      EXPECT_EQ(answered->message.relay_response().uuid().size(), 36u) << c.name;
      EXPECT_EQ(answered->message.relay_response().relay_server(), rv.relay_address()) << c.name;
    }
  }
  cfg::Config::set_option("allow-websocket", "");
  cfg::HARD_SETTINGS.clear();
}

// Outlives the fixture's io_context: the tasks it still holds at the end leave the clock's list
// of sleepers as they are destroyed.
struct ManualClockHolder {
  zqh_common::ManualClock manual;
};

// Answers whose ways would wait 18 s or more on the real clock.
class AnswersOnManualClock : protected ManualClockHolder, public Answers {
 public:
  void TearDown() override {
    Answers::TearDown();
    scoped.reset();
  }
  void spawn_request(const std::string& kind, const std::string& requester) {
    if (kind == "punch") {
      zqh::PunchHole r;
      r.set_socket_addr(requester);
      spawn(handle_punch_hole(r, mediator(), server));
    } else if (kind == "local") {
      zqh::FetchLocalAddr r;
      r.set_socket_addr(requester);
      spawn(handle_intranet(r, server, mediator()));
    } else {
      zqh::RequestRelay r;
      r.set_socket_addr(requester);
      r.set_uuid("repeat-" + std::to_string(++relays));
      r.set_relay_server(rv.relay_address());
      spawn(handle_request_relay(r, server, mediator()));
    }
  }
  size_t answers_to(const std::string& requester) {
    return count([&](const Event& e) { return e.received && requester_of(e.message) == requester; });
  }

  std::optional<zqh_common::ScopedClock> scoped{std::in_place, manual};
  int relays = 0;
};

TEST_F(AnswersOnManualClock, RepeatedRequestsFromOneAddressWithin100MsAreDropped) {
  struct Case {
    std::string first, second;
    std::chrono::milliseconds gap;
    size_t answers;
  };
  const std::vector<Case> cases = {
      {"relay", "relay", 50ms, 1},  {"relay", "relay", 150ms, 2}, {"punch", "punch", 50ms, 1},
      {"punch", "punch", 150ms, 2}, {"punch", "local", 50ms, 1},  {"local", "punch", 50ms, 1},
      {"relay", "punch", 50ms, 2},  {"punch", "relay", 50ms, 2},
  };
  uint16_t port = 31000;
  for (const auto& c : cases) {
    const std::string name = c.first + " then " + c.second + " after " + std::to_string(c.gap.count()) + " ms";
    // Re-encoded by the local-address answer: the port-less form matches every kind.
    const auto requester = zqh_common::encode_socket_addr(v4(port++), 0);
    spawn_request(c.first, requester);
    ASSERT_TRUE(rv.wait_for([&](const Event& e) { return e.received && requester_of(e.message) == requester; }, 10s))
        << name;
    manual.advance(c.gap);
    spawn_request(c.second, requester);
    if (c.answers == 2) {
      for (int i = 0; i < 500 && answers_to(requester) < 2; ++i) std::this_thread::sleep_for(10ms);
    } else {
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(answers_to(requester), c.answers) << name;
  }
}

// Relay requests that fail validation are logged once a minute, with the count since the last
// line.
TEST_F(AnswersOnManualClock, IgnoredRelayRequestsAreLoggedOnceAMinute) {
  testkit::LogCapture log;
  auto ignored = [&](uint16_t port) {
    zqh::RequestRelay r;
    r.set_socket_addr(zqh_common::encode_socket_addr(v4(port)));
    r.set_relay_server(rv.relay_address());  // no uuid: invalid
    run(handle_request_relay(r, server, mediator()));
  };
  ignored(32001);
  ignored(32002);
  EXPECT_EQ(log.count("Ignored relay request: "), 1u);
  manual.advance(59s);
  ignored(32003);
  EXPECT_EQ(log.count("Ignored relay request: "), 1u);
  manual.advance(1s);
  ignored(32004);
  EXPECT_EQ(log.count("Ignored relay request: "), 2u);
  EXPECT_EQ(log.count("(x3)"), 1u) << "the two held back and this one";
  EXPECT_EQ(count([](const Event& e) { return e.received && e.message.has_relay_response(); }), 0u);
}

// Each relay holds a connection to the rendezvous server and one to the relay for as long as
// it lives: a server asking for more relays than fit is declined, and a relay that ended makes
// room for the next one.
TEST_F(AnswersOnManualClock, RelaysBeyond32AtOnceAreDeclinedUntilOneEnds) {
  testkit::LogCapture log;
  auto relay_for = [&](uint16_t port) {
    // Each requester has an address of its own: more than 16 waiting logins from one address
    // are refused, whichever relay brought them.
    const SocketAddr from(asio::ip::address_v4(0x7f000100u + (port - 33000u) % 250u), port);
    const auto requester = zqh_common::encode_socket_addr(from);
    zqh::RequestRelay r;
    r.set_socket_addr(requester);
    r.set_uuid("relay-cap-" + std::to_string(port));
    r.set_relay_server(rv.relay_address());
    r.set_secure(true);
    spawn(handle_request_relay(r, server, mediator()));
    return requester;
  };
  auto answered = [&] { return count([](const Event& e) { return e.received && e.message.has_relay_response(); }); };
  for (uint16_t i = 0; i < 40; ++i) relay_for(static_cast<uint16_t>(33000 + i));
  for (int i = 0; i < 500 && answered() < 32; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(answered(), 32u) << "requests beyond 32 relays at once were served";
  EXPECT_GE(log.count("declined a relay: 32 relays already in flight"), 1u);

  // One relayed session ends: the next request is served.
  std::string ended_uuid;
  for (const auto& e : rv.events()) {
    if (e.received && e.message.has_relay_response()) {
      ended_uuid = "relay-cap-" + std::to_string(zqh_common::decode_socket_addr(e.message.relay_response().socket_addr()).port());
      break;
    }
  }
  auto login = run([&]() -> Task<std::string> {
    auto stream = co_await join_relay(rv.relay_address(), ended_uuid);
    if (!stream) co_return stream.error().message;
    co_return co_await login_over(std::move(*stream));
  }());
  ASSERT_EQ(login, "logged in");
  for (int i = 0; i < 500 && punches_in_flight(PunchPool::Relay) >= kPunchesInFlightLimit; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const auto later = relay_for(33100);
  EXPECT_TRUE(report([](const auto& m) { return m.has_relay_response(); }, later)) << "no room after a relay ended";
}

TEST_F(AnswersOnManualClock, AThousandRequestsAtOnceStayWithin32PunchesOfEachKind) {
  constexpr int kRequests = 1000;
  std::atomic<int> finished{0};
  std::atomic<uint32_t> most_udp{0}, most_tcp{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      most_udp = std::max(most_udp.load(), punches_in_flight(PunchPool::Udp));
      most_tcp = std::max(most_tcp.load(), punches_in_flight(PunchPool::Tcp));
      std::this_thread::yield();
    }
  });
  std::vector<std::string> tcp_requesters;
  for (int i = 0; i < kRequests; ++i) {
    auto requester = zqh_common::encode_socket_addr(v4(static_cast<uint16_t>(40000 + i)));
    zqh::PunchHole request;
    request.set_socket_addr(requester);
    if (i % 2) {
      request.set_udp_port(9);
    } else {
      tcp_requesters.push_back(requester);
    }
    spawn([](Task<void> answer, std::atomic<int>& finished) -> Task<void> {
      co_await std::move(answer);
      ++finished;
    }(handle_punch_hole(request, mediator(), server), finished));
  }
  // Every TCP way reports, also those that found no place and listen nowhere.
  for (int i = 0; i < 3000; ++i) {
    size_t reported = count([&](const Event& e) { return e.received && e.message.has_punch_hole_sent() && e.transport == Transport::Tcp; });
    if (reported == tcp_requesters.size()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(count([&](const Event& e) { return e.received && e.message.has_punch_hole_sent() && e.transport == Transport::Tcp; }),
            tcp_requesters.size());
  EXPECT_EQ(punches_in_flight(PunchPool::Udp), kPunchesInFlightLimit);
  EXPECT_EQ(punches_in_flight(PunchPool::Tcp), kPunchesInFlightLimit);
  // The ways that found a place end after their 18 s.
  for (int step = 0; step < 300 && finished < kRequests; ++step) {
    manual.advance(100ms);
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 0; i < 500 && finished < kRequests; ++i) std::this_thread::sleep_for(10ms);
  sampling = false;
  sampler.join();
  EXPECT_EQ(finished.load(), kRequests);
  EXPECT_EQ(most_udp.load(), kPunchesInFlightLimit);
  EXPECT_EQ(most_tcp.load(), kPunchesInFlightLimit);
  EXPECT_EQ(punches_in_flight(PunchPool::Udp), 0u);
  EXPECT_EQ(punches_in_flight(PunchPool::Tcp), 0u);
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
