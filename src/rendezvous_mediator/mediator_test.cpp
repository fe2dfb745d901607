// test-label: rendezvous
#include "src/rendezvous_mediator/mediator.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/udp.h"
#include "src/common/rendezvous_handshake.h"
#include "src/rendezvous_mediator/tcp_registration.h"
#include "src/rendezvous_mediator/udp_registration.h"
#include "src/server/channel.h"
#include "src/server/server.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/proxies.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace vantor::rendezvous_mediator {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using testkit::TestRendezvousServer;
using Msg = zqh::RendezvousMessage;
using Event = TestRendezvousServer::Event;
using namespace std::chrono_literals;

bool is_registration(const Event& e) {
  return e.received && (e.message.has_register_peer() || e.message.has_register_pk());
}

bool is_registration_answer(const Event& e) {
  return !e.received && (e.message.has_register_peer_response() || e.message.has_register_pk_response());
}

// A controlled side's mediator against a test rendezvous server on its own thread, with the
// process clock under the test's control. Registrations are noted with the manual time they
// arrived at.
class MediatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    STOP_MEDIATORS = false;
    RESTART_REQUESTED = false;
    SERVER_REQUIRES_DEPLOYMENT = false;
    clear_last_register_pk();
    cfg::Config::reset_server_latencies();
    runner = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    STOP_MEDIATORS = true;
    for (int i = 0; i < 3; ++i) step(1s);
    work.reset();
    io.stop();
    runner.join();
  }

  TestRendezvousServer& start_server(TestRendezvousServer::Options options = {}) {
    options.mode = TestRendezvousServer::Mode::Rendezvous;
    rv = std::make_unique<TestRendezvousServer>(options);
    rv->set_hook([this](const Event& e) {
      std::lock_guard lock(mutex);
      if (is_registration(e)) {
        arrivals.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - t0).count());
        sources.push_back(e.peer.port());
      }
      if (is_registration_answer(e)) ++answers;
      return verdict ? verdict(e) : TestRendezvousServer::Verdict{};
    });
    cfg::Config::set_option("key", rv->key_base64());
    return *rv;
  }
  // The server as the one configured by the user, or as the one provided with the build.
  void configure(bool custom) {
    if (custom) {
      cfg::Config::set_option("custom-rendezvous-server", rv->address());
    } else {
      auto c2 = cfg::Config2::get();
      c2.serial = 4;
      cfg::Config2::set(c2);
      cfg::Config::set_option("rendezvous-servers", rv->address());
    }
  }

  // Lets what is due at the current instant land before the clock moves on: the server answers
  // (or drops the answer to) every registration that reached it, and the mediator reads what is
  // queued for it. An answer read a step late would shift every later registration.
  void settle() {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(mutex);
        if (answers >= arrivals.size() && rv->udp_written()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // A written datagram is already in the mediator's socket on loopback; a few rounds through
    // its io_context let the read complete and be handled.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(5ms);
      asio::post(io, asio::use_future).wait();
    }
  }
  // Advances the clock and lets the mediator act on it: waits until something sleeps toward a
  // later instant again (the mediator's timer re-armed), then a little for the server.
  void step(zqh_common::Clock::Duration d) {
    settle();
    clock.advance(d);
    for (int i = 0; i < 200; ++i) {
      auto next = clock.next_deadline();
      if (next && *next > clock.now()) break;
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(30ms);
  }
  void advance_seconds(int n) {
    for (int i = 0; i < n; ++i) step(1s);
  }
  std::vector<int64_t> arrival_times() {
    std::lock_guard lock(mutex);
    return arrivals;
  }
  std::vector<uint16_t> source_ports() {
    std::lock_guard lock(mutex);
    return sources;
  }
  size_t count(const std::function<bool(const Event&)>& match) {
    size_t n = 0;
    for (const auto& e : rv->events()) n += match(e) ? 1 : 0;
    return n;
  }
  std::future<zqh_common::Result<void>> run(zqh_common::Task<zqh_common::Result<void>> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }
  // Stops the mediator; it ends with success within a tick or two.
  void finish(std::future<zqh_common::Result<void>>& done) {
    STOP_MEDIATORS = true;
    for (int i = 0; i < 5 && done.wait_for(0ms) != std::future_status::ready; ++i) step(1s);
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready) << "the mediator did not stop";
    EXPECT_TRUE(done.get());
  }
  void wait_registrations(size_t n) {
    for (int i = 0; i < 200 && arrival_times().size() < n; ++i) std::this_thread::sleep_for(10ms);
  }

  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock scoped{clock};
  const zqh_common::Clock::TimePoint t0 = clock.now();
  // Goes before the clock: the tasks it still holds (the cycles run forever) leave the clock's
  // list of sleepers as they are destroyed.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runner;
  std::unique_ptr<TestRendezvousServer> rv;
  std::function<TestRendezvousServer::Verdict(const Event&)> verdict;
  std::mutex mutex;
  std::vector<int64_t> arrivals;
  std::vector<uint16_t> sources;
  size_t answers = 0;  // registration answers the server sent or dropped
};

TestRendezvousServer::Verdict drop_answers(const Event& e) {
  TestRendezvousServer::Verdict v;
  v.drop = !e.received && (e.message.has_register_peer_response() || e.message.has_register_pk_response());
  return v;
}

