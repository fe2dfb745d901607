// test-label: rendezvous
//
// The timed rules of the direct ways, on a manual clock: the punch pauses, the TCP way whose
// port is taken, the 18 s a requester has to show up, and the report copies of the UDP way.
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/common/punch_confirm.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/answers.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <thread>

namespace vantor::rendezvous_mediator {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Duration = zqh_common::Clock::Duration;
using namespace std::chrono_literals;

const auto kLoopback = asio::ip::address_v4::loopback();

template <class T>
bool ready(const std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

using vantor::testkit::eventually;

// A port that refuses connects: bound, never listening, and held until the program ends, so
// that no parallel test's listener can take it over meanwhile.
uint16_t closed_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no port to hold closed";
    return 0;
  }
  return ntohs(address.sin_port);
}

class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  template <class T>
  std::future<T> start(zqh_common::Task<T> task) {
    // Each way on a strand of its own, as the server runs them: the two runtime threads must
    // not run the legs of one task's race at once.
    return asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
  }
  // The outcome of an answer as text: empty for success, else the error.
  template <class Task>
  std::future<std::string> start_outcome(Task task) {
    return start([](Task task) -> zqh_common::Task<std::string> {
      auto done = co_await std::move(task);
      co_return done ? std::string() : done.error().message;
    }(std::move(task)));
  }
  // Moves the clock by `total` in steps, letting woken tasks run between them.
  void advance(Duration total, Duration step = 100ms) {
    for (Duration moved{}; moved < total; moved += step) {
      manual.advance(std::min(step, total - moved));
      std::this_thread::sleep_for(2ms);
    }
  }
  // The pause someone sleeps now, when it is no longer than `at_most`.
  std::optional<Duration> pause_within(Duration at_most) {
    auto next = manual.next_deadline();
    if (next && *next - manual.now() <= at_most) return *next - manual.now();
    return std::nullopt;
  }

  testkit::TempConfigHome home;
  testkit::LogCapture log;
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock scoped{manual};
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  server::ServerPtr server = std::make_shared<server::SharedServer>();
};

// A port whose connects hang: its accept queue is full, so further handshakes go unanswered.
struct SilentPeer {
  explicit SilentPeer(asio::io_context& io) : acceptor(io), filler(io) {
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(kLoopback, 0));
    acceptor.listen(0);
    filler.connect(acceptor.local_endpoint());
  }
  tcp::acceptor acceptor;
  tcp::socket filler;
};

// The full schedule in an 18 s window: 0.15 s growing by half up to 2 s, the last pause cut by
// the window's end.
std::vector<double> expected_pauses() {
  std::vector<double> pauses;
  double pause = 0.15, total = 0;
  while (total < 18.0 - 1e-9) {
    pauses.push_back(std::min(pause, 18.0 - total));
    total += pauses.back();
    pause = std::min(pause * 1.5, 2.0);
  }
  return pauses;
}

// Drives a punch loop whose every punch fails at once; returns the pauses it slept. A dial's
// own time-out lies more than 3 s ahead, so anything within 2 s is the next pause.
template <class T>
std::vector<double> record_pauses(zqh_common::ManualClock& manual, const std::future<T>& done,
                                  const std::function<std::optional<Duration>()>& pause_within_2s) {
  std::vector<double> pauses;
  for (int i = 0; i < 100 && !ready(done); ++i) {
    std::optional<Duration> pause;
    if (!eventually([&] { return ready(done) || (pause = pause_within_2s()).has_value(); })) break;
    if (!pause) break;
    pauses.push_back(std::chrono::duration<double>(*pause).count());
    manual.advance(*pause);
  }
  return pauses;
}

void expect_pauses(const std::vector<double>& got) {
  auto want = expected_pauses();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "pause " << i;
  EXPECT_NEAR(want[1], 0.225, 1e-9);
  EXPECT_NEAR(want[2], 0.3375, 1e-9);
}

TEST_F(ManualTime, RefusedPunchesComeAfterPausesGrowingByHalfUpTo2s) {
  const tcp::endpoint peer(kLoopback, closed_tcp_port());
  auto punched = start(punch_tcp_until(manual.now() + 18s, peer, tcp::endpoint(kLoopback, 0)));
  auto pauses = record_pauses(manual, punched, [&] { return pause_within(2s); });
  expect_pauses(pauses);
  ASSERT_TRUE(eventually([&] { return ready(punched); }));
  auto result = punched.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "none of " + std::to_string(pauses.size()) + " punches to 127.0.0.1:" + std::to_string(peer.port()) +
                " was met");
}

