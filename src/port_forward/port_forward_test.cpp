// test-label: client
// Port forwarding between our controlling side and our controlled side on loopback: a local
// client's bytes reach a TCP echo service on the controlled side and come back, over a peer
// connection of their own and over the multiplexed tunnel; a target the controlled side
// cannot reach is refused and the refusal reaches the user once; a listener left without
// descriptors waits for them instead of spinning.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/listen_port.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/no_free_descriptors.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/sanitizer.h"
#include "libs/base/src/wire/codec.h"
#include "src/port_forward/channel_pump.h"
#include "src/port_forward/port_forward.h"
#include "proto/message.pb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantor::client {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::connect_local;
using testing::echo_server;

constexpr const char* kPassword = "Correct-Horse-7";

std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

struct Digests {
  std::string sent, received;
  size_t received_bytes = 0;
};

// Sends `total` pseudo-random bytes through the socket while reading as many back.
Digests echo_through(tcp::socket& socket, size_t total) {
  Digests d;
  std::thread writer([&] {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> chunk(32 * 1024);
    size_t left = total;
    while (left > 0) {
      for (auto& w : chunk) w = rng();
      const size_t n = std::min(left, chunk.size() * sizeof(uint64_t));
      auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
      crypto_hash_sha256_update(&st, p, n);
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(p, n), ec);
      if (ec) break;
      left -= n;
    }
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, out);
    d.sent = hex(out, sizeof out);
  });
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(256 * 1024);
  while (d.received_bytes < total) {
    boost::system::error_code ec;
    size_t n = socket.read_some(asio::buffer(buf.data(), std::min(buf.size(), total - d.received_bytes)), ec);
    if (ec) break;
    crypto_hash_sha256_update(&st, buf.data(), n);
    d.received_bytes += n;
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  d.received = hex(out, sizeof out);
  writer.join();
  return d;
}

class PortForwardSession : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cfg::Config::set_permanent_password(kPassword));
    server.emplace();
    echo.emplace(echo_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(echo_io, echo_server(*echo), asio::detached);
    echo_thread = std::thread([this] { echo_io.run(); });
  }
  void TearDown() override {
    if (session) session->close();
    session.reset();
    asio::post(echo_io, [this] { echo->close(); });
    echo_work.reset();
    echo_io.stop();
    echo_thread.join();
    server.reset();
  }

  void create_session(bool mux, std::vector<std::string> args = {}, std::string password = kPassword) {
    cfg::LocalConfig::set_option("enable-port-forward-mux", mux ? "Y" : "N");
    SessionConfig config;
    config.peer_id = server->address();
    config.password = std::move(password);
    config.conn_type = zqh::PORT_FORWARD;
    config.args = std::move(args);
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
  }

  // A forward from `local_port` to `target_port` on the controlled side's loopback, given as
  // the session's command-line arguments.
  void start(uint16_t local_port, uint16_t target_port, bool mux) {
    create_session(mux, {std::to_string(local_port), "127.0.0.1", std::to_string(target_port)});
    session->start();
  }

  testkit::TempConfigHome home;
  std::optional<testkit::LocalServer> server;
  asio::io_context echo_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> echo_work{echo_io.get_executor()};
  std::optional<tcp::acceptor> echo;
  std::thread echo_thread;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
};