TEST_F(MediatorTest, UdpRegistersAtOnceAndRecordsSmoothedLatency) {
  start_server();
  configure(true);
  int64_t answer_delay_ms = 40;
  verdict = [&](const Event& e) {
    TestRendezvousServer::Verdict v;
    if (!e.received && (e.message.has_register_peer_response() || e.message.has_register_pk_response()))
      v.delay = std::chrono::milliseconds(answer_delay_ms);
    return v;
  };
  auto done = run(run_udp_registration(rv->address(), nullptr));
  wait_registrations(1);
  ASSERT_EQ(arrival_times(), std::vector<int64_t>{0}) << "the first tick registers";
  step(40ms);
  for (int i = 0; i < 100 && cfg::max_server_latency() != 40'000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cfg::max_server_latency(), 40'000);

  // The next registration follows 15 s after the answer; an answer after 100 ms moves the
  // smoothed latency to 41,999 µs, too little a change to be recorded.
  answer_delay_ms = 100;
  advance_seconds(14);
  EXPECT_EQ(arrival_times().size(), 1u);
  advance_seconds(1);
  wait_registrations(2);
  ASSERT_EQ(arrival_times().size(), 2u);
  step(100ms);
  advance_seconds(15);
  wait_registrations(3);
  EXPECT_EQ(arrival_times().size(), 3u) << "the 100 ms answer arrived and restarted the interval";
  EXPECT_EQ(cfg::max_server_latency(), 40'000);
  finish(done);
}

// An answer after more than a second still counts as an answer (the next registration follows
// 15 s after it, not the 3 s timeout) but its round trip is not used as a latency sample.
TEST_F(MediatorTest, UdpAnswerSlowerThanASecondLeavesTheLatencyAlone) {
  start_server();
  configure(true);
  verdict = [](const Event& e) {
    TestRendezvousServer::Verdict v;
    if (is_registration_answer(e)) v.delay = 1500ms;
    return v;
  };
  cfg::Config::update_latency(rv->address(), 7);
  auto done = run(run_udp_registration(rv->address(), nullptr));
  wait_registrations(1);
  step(1500ms);
  // The first registration is the key's: its answer confirms the key.
  const std::string label = host_label_of(rv->address());
  for (int i = 0; i < 1000 && !(cfg::Config::get_key_confirmed() && cfg::Config::get_host_key_confirmed(label)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(cfg::Config::get_key_confirmed() && cfg::Config::get_host_key_confirmed(label));
  EXPECT_EQ(cfg::max_server_latency(), 7);
  advance_seconds(14);  // 15.5 s
  EXPECT_EQ(arrival_times(), std::vector<int64_t>{0}) << "the slow answer did not count";
  advance_seconds(1);  // 16.5 s
  wait_registrations(2);
  EXPECT_EQ(arrival_times(), (std::vector<int64_t>{0, 16}));
  EXPECT_EQ(cfg::max_server_latency(), 7);
  finish(done);
}

// Over a stream the round trip of the key registration is the latency.
TEST_F(MediatorTest, StreamRegistrationRecordsTheKeyAnswersRoundTrip) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server();
  configure(true);
  verdict = [](const Event& e) {
    TestRendezvousServer::Verdict v;
    if (is_registration_answer(e)) v.delay = 40ms;
    return v;
  };
  auto done = run(run_mediator(rv->address(), nullptr));
  wait_registrations(1);
  ASSERT_EQ(arrival_times().size(), 1u);
  step(40ms);
  for (int i = 0; i < 1000 && cfg::max_server_latency() != 40'000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cfg::max_server_latency(), 40'000);
  finish(done);
}

struct BackOffCase {
  const char* name;
  bool custom;
  std::vector<int64_t> registrations;  // seconds, manual time
};

TEST_F(MediatorTest, UdpBacksOffWhileUnanswered) {
  // Toward the provided server each wait grows by 3 s up to 30 s, then stays there.
  for (const auto& c : {BackOffCase{"provided server", false, {0, 3, 9, 18, 30, 45, 63, 84, 108, 135, 165, 195, 225}},
                        BackOffCase{"custom server", true, {0, 3, 6, 9, 12, 15, 18}}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      arrivals.clear();
      answers = 0;
      sources.clear();
    }
    start_server();
    cfg::Config::set_option("custom-rendezvous-server", "");
    configure(c.custom);
    verdict = drop_answers;
    const_cast<zqh_common::Clock::TimePoint&>(t0) = clock.now();
    cfg::Config::update_latency(rv->address(), 5);
    STOP_MEDIATORS = false;
    auto done = run(run_udp_registration(rv->address(), nullptr));
    wait_registrations(1);
    advance_seconds(static_cast<int>(c.registrations.back()));
    wait_registrations(c.registrations.size());
    EXPECT_EQ(arrival_times(), c.registrations);
    finish(done);
  }
}

TEST_F(MediatorTest, UdpRecordsFailuresAndRemakesItsSocketAtMostOnceAMinute) {
  start_server();
  configure(false);
  verdict = drop_answers;
  cfg::Config::update_latency(rv->address(), 5);
  auto done = run(run_udp_registration(rv->address(), nullptr));
  wait_registrations(1);
  advance_seconds(3);  // 1st timeout
  EXPECT_EQ(cfg::max_server_latency(), 5);
  advance_seconds(6);  // 2nd
  EXPECT_EQ(cfg::max_server_latency(), 0);
  advance_seconds(21);  // 3rd and 4th
  EXPECT_EQ(cfg::max_server_latency(), -1);
  advance_seconds(105);  // up to 135 s
  wait_registrations(10);
  ASSERT_EQ(arrival_times(), (std::vector<int64_t>{0, 3, 9, 18, 30, 45, 63, 84, 108, 135}));
  const auto ports = source_ports();
  // Re-made at 63 s (the first timeout past a minute) and at 135 s, not before.
  for (size_t i = 1; i < ports.size(); ++i) {
    const bool remade = i == 6 || i == 9;
    EXPECT_EQ(ports[i] != ports[i - 1], remade) << "registration " << i;
  }
  finish(done);
}

TEST_F(MediatorTest, UdpThrottlesKeyRegistrationWhileDeploymentIsDemanded) {
  TestRendezvousServer::Options options;
  options.register_pk_result = [](const zqh::RegisterPk&) { return zqh::RegisterPkResponse::NOT_DEPLOYED; };
  start_server(options);
  configure(true);
  testkit::LogCapture log;
  auto done = run(run_udp_registration(rv->address(), nullptr));
  wait_registrations(1);
  advance_seconds(76);
  wait_registrations(4);
  EXPECT_EQ(arrival_times(), (std::vector<int64_t>{0, 15, 45, 75}));
  EXPECT_EQ(count([](const Event& e) { return e.received && e.message.has_register_peer(); }), 0u);
  EXPECT_EQ(log.count("Server requires deployment."), 1u);
  EXPECT_FALSE(cfg::Config::get_key_confirmed());
  finish(done);
}

TEST_F(MediatorTest, UuidMismatchGivesANewIdUnlessTheIdIsFixed) {
  for (bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed id" : "free id");
    const std::string id = cfg::Config::get_id();
    cfg::LocalConfig::set_option("qv-fixed-id", fixed ? id : "");
    bool first = true;
    TestRendezvousServer::Options options;
    options.register_pk_result = [&first](const zqh::RegisterPk&) -> std::optional<zqh::RegisterPkResponse::Result> {
      if (!std::exchange(first, false)) return std::nullopt;
      return zqh::RegisterPkResponse::UUID_MISMATCH;
    };
    start_server(options);
    configure(true);
    STOP_MEDIATORS = false;
    auto done = run(run_udp_registration(rv->address(), nullptr));
    auto second = rv->wait_for(
        [&](const Event& e) { return e.received && e.message.has_register_pk() && e.message.register_pk().id() != id; },
        fixed ? 300ms : 5000ms);
    EXPECT_EQ(bool(second), !fixed);
    EXPECT_EQ(cfg::Config::get_id() == id, fixed);
    EXPECT_EQ(count([](const Event& e) { return e.received && e.message.has_register_pk(); }), fixed ? 1u : 2u);
    // The re-registration ends once the server confirms the new id.
    for (int i = 0; i < 200 && !fixed && !pk_mismatch_host().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pk_mismatch_host(), "");
    finish(done);
  }
}

// A server that answers every key registration with UUID_MISMATCH: the device gets one new id
// on that connection, not one per answer.
TEST_F(MediatorTest, UuidMismatchAtEveryAnswerChangesTheIdOnce) {
  const std::string id = cfg::Config::get_id();
  cfg::LocalConfig::set_option("qv-fixed-id", "");
  std::atomic<bool> mismatching{true};
  TestRendezvousServer::Options options;
  options.register_pk_result = [&](const zqh::RegisterPk&) -> std::optional<zqh::RegisterPkResponse::Result> {
    if (!mismatching) return std::nullopt;
    return zqh::RegisterPkResponse::UUID_MISMATCH;
  };
  start_server(options);
  configure(true);
  testkit::LogCapture log;
  auto done = run(run_udp_registration(rv->address(), nullptr));
  ASSERT_TRUE(rv->wait_for(
      [&](const Event& e) { return e.received && e.message.has_register_pk() && e.message.register_pk().id() != id; },
      5000ms));
  std::this_thread::sleep_for(300ms);  // a storm of re-registrations would be under way by now
  const std::string renewed = cfg::Config::get_id();
  EXPECT_NE(renewed, id);
  EXPECT_EQ(count([](const Event& e) { return e.received && e.message.has_register_pk(); }), 2u);
  EXPECT_EQ(log.count("UUID_MISMATCH from " + rv->address() + " again for the new device ID; the ID is kept"), 1u);
  // The next registration (15 s after the answer, the key unconfirmed) meets the same answer
  // and keeps the id too.
  advance_seconds(16);
  ASSERT_TRUE(rv->wait_for([&](const Event& e) { return e.received && e.message.has_register_pk() && e.message.register_pk().id() == renewed; }, 5000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cfg::Config::get_id(), renewed);
  // The server confirms at last: the re-registration is over.
  mismatching = false;
  advance_seconds(16);
  for (int i = 0; i < 200 && !pk_mismatch_host().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pk_mismatch_host(), "");
  EXPECT_EQ(cfg::Config::get_id(), renewed);
  finish(done);
}

TEST_F(MediatorTest, UdpIgnoresDatagramsFromAnyOtherAddress) {
  start_server();
  configure(true);
  cfg::Config::set_key_confirmed(true);
  cfg::Config::set_host_key_confirmed(host_label_of(rv->address()), true);
  auto done = run(run_udp_registration(rv->address(), nullptr));
  auto registered = rv->wait_for([](const Event& e) { return e.received && e.message.has_register_peer(); }, 5000ms);
  ASSERT_TRUE(registered);
  auto has_pk = [](const Event& e) { return e.received && e.message.has_register_pk(); };
  // The server asks a newcomer for its key once; wait for that round to end.
  ASSERT_TRUE(rv->wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); }, 5000ms));
  rv->clear_events();
  Msg ask;
  ask.mutable_register_peer_response()->set_request_pk(true);
  const std::string bytes = base::encode(ask);
  asio::ip::udp::socket stranger(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  stranger.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), registered->peer.port()));
  EXPECT_FALSE(rv->wait_for(has_pk, 300ms)) << "a stranger's datagram reached the mediator";
  ASSERT_TRUE(rv->inject(cfg::Config::get_id(), ask));
  EXPECT_TRUE(rv->wait_for(has_pk, 5000ms)) << "the server's own request is answered";
  finish(done);
}