TEST_F(ManualTime, TcpWayWhosePortIsTakenPunchesAloneUntilTheWindowCloses) {
  tcp::acceptor rendezvous(io, tcp::endpoint(kLoopback, 0));
  SilentPeer peer(io);
  auto slot = PunchSlot::take(PunchPool::Tcp);
  ASSERT_TRUE(slot);
  auto route = start_outcome(tcp_route("report", SocketAddr(kLoopback, peer.acceptor.local_endpoint().port()), {},
                                       "127.0.0.1:" + std::to_string(rendezvous.local_endpoint().port()), server,
                                       std::move(slot)));
  tcp::socket from_route = rendezvous.accept();  // the port it punches and listens from
  const uint16_t port = from_route.remote_endpoint().port();
  tcp::acceptor taken(io);
  taken.open(tcp::v4());
  taken.set_option(tcp::acceptor::reuse_address(true));
  taken.bind(tcp::endpoint(kLoopback, port));
  taken.listen();
  // The first punch hangs on the silent peer until its 30 ms are up, or failed at once when the
  // port was taken before it.
  const auto first_punch_hangs = [&] {
    return pause_within(2s) == Duration(30ms) && log.count("Failed to connect to") == 0;
  };
  ASSERT_TRUE(eventually([&] { return log.count("after punching") > 0 || first_punch_hangs(); }));
  std::this_thread::sleep_for(50ms);  // a time-out that was just cancelled leaves the clock
  if (first_punch_hangs()) manual.advance(30ms);

  auto pauses = record_pauses(manual, route, [&] { return pause_within(2s); });
  ASSERT_TRUE(eventually([&] { return ready(route); }));
  EXPECT_EQ(route.get(), "");
  expect_pauses(pauses);
  const auto local = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(log.count("Failed to listen on " + local + " after punching: "), 1u);
  EXPECT_EQ(log.count("Server listening on: " + local), 0u);
  EXPECT_EQ(log.count("None of " + std::to_string(pauses.size()) + " punches to "), 1u);
  EXPECT_EQ(punches_in_flight(PunchPool::Tcp), 0u);
}