// 100 MB each way through one forwarded connection; then a second connection on the same
// forward (over the same tunnel when multiplexed) still works.
TEST_P(PortForwardSession, HundredMegabytesBothWaysKeepTheirDigest) {
  const bool mux = GetParam();
  const uint16_t port = testing::unused_listen_port();
  start(port, echo->local_endpoint().port(), mux);
  asio::io_context io;
  auto socket = connect_local(io, port);
  ASSERT_TRUE(socket);
  constexpr size_t kTotal = 100u * 1000 * 1000;
  auto d = echo_through(*socket, kTotal);
  EXPECT_EQ(d.received_bytes, kTotal);
  EXPECT_EQ(d.sent, d.received);

  auto second = connect_local(io, port);
  ASSERT_TRUE(second);
  auto small = echo_through(*second, 300'000);  // more than one window
  EXPECT_EQ(small.received_bytes, 300'000u);
  EXPECT_EQ(small.sent, small.received);
  for (const auto& box : sink->boxes()) {
    if (box.type != "insecure-connection-nocancel-hasclose") ADD_FAILURE() << box.type << " / " << box.title << " / " << box.text;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTunnel, PortForwardSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tunnel" : "Plain"; });

// Whether a connection to the local port is refused (nobody listens there).
bool refused(uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  return ec == asio::error::connection_refused;
}

bool echoes(asio::io_context& io, uint16_t port) {
  auto socket = connect_local(io, port);
  if (!socket) return false;
  // Bounded: a forward that does not answer within 20 s has its socket shut, so the check
  // fails instead of hanging the test.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_cv.wait_for(lock, 20s, [&] { return done; })) ::shutdown(socket->native_handle(), SHUT_RDWR);
  });
  auto d = echo_through(*socket, 100'000);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_one();
  watchdog.join();
  return d.received_bytes == 100'000 && d.sent == d.received;
}

// Closing the session ends a forwarded connection whose local client has stopped reading while
// its target keeps sending: the close returns, the port is free, and the client's connection
// ends once it reads what had reached it.
TEST_P(PortForwardSession, ClosingTheSessionEndsAConnectionWhoseClientStoppedReading) {
  asio::io_context target_io;
  tcp::acceptor target(target_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::thread flood([&] {
    tcp::socket s(target_io);
    boost::system::error_code ec;
    target.accept(s, ec);
    const std::string chunk(1 << 20, 'x');
    while (!ec) asio::write(s, asio::buffer(chunk), ec);
  });
  const uint16_t port = testing::unused_listen_port();
  start(port, target.local_endpoint().port(), GetParam());
  asio::io_context io;
  auto socket = connect_local(io, port);
  ASSERT_TRUE(socket);
  // Every buffer between the target and the client fills up.
  std::this_thread::sleep_for(1s);

  auto closing = std::async(std::launch::async, [this] { session->close(); });
  const bool closed = closing.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(closed) << "closing the session waits for the local client";
  EXPECT_TRUE(refused(port));
  timeval limit{5, 0};
  ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<char> buf(1 << 20);
  boost::system::error_code ec;
  while (!ec) socket->read_some(asio::buffer(buf), ec);
  EXPECT_NE(ec, asio::error::would_block) << "the client's connection stays open";
  EXPECT_NE(ec, asio::error::try_again) << "the client's connection stays open";

  socket->close();
  ::shutdown(target.native_handle(), SHUT_RDWR);
  target.close();
  flood.join();
  if (!closed) closing.wait();
}

// A local connection reaches a peer that takes the connection and never answers: while its peer
// connection is still being set up, closing the session or removing the forward ends the
// listener at once (the port is free) instead of after the set-up's time-out.
TEST_P(PortForwardSession, ACloseWhileAConnectionIsSetUpEndsTheForwardAtOnce) {
  asio::io_context silent_io;
  tcp::acceptor silent(silent_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::vector<tcp::socket> held;
  std::thread holder([&] {
    for (;;) {
      tcp::socket s(silent_io);
      boost::system::error_code ec;
      silent.accept(s, ec);
      if (ec) return;
      held.push_back(std::move(s));
    }
  });
  cfg::LocalConfig::set_option("enable-port-forward-mux", GetParam() ? "Y" : "N");
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "forward removed" : "session closed");
    const uint16_t port = testing::unused_listen_port();
    SessionConfig config;
    config.peer_id = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    config.password = kPassword;
    config.conn_type = zqh::PORT_FORWARD;
    if (!remove) config.args = {std::to_string(port), "127.0.0.1", "22"};
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    if (remove) session->send(request::AddPortForward{port, "127.0.0.1", 22});
    asio::io_context io;
    auto socket = connect_local(io, port);
    ASSERT_TRUE(socket);
    std::this_thread::sleep_for(500ms);  // the forward is setting up its peer connection

    const auto asked = std::chrono::steady_clock::now();
    auto closing = std::async(std::launch::async, [&] {
      if (remove) {
        session->send(request::RemovePortForward{port});
        while (!refused(port)) std::this_thread::sleep_for(20ms);
      } else {
        session->close();
      }
    });
    closing.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_TRUE(refused(port));
    session->close();
    session.reset();
  }
  ::shutdown(silent.native_handle(), SHUT_RDWR);
  holder.join();
  boost::system::error_code ec;
  silent.close(ec);
}

// A session without a forward of its own runs the peer's saved forwards; forwards added at
// run time start, a removed one stops while the others go on, and a forward without a valid
// port starts nothing.
TEST_F(PortForwardSession, SavedForwardsRunAndForwardsComeAndGoAtRunTime) {
  const uint16_t target = echo->local_endpoint().port();
  const uint16_t a = testing::unused_listen_port(), b = testing::unused_listen_port(), c = testing::unused_listen_port();
  auto profile = cfg::PeerProfile::load(server->address());
  profile.port_forwards = {{a, "127.0.0.1", target}, {b, "127.0.0.1", target}};
  cfg::PeerProfile::store(profile, server->address());
  create_session(true);
  session->start();  // a port-forward session runs its forwards, not the session loop

  asio::io_context io;
  ASSERT_TRUE(echoes(io, a));
  ASSERT_TRUE(echoes(io, b));

  session->send(request::RemovePortForward{a});
  EXPECT_TRUE([&] {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
      if (refused(a)) return true;
    }
    return false;
  }());
  EXPECT_TRUE(echoes(io, b));

  session->send(request::AddPortForward{c, "127.0.0.1", target});
  EXPECT_TRUE(echoes(io, c));
  const uint16_t unused = testing::unused_listen_port();
  session->send(request::AddPortForward{unused, "127.0.0.1", 0});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(refused(unused));
  EXPECT_TRUE(echoes(io, b));
}

// Two forwards of one session, each connection over a peer connection of its own: every local
// connection reaches its own forward's target, also when both forwards log in at once.
TEST_F(PortForwardSession, ConcurrentForwardsReachTheirOwnTargets) {
  // Two targets on the controlled side's loopback that greet every connection with their name.
  struct Greeter {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread thread;
    explicit Greeter(char name) {
      thread = std::thread([this, name] {
        for (;;) {
          boost::system::error_code ec;
          tcp::socket s(io);
          acceptor.accept(s, ec);
          if (ec) return;
          asio::write(s, asio::buffer(&name, 1), ec);
          std::this_thread::sleep_for(20ms);  // open a moment longer, as a service's reply takes
        }
      });
    }
    ~Greeter() {
      boost::system::error_code ec;
      // The shutdown ends the accept under way; the acceptor is closed once its thread is done.
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      thread.join();
      acceptor.close(ec);
    }
  };
  Greeter a('A'), b('B');
  const uint16_t port_a = testing::unused_listen_port(), port_b = testing::unused_listen_port();
  auto profile = cfg::PeerProfile::load(server->address());
  profile.port_forwards = {{port_a, "127.0.0.1", a.acceptor.local_endpoint().port()},
                           {port_b, "127.0.0.1", b.acceptor.local_endpoint().port()}};
  cfg::PeerProfile::store(profile, server->address());
  create_session(false);
  session->start();

  std::atomic<int> wrong{0}, failed{0};
  auto client = [&](uint16_t port, char expected) {
    asio::io_context io;
    for (int i = 0; i < 200; ++i) {
      auto s = connect_local(io, port);
      if (!s) {
        ++failed;
        continue;
      }
      char got = 0;
      boost::system::error_code ec;
      asio::read(*s, asio::buffer(&got, 1), ec);
      if (ec) {
        ++failed;
      } else if (got != expected) {
        ++wrong;
      }
    }
  };
  std::thread ta(client, port_a, 'A'), tb(client, port_b, 'B');
  ta.join();
  tb.join();
  EXPECT_EQ(wrong.load(), 0) << "connections reached the other forward's target";
  EXPECT_EQ(failed.load(), 0);
}

// The interface's calls may reach the core before its start does: a forward added before the
// session starts runs once it has.
TEST_F(PortForwardSession, AForwardAddedBeforeTheStartRunsOnceItStarts) {
  const uint16_t port = testing::unused_listen_port();
  create_session(true);
  session->send(request::AddPortForward{port, "127.0.0.1", echo->local_endpoint().port()});
  session->start();
  asio::io_context io;
  EXPECT_TRUE(echoes(io, port)) << "the forward added before the start never listened";  // waits 5 s to connect
}

// A local port that a listener of another program holds is not listened on beside it, also when
// that listener lets others share its port (a server started with port reuse, or a forward of
// another session): the system would hand every other connection to one of the two. The user
// is told, and the listener that was there keeps its connections.
TEST_F(PortForwardSession, APortAnotherListenerHoldsIsNotShared) {
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  const uint16_t port = ntohs(address.sin_port);

  create_session(true);
  session->start();
  session->send(request::AddPortForward{port, "127.0.0.1", echo->local_endpoint().port()});
  const std::optional<HeadlessSink::MsgBox> box = sink->wait_box("error", 10s);
  ASSERT_TRUE(box) << "the forward listened beside the other listener";
  EXPECT_EQ(box->text.rfind("Failed to listen on " + std::to_string(port) + ": ", 0), 0u) << box->text;
  ::close(other);
}

// A reconnect of a forward runs its listener again, not a desktop session.
TEST_F(PortForwardSession, AReconnectRunsTheForwardAgain) {
  const uint16_t port = testing::unused_listen_port();
  start(port, echo->local_endpoint().port(), false);
  asio::io_context io;
  ASSERT_TRUE(echoes(io, port));
  ASSERT_TRUE(session->reconnect(false));
  EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.conn_type; }), zqh::PORT_FORWARD);
  EXPECT_TRUE([&] {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
      if (echoes(io, port)) return true;
    }
    return false;
  }());
}