// A server whose UDP port is closed answers each registration with a port-unreachable report:
// that is a server that does not answer, not a failed socket. The loop goes on registering and
// counting failures instead of ending (which would end every other mediator of the cycle too).
TEST_F(MediatorTest, UdpKeepsRegisteringWhileTheServerPortIsClosed) {
  start_server();  // the fixture's steps wait on it; the mediator never reaches it
  uint16_t closed_port = 0;
  {
    asio::ip::udp::socket taken(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = taken.local_endpoint().port();
  }
  const std::string address = "127.0.0.1:" + std::to_string(closed_port);
  cfg::Config::set_option("custom-rendezvous-server", address);
  cfg::Config::update_latency(address, 5);
  auto done = run(run_udp_registration(address, nullptr));
  advance_seconds(12);  // registrations at 0, 3, 6, 9 and 12 s, the last four unanswered in time
  ASSERT_EQ(done.wait_for(0ms), std::future_status::timeout) << "the loop ended: " << done.get().error().message;
  EXPECT_EQ(cfg::max_server_latency(), -1) << "four registrations in a row went unanswered";
  finish(done);
}

// ICE candidates the server forwards reach the WebRTC session they name; drops are logged at
// most once a minute per kind, with the count since the last line.
TEST_F(MediatorTest, IceCandidatesReachTheirSessionAndDropsAreLoggedOnceAMinute) {
  start_server();
  configure(true);
  cfg::Config::set_key_confirmed(true);
  cfg::Config::set_host_key_confirmed(host_label_of(rv->address()), true);
  testkit::LogCapture log;
  auto session = std::make_shared<IceCandidateChannel>(io, 2);
  add_ice_session("session-a", session);
  auto done = run(run_udp_registration(rv->address(), nullptr));
  ASSERT_TRUE(rv->wait_for([](const Event& e) { return e.received && e.message.has_register_peer(); }, 5000ms));
  // The server asks a newcomer for its key once; wait for that round to end.
  ASSERT_TRUE(rv->wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); }, 5000ms));
  const std::string id = cfg::Config::get_id();
  auto send = [&](const std::string& key, const std::string& candidate) {
    Msg m;
    m.mutable_ice_candidate()->set_session_key(key);
    m.mutable_ice_candidate()->set_candidate(candidate);
    ASSERT_TRUE(rv->inject(id, m));
  };
  // Read on the mediator's thread, which is the channel's.
  auto received = [&] {
    return asio::post(io, asio::use_future([&] {
             std::vector<std::string> got;
             while (session->try_receive([&](boost::system::error_code, std::string c) { got.push_back(c); })) {
             }
             return got;
           }))
        .get();
  };
  auto wait_lines = [&](const std::string& text, size_t n) {
    for (int i = 0; i < 500 && log.count(text) < n; ++i) std::this_thread::sleep_for(10ms);
    return log.count(text);
  };
  const std::string unknown = "for unknown WebRTC session key";
  const std::string full = "queue full or closed";

  send("session-a", "c1");
  send("session-a", "c1");  // a repeat: not delivered again
  send("session-a", "c2");
  std::vector<std::string> got;
  for (int i = 0; i < 500 && got.size() < 2; ++i) {
    auto more = received();
    got.insert(got.end(), more.begin(), more.end());
    if (got.size() < 2) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"c1", "c2"}));

  send("session-b", "x1");
  EXPECT_EQ(wait_lines("dropped 1 ICE candidate(s) " + unknown + ", last: session-b", 1), 1u);
  // The queue holds two: the third is dropped.
  send("session-a", "c3");
  send("session-a", "c4");
  send("session-a", "c5");
  EXPECT_EQ(wait_lines("dropped 1 ICE candidate(s): " + full, 1), 1u);
  // Within the minute both kinds are only counted.
  send("session-a", "c6");
  send("session-c", "x2");
  settle();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.count(full), 1u);
  EXPECT_EQ(log.count(unknown), 1u);

  step(60s);
  send("session-a", "c7");
  EXPECT_EQ(wait_lines("dropped 2 ICE candidate(s): " + full, 1), 1u) << "c6 was not counted";
  send("session-e", "x3");
  EXPECT_EQ(wait_lines("dropped 2 ICE candidate(s) " + unknown, 1), 1u) << "x2 was not counted";
  EXPECT_EQ(received(), (std::vector<std::string>{"c3", "c4"}));

  remove_ice_session("session-a");
  step(60s);
  send("session-a", "after-removal");
  EXPECT_EQ(wait_lines("dropped 1 ICE candidate(s) " + unknown + ", last: session-a", 1), 1u);
  EXPECT_TRUE(received().empty());
  finish(done);
}