TEST_F(ManualTime, AWayNobodyShowsUpForEndsAfter18s) {
  struct Case {
    std::string name;
    PunchPool pool;
    // Starts the way; its outcome, and whether it is waiting for the requester now.
    std::function<std::pair<std::future<std::string>, std::function<bool()>>()> start;
    std::function<void(const std::string& outcome)> check;
  };
  tcp::acceptor rendezvous(io, tcp::endpoint(kLoopback, 0));
  const auto rendezvous_address = "127.0.0.1:" + std::to_string(rendezvous.local_endpoint().port());
  tcp::acceptor lan_rendezvous(io, tcp::endpoint(kLoopback, 0));
  const uint16_t lan_requester = closed_tcp_port();
  const auto listening = [this] { return log.count("Server listening on: ") > 0; };
  auto requester_udp = std::make_shared<udp::socket>(io, udp::endpoint(kLoopback, 0));
  auto controlled_udp = std::make_shared<udp::socket>(io, udp::endpoint(kLoopback, 0));
  Mediator mediator;
  mediator.server_target = tcp::endpoint(kLoopback, 1);
  mediator.server_address = "127.0.0.1:" + std::to_string(lan_rendezvous.local_endpoint().port());

  const std::vector<Case> cases = {
      {"TCP punch", PunchPool::Tcp,
       [&] {
         return std::pair{start_outcome(tcp_route("report", SocketAddr(kLoopback, closed_tcp_port()), {},
                                                  rendezvous_address, server, PunchSlot::take(PunchPool::Tcp))),
                          std::function<bool()>(listening)};
       },
       [&](const std::string& outcome) {
         EXPECT_EQ(outcome, "");
         EXPECT_EQ(log.count("Nothing connected to the hole punched to 127.0.0.1:"), 1u);
       }},
      {"LAN listen", PunchPool::Tcp,
       [&] {
         // A requester of its own: the repeat filter outlives the test.
         zqh::FetchLocalAddr request;
         request.set_socket_addr(zqh_common::encode_socket_addr(SocketAddr(kLoopback, lan_requester)));
         auto answered = start([](zqh::FetchLocalAddr r, server::ServerPtr s, Mediator m) -> zqh_common::Task<std::string> {
           co_await handle_intranet(std::move(r), std::move(s), std::move(m));
           co_return std::string();
         }(request, server, mediator));
         return std::pair{std::move(answered), std::function<bool()>(listening)};
       },
       [&](const std::string&) {
         EXPECT_EQ(log.count("Failed to accept connection from 127.0.0.1:" + std::to_string(lan_requester) + ": "), 1u);
         // The LocalAddr's connection, and no second one for a relay.
         lan_rendezvous.non_blocking(true);
         size_t connections = 0;
         boost::system::error_code ec;
         while (!ec) {
           tcp::socket s(io);
           lan_rendezvous.accept(s, ec);
           if (!ec) ++connections;
         }
         EXPECT_EQ(connections, 1u);
       }},
      {"reliable UDP", PunchPool::Udp,
       [&] {
         auto listened = start_outcome(listen_kcp({}, SocketAddr(kLoopback, requester_udp->local_endpoint().port()),
                                                  SocketAddr(kLoopback, 40002), controlled_udp,
                                                  PunchSlot::take(PunchPool::Udp), server));
         // The requester completes the punch, sends one datagram that starts no connection,
         // then nothing. Its probe goes once the listener probes too (what came before is
         // dropped as stale).
         EXPECT_TRUE(eventually([&] { return pause_within(20ms).has_value(); }));
         requester_udp->connect(controlled_udp->local_endpoint());
         auto punched = start(common::confirm_udp_punch(requester_udp, false));
         EXPECT_TRUE(eventually([&] { return ready(punched); }));
         EXPECT_TRUE(punched.get());
         requester_udp->send(asio::buffer(std::string("hello")));
         return std::pair{std::move(listened),
                          std::function<bool()>([this] { return log.count("UDP punch confirmed by 5 bytes") > 0; })};
       },
       [&](const std::string& outcome) {
         EXPECT_EQ(outcome.rfind("Stop listening on 127.0.0.1:" +
                                     std::to_string(controlled_udp->local_endpoint().port()) + " for remote 127.0.0.1:" +
                                     std::to_string(requester_udp->local_endpoint().port()) + " with KCP, ",
                                 0),
                   0u)
             << outcome;
         EXPECT_NE(outcome.find("elapsed: 18"), std::string::npos) << outcome;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto [outcome, waiting] = c.start();
    ASSERT_TRUE(eventually(waiting));
    EXPECT_EQ(punches_in_flight(c.pool), 1u);
    advance(17900ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ready(outcome)) << "still waiting at 17.9 s";
    EXPECT_EQ(punches_in_flight(c.pool), 1u);
    advance(100ms);
    // A loaded machine (sanitizers) can leave the way's last wake behind the clock: give it
    // whatever is still asleep within the next second, a step at a time.
    for (int i = 0; i < 10 && !eventually([&] { return ready(outcome); }, 1s); ++i) advance(100ms);
    ASSERT_TRUE(ready(outcome));
    c.check(outcome.get());
    EXPECT_EQ(punches_in_flight(c.pool), 0u);
  }
}

TEST_F(ManualTime, ReportCopiesGetPastThePeersPortUnreachable) {
  // The UDP way's socket is connected to the requester, whose port is closed: each probe leaves
  // a port-unreachable report on the socket just before a copy is due.
  udp::socket rendezvous(io, udp::endpoint(kLoopback, 0));
  auto socket = std::make_shared<udp::socket>(io, udp::endpoint(kLoopback, 0));
  {
    udp::socket closed(io, udp::endpoint(kLoopback, 0));
    socket->connect(closed.local_endpoint());
  }
  auto resent = start(resend_punch_hole_sent(socket, "report", rendezvous.local_endpoint()));
  for (int copy = 0; copy < 2; ++copy) {
    ASSERT_TRUE(eventually([&] { return pause_within(29ms).has_value(); }));
    socket->send(asio::buffer(std::string("probe")));
    std::this_thread::sleep_for(20ms);  // the report comes back
    manual.advance(29ms);
  }
  ASSERT_TRUE(eventually([&] { return ready(resent); }));
  rendezvous.non_blocking(true);
  std::vector<std::string> received;
  ASSERT_TRUE(eventually([&] {
    std::array<char, 64> buffer;
    boost::system::error_code ec;
    size_t n = rendezvous.receive(asio::buffer(buffer), 0, ec);
    if (!ec) received.emplace_back(buffer.data(), n);
    return received.size() == 2;
  }));
  EXPECT_EQ(received, (std::vector<std::string>{"report", "report"}));
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