// A login the peer refuses (a wrong password) asks the user again and leaves an error line
// saying why in the log, over a peer connection of its own and over the tunnel alike.
TEST_P(PortForwardSession, ARefusedLoginIsLoggedAsAnError) {
  const bool mux = GetParam();
  testkit::LogCapture log;
  const uint16_t port = testing::unused_listen_port();
  create_session(mux, {std::to_string(port), "127.0.0.1", std::to_string(echo->local_endpoint().port())},
                 "Not-The-Password-1");
  session->start();
  asio::io_context io;
  auto socket = connect_local(io, port);
  ASSERT_TRUE(socket);
  auto box = sink->wait_box("re-input-password", 20s);
  ASSERT_TRUE(box) << "no password prompt";
  EXPECT_EQ(box->title, "Wrong Password");
  size_t logged = 0;
  for (const auto& line : log.lines()) {
    logged += line.find(" ERROR [") != std::string::npos && line.find("Wrong Password") != std::string::npos;
  }
  EXPECT_EQ(logged, 1u) << "error lines naming the refusal";
}

// A target the controlled side cannot reach: every channel is refused and its local
// connection closes, and the refusal text reaches the user once for both.
TEST_F(PortForwardSession, TunnelRefusalReachesTheUserOnce) {
  const uint16_t port = testing::unused_listen_port();
  const uint16_t dead = vantor::testing::refusing_endpoint(asio::ip::address_v4::loopback()).port();
  start(port, dead, true);
  asio::io_context io;
  const std::string want = "Failed to access remote 127.0.0.1:" + std::to_string(dead) +
                           ". Please make sure it is reachable/open.";
  for (int i = 0; i < 2; ++i) {
    auto socket = connect_local(io, port);
    ASSERT_TRUE(socket);
    asio::write(*socket, asio::buffer(std::string("hello")));
    std::array<char, 16> buf;
    boost::system::error_code ec;
    socket->read_some(asio::buffer(buf), ec);
    EXPECT_TRUE(ec) << "the refused channel's local connection closes";
  }
  auto box = sink->wait_box("error", 5s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->text, want);
  size_t shown = 0;
  for (const auto& b : sink->boxes()) shown += b.text == want;
  EXPECT_EQ(shown, 1u);
}