struct StreamCase {
  const char* name;
  const char* option;
};

constexpr StreamCase kStreamCases[] = {{"tcp", "disable-udp"}, {"websocket", "allow-websocket"}};

void choose_stream(const StreamCase& c) {
  cfg::Config::set_option("disable-udp", "");
  cfg::Config::set_option("allow-websocket", "");
  cfg::Config::set_option(c.option, "Y");
}

TEST_F(MediatorTest, StreamRegistrationIsSecuredAndRepeatsKeyUntilConfirmed) {
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    choose_stream(c);
    cfg::Config::set_key_confirmed(true);
    for (bool answered : {true, false}) {
      {
        std::lock_guard lock(mutex);
        arrivals.clear();
        answers = 0;
      }
      start_server();
      configure(true);
      const_cast<zqh_common::Clock::TimePoint&>(t0) = clock.now();
      verdict = answered ? std::function<TestRendezvousServer::Verdict(const Event&)>{} : drop_answers;
      STOP_MEDIATORS = false;
      auto done = run(run_mediator(rv->address(), nullptr));
      wait_registrations(1);
      advance_seconds(31);
      wait_registrations(answered ? 1 : 3);
      EXPECT_EQ(rv->secured_connections(), 1u);
      EXPECT_EQ(arrival_times(), (answered ? std::vector<int64_t>{0} : std::vector<int64_t>{0, 15, 30}));
      finish(done);
    }
  }
}

// A server that sends nothing but heartbeats, every 30 s, keeps the registration up well past
// the 90 s give-up time; each heartbeat is echoed over the secured stream.
TEST_F(MediatorTest, StreamRegistrationEchoesHeartbeats) {
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    choose_stream(c);
    TestRendezvousServer::Options options;
    options.heartbeat_ms = 30'000;
    start_server(options);
    configure(true);
    STOP_MEDIATORS = false;
    auto done = run(run_mediator(rv->address(), nullptr));
    ASSERT_TRUE(rv->wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); },
                             5000ms));
    advance_seconds(150);
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "the registration ended";
    EXPECT_EQ(rv->secured_connections(), 1u);
    auto sent = [this] { return count([](const Event& e) { return !e.received && e.heartbeat; }); };
    auto echoed = [this] { return count([](const Event& e) { return e.received && e.heartbeat; }); };
    for (int i = 0; i < 200 && echoed() < sent(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(sent(), 4u);
    EXPECT_EQ(echoed(), sent());
    finish(done);
  }
}

TEST_F(MediatorTest, StreamRegistrationGivesUpAfterOneAndAHalfKeepAlivePeriods) {
  cfg::Config::set_option("disable-udp", "Y");
  TestRendezvousServer::Options options;
  options.keep_alive = 20;
  start_server(options);
  configure(true);
  auto done = run(run_tcp_registration(rv->address(), nullptr));
  ASSERT_TRUE(rv->wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); }, 5000ms));
  advance_seconds(30);
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << "30 s of silence is still within 1.5 x 20 s";
  advance_seconds(2);
  auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Rendezvous connection is timeout");
}

// With a SOCKS5 proxy set, the mediator registers over TCP through it, secured; UDP is refused
// with a clear error. The proxy going away ends the registration.
TEST_F(MediatorTest, RegistrationThroughASocksProxyRunsOverTcp) {
  auto proxy = testkit::start_microsocks();
  ASSERT_TRUE(proxy) << proxy.skip_reason;
  cfg::Config::set_socks(cfg::Socks5Server{"127.0.0.1:" + std::to_string(proxy.port), "", ""});
  start_server();
  configure(true);
  auto udp = run(run_udp_registration(rv->address(), nullptr)).get();
  ASSERT_FALSE(udp);
  EXPECT_EQ(udp.error().message,
            "registration over UDP through a SOCKS5 proxy is not supported; the next attempt uses TCP");

  auto done = run(run_mediator(rv->address(), nullptr));
  ASSERT_TRUE(rv->wait_for([](const Event& e) { return !e.received && e.message.has_register_pk_response(); },
                           10'000ms));
  EXPECT_EQ(rv->secured_connections(), 1u);
  EXPECT_EQ(rv->tcp_accepted(), 1u);
  EXPECT_EQ(count([](const Event& e) { return e.transport == TestRendezvousServer::Transport::Udp; }), 0u);
  const std::string id = cfg::Config::get_id();
  ASSERT_TRUE(rv->peer(id) && rv->peer(id)->stream);

  proxy.processes.clear();
  for (int i = 0; i < 10 && done.wait_for(0ms) != std::future_status::ready; ++i) step(1s);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the registration outlived its proxy";
  EXPECT_FALSE(done.get());
  cfg::Config::set_socks(std::nullopt);
}

TestRendezvousServer::Options without_key_exchange() {
  TestRendezvousServer::Options options;
  options.key_exchange = false;
  options.first_message = [] {
    Msg m;
    m.mutable_register_peer_response();
    return m;
  };
  return options;
}

TEST_F(MediatorTest, StreamRegistrationRefusesAServerWithoutKeyExchange) {
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    choose_stream(c);
    start_server(without_key_exchange());
    configure(true);
    auto done = run(run_tcp_registration(rv->address(), nullptr));
    for (int i = 0; i < 40 && done.wait_for(0ms) != std::future_status::ready; ++i) step(1s);
    auto result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, common::kNoKeyExchangeError);
    EXPECT_EQ(count(is_registration), 0u);
  }
}

TEST_F(MediatorTest, RestartEndsTheCycleWithinATick) {
  start_server();
  configure(true);
  auto server = std::make_shared<server::SharedServer>();
  asio::co_spawn(io, run_mediator_cycles(server), asio::detached);
  wait_registrations(1);
  restart_mediators();
  step(1s);  // the mediator sees the stop at its next tick
  // The pause after a restart: the cycle may reach it only after a step, so keep stepping.
  for (int i = 0; i < 60 && arrival_times().size() < 2; ++i) step(33ms);
  wait_registrations(2);
  ASSERT_EQ(arrival_times().size(), 2u);
  EXPECT_NE(source_ports()[0], source_ports()[1]) << "a new cycle, a new socket";

  STOP_MEDIATORS = true;
  for (int i = 0; i < 20; ++i) step(1s);
}