// A forwarding session of `type` whose peer is never reached.
SessionConfig unreached_peer(zqh::ConnType type, std::shared_ptr<HeadlessSink> sink) {
  SessionConfig config;
  config.peer_id = "123456789";
  config.conn_type = type;
  config.sink = std::move(sink);
  return config;
}

// Arguments that name no forward (three of them, both ports numbers of at least 1) show the
// usage box and start no listener.
// Tunnel frames sealed straight into the peer stream arrive as messages; once the writer is
// detached (its stream is going) or the stream is closed, it takes nothing and says so, so the
// caller falls back to its queue.
TEST(DirectFrameWriter, SendsUntilDetachedOrClosed) {
  testing::run_task([]() -> zqh_common::Task<void> {
    auto pair = co_await testing::loopback_pair();
    auto writer = port_forward::DirectFrameWriter::for_stream(*pair.client);
    if (!writer) {
      ADD_FAILURE() << "a framed stream takes direct frames";
      co_return;
    }
    EXPECT_TRUE(writer->send(*port_forward::channel_window_message(5, 131072)));
    auto frame = co_await pair.server->next();
    auto parsed = base::parse<zqh::Message>(std::span<const uint8_t>(frame.value().value()));
    EXPECT_TRUE(parsed && parsed.value->port_forward_channel().window_update().add() == 131072);

    auto closed = port_forward::DirectFrameWriter::for_stream(*pair.server);
    pair.server->close();
    EXPECT_FALSE(closed->send(*port_forward::channel_close_message(5)));
    writer->detach();
    EXPECT_FALSE(writer->send(*port_forward::channel_close_message(5)));
  }());
}