// Both servers stand for one service (one key); the mediators run over streams, so a killed
// server ends its mediator at once.
TEST_F(MediatorTest, OneMediatorEndingEndsTheOtherWithinATick) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server();
  TestRendezvousServer::Options options;
  options.mode = TestRendezvousServer::Mode::Rendezvous;
  options.signing = rv->signing_keys();
  TestRendezvousServer other(options);
  auto c2 = cfg::Config2::get();
  c2.serial = 4;
  cfg::Config2::set(c2);
  cfg::Config::set_option("rendezvous-servers", rv->address() + "," + other.address());
  const std::string id = cfg::Config::get_id();
  auto registered = [&id](const TestRendezvousServer& server) {
    auto peer = server.peer(id);
    return peer && peer->stream;
  };
  asio::co_spawn(io, run_mediator_cycles(std::make_shared<server::SharedServer>()), asio::detached);
  for (int i = 0; i < 500 && !(registered(*rv) && registered(other)); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(registered(*rv) && registered(other));

  rv->kill();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(registered(other)) << "the other mediator ends at its tick, not before";
  step(1s);
  for (int i = 0; i < 200 && registered(other); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(registered(other)) << "the other mediator outlived its next tick";
  STOP_MEDIATORS = true;
}

// A cycle whose only mediator fails at once waits 18 s from its start; a restart cuts the wait.
TEST_F(MediatorTest, CycleWaitsAndRestartCutsTheWait) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server(without_key_exchange());
  configure(true);
  testkit::LogCapture log;
  asio::co_spawn(io, run_mediator_cycles(std::make_shared<server::SharedServer>()), asio::detached);
  auto failures_reach = [&log](size_t n) {
    for (int i = 0; i < 500 && log.count("rendezvous mediator error") < n; ++i) std::this_thread::sleep_for(10ms);
    return log.count("rendezvous mediator error") == n;
  };
  ASSERT_TRUE(failures_reach(1));
  step(17s);
  EXPECT_EQ(rv->tcp_accepted(), 1u);
  step(1s);
  ASSERT_TRUE(failures_reach(2)) << "the next cycle starts 18 s after the last one started";
  EXPECT_EQ(rv->tcp_accepted(), 2u);

  step(5s);
  restart_mediators();
  EXPECT_TRUE(failures_reach(3)) << "the restart did not cut the wait";
  EXPECT_EQ(rv->tcp_accepted(), 3u);
  STOP_MEDIATORS = true;
}

// With "stop-service" on, a cycle registers nowhere and tells every connection to stop. A
// restart runs the next cycle at once, and that cycle waits the whole cycle again: no loop.
TEST_F(MediatorTest, StopServiceCyclesStopConnectionsAndRegisterNowhere) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server();
  configure(true);
  cfg::Config::set_option("stop-service", "Y");
  auto shared = std::make_shared<server::SharedServer>();
  auto [sender, receiver] = server::make_channel<server::OutboundItem>();
  shared->write([&sender](server::Server& s) { s.connections.emplace(7, server::ConnHandle(7, sender, std::nullopt)); });
  size_t stops = 0;
  auto stops_reach = [&](size_t n) {
    for (int i = 0; i < 300 && stops < n; ++i) {
      while (auto item = receiver.try_recv()) stops += item->message->misc().stop_service() ? 1 : 0;
      if (stops < n) std::this_thread::sleep_for(10ms);
    }
    return stops == n;
  };
  asio::co_spawn(io, run_mediator_cycles(shared), asio::detached);
  ASSERT_TRUE(stops_reach(1));
  step(17s);
  EXPECT_TRUE(stops_reach(1));
  step(1s);
  EXPECT_TRUE(stops_reach(2)) << "the next cycle comes 18 s after the last one started";

  restart_mediators();
  EXPECT_TRUE(stops_reach(3)) << "a restart cuts the wait";
  EXPECT_FALSE(RESTART_REQUESTED);
  step(1s);
  EXPECT_TRUE(stops_reach(3)) << "the cycle after a restart waits the whole cycle";
  EXPECT_EQ(rv->tcp_accepted(), 0u);
  EXPECT_TRUE(rv->events().empty());
  STOP_MEDIATORS = true;
}

// The only mediator fails 2.5 s into its cycle: the next cycle starts 15 s later (what is left
// of 18 s, rounded down to whole seconds), 17.5 s after the first one started.
TEST_F(MediatorTest, CycleEndingLateWaitsWhatIsLeftInWholeSeconds) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server();
  configure(true);
  testkit::LogCapture log;
  asio::co_spawn(io, run_mediator_cycles(std::make_shared<server::SharedServer>()), asio::detached);
  const std::string id = cfg::Config::get_id();
  for (int i = 0; i < 500 && !(rv->peer(id) && rv->peer(id)->stream); ++i) std::this_thread::sleep_for(10ms);
  step(2500ms);
  rv->kill();
  for (int i = 0; i < 500 && log.count("rendezvous mediator error") < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(log.count("start rendezvous mediator of"), 1u);
  step(14900ms);
  EXPECT_EQ(log.count("start rendezvous mediator of"), 1u);
  step(100ms);
  for (int i = 0; i < 200 && log.count("start rendezvous mediator of") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.count("start rendezvous mediator of"), 2u);
  STOP_MEDIATORS = true;
}

// Stands between the mediator and the test server, copying bytes both ways, until told to reset
// the mediator's side of every connection (the mediator then reads "Connection reset by peer").
class ResettingForwarder {
 public:
  ResettingForwarder(asio::io_context& io, uint16_t to_port)
      : io_(io), acceptor_(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)), to_port_(to_port) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
  }
  ~ResettingForwarder() {
    asio::post(io_, asio::use_future([this] {
                 acceptor_.close();
                 for (auto& s : sockets_) s->close();
               }))
        .wait();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  size_t accepted() const { return accepted_; }
  void reset_clients() {
    asio::post(io_, asio::use_future([this] {
                 for (auto& c : clients_) {
                   boost::system::error_code ec;
                   c->set_option(asio::socket_base::linger(true, 0), ec);
                   c->close(ec);
                 }
                 clients_.clear();
               }))
        .wait();
  }

 private:
  using Socket = std::shared_ptr<asio::ip::tcp::socket>;
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto client = std::make_shared<asio::ip::tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      ++accepted_;
      auto server = std::make_shared<asio::ip::tcp::socket>(io_);
      co_await server->async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), to_port_),
                                     asio::use_awaitable);
      clients_.push_back(client);
      sockets_.push_back(client);
      sockets_.push_back(server);
      asio::co_spawn(io_, copy(client, server), asio::detached);
      asio::co_spawn(io_, copy(server, client), asio::detached);
    }
  }
  static asio::awaitable<void> copy(Socket from, Socket to) {
    std::array<char, 4096> buffer;
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      auto [wec, written] =
          co_await asio::async_write(*to, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
      if (wec) break;
    }
    boost::system::error_code ignored;
    to->shutdown(asio::socket_base::shutdown_send, ignored);
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t to_port_;
  std::atomic<size_t> accepted_{0};
  std::vector<Socket> clients_;
  std::vector<Socket> sockets_;
};

// The server resets a registered mediator's connection: the next cycle starts 3 s after the
// last one started, not 18 s.
TEST_F(MediatorTest, CycleAfterAResetConnectionWaitsThreeSeconds) {
  cfg::Config::set_option("disable-udp", "Y");
  start_server();
  ResettingForwarder forwarder(io, rv->tcp_port());
  cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(forwarder.port()));
  testkit::LogCapture log;
  asio::co_spawn(io, run_mediator_cycles(std::make_shared<server::SharedServer>()), asio::detached);
  const std::string id = cfg::Config::get_id();
  for (int i = 0; i < 500 && !(rv->peer(id) && rv->peer(id)->stream); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(rv->peer(id) && rv->peer(id)->stream);
  forwarder.reset_clients();
  auto failures_reach = [&log](size_t n) {
    for (int i = 0; i < 500 && log.count("rendezvous mediator error") < n; ++i) std::this_thread::sleep_for(10ms);
    return log.count("rendezvous mediator error") == n;
  };
  ASSERT_TRUE(failures_reach(1));
  EXPECT_EQ(log.count("rendezvous mediator error: Connection reset by peer"), 1u) << [&] {
    std::string all;
    for (const auto& l : log.lines()) all += l + "\n";
    return all;
  }();
  // The cycle's pause is armed before the clock moves.
  for (int i = 0; i < 500 && clock.next_deadline() != clock.now() + 3s; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clock.next_deadline(), clock.now() + 3s);
  step(2s);
  EXPECT_EQ(forwarder.accepted(), 1u);
  step(1s);
  for (int i = 0; i < 500 && forwarder.accepted() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(forwarder.accepted(), 2u) << "the next cycle starts 3 s after the last one started";
  STOP_MEDIATORS = true;
  for (int i = 0; i < 3; ++i) step(1s);
}

// Start-up starts the dual-WAN revert thread once: every 600 s it goes back to the host name
// and restarts the mediators, when the IP address was in use.
TEST(StartUp, DualWanGoesBackToTheHostNameEveryTenMinutes) {
  // The revert thread never ends: its clock stays for the life of the process.
  static auto* manual = new zqh_common::ManualClock;
  zqh_common::ScopedClock scoped(*manual);
  testkit::TempConfigHome home;
  testkit::LogCapture log;
  cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:9");
  cfg::Config::set_option("disable-udp", "Y");
  cfg::set_dual_wan_use_ip(true);
  // Start-up runs only up to its first cycle's wait for the mediators, which never run: a cycle
  // that ends switches dual-WAN itself when the host is unreachable.
  asio::io_context io;
  asio::co_spawn(io, start_all_mediators(std::make_shared<server::SharedServer>()), asio::detached);
  asio::co_spawn(io, start_all_mediators(std::make_shared<server::SharedServer>()), asio::detached);
  io.run_one();
  io.run_one();
  auto blocked = [](size_t n) {
    for (int i = 0; i < 500 && manual->blocked_threads() < n; ++i) std::this_thread::sleep_for(10ms);
    return manual->blocked_threads();
  };
  EXPECT_EQ(blocked(1), 1u) << "one revert thread however often start-up runs";
  const auto restarts = [&log] { return log.count("server restart"); };
  manual->advance(599s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(cfg::dual_wan_use_ip());
  EXPECT_EQ(restarts(), 0u);
  manual->advance(1s);
  for (int i = 0; i < 500 && cfg::dual_wan_use_ip(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cfg::dual_wan_use_ip());
  for (int i = 0; i < 500 && restarts() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(restarts(), 1u);
  // The host name in use: the next period passes without a restart.
  for (int i = 0; i < 500 && manual->next_deadline() != manual->now() + 600s; ++i) std::this_thread::sleep_for(10ms);
  manual->advance(600s);
  EXPECT_EQ(blocked(1), 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(restarts(), 1u);
}

TEST(ShortCycleWait, ResetsAndFailedLookupsInEitherFormShortenTheWait) {
  struct Case {
    const char* text;
    bool shortens;
  } cases[] = {
      {"rendezvous mediator error: Connection reset by peer", true},
      {"rendezvous mediator error: os error 10054", true},
      {"rendezvous mediator error: Failed to look up host rs.example.com", true},
      {"rendezvous mediator error: Host not found (authoritative)", true},
      {"rendezvous mediator error: os error 11001", true},
      {"rendezvous mediator error: Connection refused", false},
      {"rendezvous mediator error: Rendezvous connection is timeout", false},
      {"rendezvous mediator error: the rendezvous server did not start the key exchange", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortens_cycle_wait(c.text), c.shortens) << c.text;
}

// What a RegisterPkResponse other than UUID_MISMATCH leaves behind, whatever the registration
// transport (the answer needs none).
TEST(RegisterPkAnswer, Table) {
  testkit::TempConfigHome home;
  struct Case {
    const char* name;
    zqh::RegisterPkResponse::Result result;
    int32_t keep_alive;
    bool confirmed;         // key confirmed afterwards (it was before)
    const char* log_line;   // the result's line; nullptr: none
    int32_t keep_alive_ms;  // the mediator's afterwards
  } cases[] = {
      {"OK", zqh::RegisterPkResponse::OK, 0, true, nullptr, 60'000},
      {"OK with keep-alive", zqh::RegisterPkResponse::OK, 20, true, nullptr, 20'000},
      {"NOT_DEPLOYED", zqh::RegisterPkResponse::NOT_DEPLOYED, 0, false, "Server requires deployment.", 60'000},
      {"TOO_FREQUENT", zqh::RegisterPkResponse::TOO_FREQUENT, 20, true, "unknown RegisterPkResponse", 20'000},
      {"SERVER_ERROR", zqh::RegisterPkResponse::SERVER_ERROR, 0, true, "unknown RegisterPkResponse", 60'000},
      // More seconds than 32-bit milliseconds hold: the longest period, not a wrapped one that
      // would end the connection at the next tick.
      {"keep-alive beyond 32-bit milliseconds", zqh::RegisterPkResponse::OK, 2'147'484, true, nullptr,
       std::numeric_limits<int32_t>::max()},
      {"largest keep-alive", zqh::RegisterPkResponse::OK, std::numeric_limits<int32_t>::max(), true, nullptr,
       std::numeric_limits<int32_t>::max()},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SERVER_REQUIRES_DEPLOYMENT = false;
    Mediator mediator{asio::ip::udp::endpoint{}, "rs.example.com:21116", "rs", 60'000};
    cfg::Config::set_key_confirmed(true);
    cfg::Config::set_host_key_confirmed("rs", true);
    testkit::LogCapture log;
    Msg m;
    m.mutable_register_pk_response()->set_result(c.result);
    m.mutable_register_pk_response()->set_keep_alive(c.keep_alive);
    int answers = 0;
    // Lives until the task has run: the task holds it by reference.
    const std::function<void()> record_latency = [&answers] { ++answers; };
    auto done = asio::co_spawn(io,
                               handle_server_message(m, mediator, static_cast<zqh_common::Stream*>(nullptr), nullptr,
                                                     record_latency),
                               asio::use_future);
    io.restart();
    io.run();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(answers, 1) << "an answer records the latency";
    EXPECT_EQ(cfg::Config::get_key_confirmed(), c.confirmed);
    EXPECT_EQ(cfg::Config::get_host_key_confirmed("rs"), c.confirmed);
    EXPECT_EQ(mediator.keep_alive_ms, c.keep_alive_ms);
    EXPECT_EQ(log.count("keep_alive: "), c.keep_alive > 0 ? 1u : 0u);
    if (c.keep_alive > 0) {
      EXPECT_EQ(log.count("keep_alive: " + std::to_string(c.keep_alive_ms) + "ms"), 1u);
    }
    for (const char* line : {"Server requires deployment.", "unknown RegisterPkResponse"}) {
      const bool expected = c.log_line && std::string_view(c.log_line) == line;
      EXPECT_EQ(log.count(line), expected ? 1u : 0u) << line;
    }
  }
  SERVER_REQUIRES_DEPLOYMENT = false;
}

TEST(PkChanged, KeyIsRegisteredAgainOnlyWhenASentKeyChanged) {
  testkit::TempConfigHome home;
  cfg::Config::get_key_pair();
  const auto current = cfg::Config::get_cached_pk();
  ASSERT_TRUE(current);
  zqh_common::Bytes other = *current;
  other[0] ^= 1;
  struct Case {
    const char* name;
    bool sent;
    std::optional<zqh_common::Bytes> previous;
    bool confirmed_after;
  } cases[] = {
      {"nothing sent yet", false, other, true},
      {"sent, same key", true, current, true},
      {"sent, changed key", true, other, false},
      {"sent, no key before", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    REGISTER_PK_SENT = c.sent;
    cfg::Config::set_key_confirmed(true);
    mark_pk_changed(c.previous);
    EXPECT_EQ(cfg::Config::get_key_confirmed(), c.confirmed_after) << c.name;
  }
  REGISTER_PK_SENT = false;
}

TEST(Version138, Table) {
  struct Case {
    const char* version;
    bool at_least;
  } cases[] = {{"1.3.8", true}, {"1.3.9", true}, {"1.4.0", true}, {"1.3.7", false},
               {"1.2.99", false}, {"1.10.0", true}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(version_at_least_1_3_8(c.version), c.at_least) << c.version;
}

TEST(CyclePause, Table) {
  struct Case {
    int64_t elapsed_ms;
    uint32_t cycle_wait_ms;
    int64_t seconds;
  } cases[] = {
      {0, 18'000, 18},    {2'500, 18'000, 15},  {2'500, 3'000, 0},  {999, 3'000, 2},
      {1'001, 3'000, 1},  {17'999, 18'000, 0},  {18'000, 18'000, 0}, {3'600'000, 18'000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cycle_pause(c.elapsed_ms, c.cycle_wait_ms).count(), c.seconds) << c.elapsed_ms << " of " << c.cycle_wait_ms;
}

TEST(HostLabel, Table) {
  struct Case {
    const char* text;
    const char* label;
  } cases[] = {
      {"rs.example.com:21116", "rs"}, {"10.0.0.1:21116", "10.0.0.1:21116"}, {"localhost:21116", "localhost:21116"},
      {"example.com", "example"},     {"1host.example", "1host"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_label_of(c.text), c.label) << c.text;
}

TEST(IceDelivery, RepeatsReachTheSessionOnceUntilForgotten) {
  asio::io_context io;
  auto channel = std::make_shared<IceCandidateChannel>(io, 1024);
  IceSession session{{}, channel};
  EXPECT_TRUE(deliver_ice_candidate(session, "a"));
  EXPECT_TRUE(deliver_ice_candidate(session, "a"));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(deliver_ice_candidate(session, "c" + std::to_string(i)));
  EXPECT_TRUE(deliver_ice_candidate(session, "a")) << "forgotten after 256 others";
  size_t received = 0;
  while (channel->try_receive([&](boost::system::error_code, std::string) { ++received; })) {
  }
  EXPECT_EQ(received, 258u);
  channel->close();
  EXPECT_FALSE(deliver_ice_candidate(session, "a")) << "a closed session reports the drop";
  EXPECT_FALSE(deliver_ice_candidate(session, "new"));
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