// A peer that stops taking bytes fails the relay's sends once the send timeout passes: the
// local connection ends then, instead of its later bytes being read and dropped unseen.
TEST(PlainForwardRelay, EndsTheLocalConnectionWhenSendingToThePeerFails) {
  testing::run_task([]() -> zqh_common::Task<void> {
    using namespace asio::experimental::awaitable_operators;
    auto pair = co_await testing::loopback_pair();  // pair.server never reads
    pair.client->set_send_timeout(200);
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket local(ex);
    co_await local.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto relayed = co_await acceptor.async_accept(asio::use_awaitable);

    // Far more than every buffer between the local client and the stalled peer holds.
    constexpr size_t kTotal = 256u * 1024 * 1024;
    size_t written = 0;
    boost::system::error_code write_error;
    auto write_until_refused = [&]() -> zqh_common::Task<void> {
      const std::vector<uint8_t> chunk(1024 * 1024, 0x5a);
      while (!write_error && written < kTotal) {
        written += co_await asio::async_write(local, asio::buffer(chunk),
                                              asio::redirect_error(asio::use_awaitable, write_error));
      }
      boost::system::error_code ignored;
      local.close(ignored);
    };
    co_await (port_forward::run_forward(std::move(relayed), std::move(pair.client)) && write_until_refused());
    EXPECT_TRUE(write_error) << "the relay took all " << written << " bytes";
    EXPECT_LT(written, kTotal);
  }());
}

// CPU time the process has used so far.
std::chrono::microseconds cpu_used() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// In a process of its own: a client waits in the forward listener's queue while no descriptor
// is left, so every accept fails at once. Exits 0 when the listener waited calmly and still
// ended on Close, 1 (with the CPU time it burnt) when it spun.
[[noreturn]] void listener_out_of_descriptors() {
  asio::io_context io(1);
  const uint16_t port = testing::unused_listen_port();
  port_forward::ListenerParams params;
  params.local_port = port;
  params.requests = std::make_shared<RequestQueue>(io.get_executor());
  auto ended = asio::co_spawn(io, port_forward::listen(params), asio::use_future);
  io.run_for(200ms);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
  testkit::NoFreeDescriptors none;
  if (!none.ok()) _exit(2);
  const auto before = cpu_used();
  io.run_for(500ms);
  const auto burnt = std::chrono::duration_cast<std::chrono::milliseconds>(cpu_used() - before);
  params.requests->push(request::Close{});
  io.run_for(500ms);
  const bool closed = ended.wait_for(0s) == std::future_status::ready && ended.get().has_value();
  std::fprintf(stderr, "CPU time over 500 ms without descriptors: %lld ms; ended on Close: %d\n",
               static_cast<long long>(burnt.count()), closed);
  _exit(burnt < 150ms && closed ? 0 : 1);
}

TEST(PortForwardListener, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << testkit::kNoFreeDescriptorsUnderSanitizer;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, no threads of earlier tests
  EXPECT_EXIT(listener_out_of_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(PortForwardArguments, ThoseNamingNoForwardShowTheUsageAndStartNothing) {
  const std::string port = std::to_string(testing::unused_listen_port());
  const std::vector<std::vector<std::string>> cases{
      {"0", "127.0.0.1", "22"},     {port, "127.0.0.1", "0"},      {port, "127.0.0.1", "-5"},
      {port + "x", "127.0.0.1", "22"}, {port, "127.0.0.1"},         {port, "127.0.0.1", "22", "23"},
      {"", "127.0.0.1", "22"},      {port, "127.0.0.1", "99999999999"},
      {port, "127.0.0.1", "65536"}, {"65536", "127.0.0.1", "22"}};
  for (const auto& args : cases) {
    testkit::TempConfigHome home;
    testkit::LogCapture log;
    auto sink = std::make_shared<HeadlessSink>();
    SessionConfig config = unreached_peer(zqh::PORT_FORWARD, sink);
    config.args = args;
    auto session = Session::create(std::move(config));
    session->start();
    const std::string shown = ::testing::PrintToString(args);
    auto box = sink->wait_box("error", 5s);
    ASSERT_TRUE(box) << shown;
    EXPECT_EQ(box->title, "Error") << shown;
    EXPECT_EQ(box->text,
              "Invalid arguments, usage:<br><br> Vantor --port-forward remote-id listen-port remote-host remote-port")
        << shown;
    EXPECT_FALSE(box->retry) << shown;
    EXPECT_EQ(log.count("listening on port"), 0u) << shown;
    EXPECT_TRUE(refused(static_cast<uint16_t>(std::stoi(port)))) << shown;
    session->close();
  }
}

// An RDP session listens on a port the system chooses, for the peer's RDP port option.
TEST(RdpSession, StartListensForThePeersRdpPort) {
  struct Case {
    const char* option;
    const char* port;
  } cases[] = {{"3390", "3390"}, {"", "3389"}, {"33a", "3389"}};
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    testkit::LogCapture log;
    SessionConfig config = unreached_peer(zqh::RDP, std::make_shared<HeadlessSink>());
    config.options = {{"rdp_port", c.option}, {"rdp_password", "rdp-secret"}};
    auto session = Session::create(std::move(config));
    session->start();
    for (int i = 0; i < 100 && log.count("listening on port 127.0.0.1:") == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.count(std::string("Remote rdp port: ") + c.port), 1u) << c.option;
    EXPECT_EQ(log.count("listening on port 127.0.0.1:"), 1u) << c.option;
    EXPECT_EQ(log.count("rdp-secret"), 0u) << c.option;
    session->close();
  }
}

}  // namespace
}  // namespace vantor::client
