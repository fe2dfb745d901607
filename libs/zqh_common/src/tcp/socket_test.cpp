// test-label: transport tsan
#include "libs/zqh_common/src/tcp/socket.h"

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/held_lookup.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zqh_common {
namespace {

using vantor::testing::refusing_endpoint;
using vantor::testing::run_task;

// Nothing accepts here: the system completes the connection into the listener's queue, which is
// enough for the client side. Port 0 lets the system pick a free port.
TEST(ConnectAny, ConnectsWithNoDelay) {
  run_task([]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listener(ex, {asio::ip::address_v4::loopback(), 0});
    auto socket = co_await connect_any("127.0.0.1:" + std::to_string(listener.local_endpoint().port()));
    CO_ASSERT_TRUE(socket);
    asio::ip::tcp::no_delay no_delay;
    socket->get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
    EXPECT_EQ(socket->remote_endpoint().port(), listener.local_endpoint().port());
  }());
}

TEST(ConnectAny, Failures) {
  uint16_t closed_port = refusing_endpoint(asio::ip::address_v4::loopback()).port();
  // The first address splits and parses but its connect fails; the second has no colon and is
  // rejected before any look-up.
  const struct {
    std::string address;
    ErrorKind kind;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(closed_port), ErrorKind::Other},
      {"no port here", ErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    // The values go in as parameters, which are copied into the coroutine's frame. Captures would
    // stay in the lambda object, which the coroutine does not keep alive.
    run_task([](std::string address, ErrorKind kind) -> Task<void> {
      auto result = co_await connect_any(address);
      CO_ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, kind) << address;
      EXPECT_FALSE(result.error().message.empty()) << address;
    }(c.address, c.kind));
  }
}

TEST(ResolveAll, NamesAndLiterals) {
  run_task([]() -> Task<void> {
    auto named = co_await resolve_all("localhost:8080");
    // Reports the reason first, because the assertion below ends the coroutine without it.
    if (!named) ADD_FAILURE() << named.error().message;
    CO_ASSERT_TRUE(named);
    CO_ASSERT_FALSE(named->empty());
    for (const auto& e : *named) {
      EXPECT_TRUE(e.address().is_loopback()) << e.address().to_string();
      EXPECT_EQ(e.port(), 8080);
    }
    auto literal = co_await resolve_all("[::1]:21116");
    CO_ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, (std::vector<asio::ip::tcp::endpoint>{{asio::ip::address_v6::loopback(), 21116}}));
  }());
}

// A look-up the system does not answer (a silent name server) ends with a cancel, as a session's
// close or a service's stop cancels its connect, and the runtime that ran it runs dry at once.
TEST(ResolveAll, ACancelEndsALookUpTheSystemHasNotAnswered) {
  const std::string held = std::string(vantor::testkit::kHeldHost) + ":80";  // the task holds a view of it
  asio::io_context io;
  asio::cancellation_signal stop;
  std::promise<std::string> outcome;
  asio::co_spawn(io, resolve_all(held),
                 asio::bind_cancellation_slot(stop.slot(), [&outcome](std::exception_ptr e, auto result) {
                   // The exception is checked first, since `result` holds only a default value
                   // when the task ended by throwing.
                   outcome.set_value(e ? "cancelled" : result ? "resolved" : result.error().message);
                 }));
  std::thread runner([&io] { io.run(); });
  // A failed ASSERT returns from the test at once, and destroying a thread that is still joinable
  // would terminate the program. The held look-ups are released before the join, so that the join
  // cannot wait for them.
  struct Cleanup {
    std::thread& runner;
    ~Cleanup() {
      vantor::testkit::release_held_lookups();
      if (runner.joinable()) runner.join();
    }
  } cleanup{runner};
  // Waits until the look-up is really in progress; an earlier cancel could end the task before it
  // reached the wait under test.
  ASSERT_TRUE(vantor::testkit::eventually([] { return vantor::testkit::held_lookups_waiting() == 1; },
                                          std::chrono::seconds(5)));
  const auto started = std::chrono::steady_clock::now();
  // Posted because a cancellation signal is not thread-safe: it must be emitted on the thread that
  // runs the coroutine.
  asio::post(io, [&stop] { stop.emit(asio::cancellation_type::terminal); });
  auto ended = outcome.get_future();
  // The wait is bounded, so a cancel that does not get through fails the test instead of hanging
  // it.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "the cancel waits for the system's answer";
  EXPECT_EQ(ended.get(), "cancelled");
  // Returns once `io` has no work left, so the time measured next covers the runtime's end as well
  // as the task's.
  runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "the runtime waited for the look-up";
  // Still one waiting shows that the cancel ended the task, not an answer that happened to arrive.
  EXPECT_EQ(vantor::testkit::held_lookups_waiting(), 1) << "the system's look-up was still in progress";
}

TEST(ConnectFirst, TriesEachAddressInOrder) {
  const auto v4 = asio::ip::address(asio::ip::address_v4::loopback());
  const auto v6 = asio::ip::address(asio::ip::address_v6::loopback());
  asio::io_context io;
  asio::ip::tcp::acceptor listen_v4(io, {v4, 0});
  asio::ip::tcp::acceptor listen_v6(io, {v6, 0});
  const auto served_v4 = listen_v4.local_endpoint();
  const auto served_v6 = listen_v6.local_endpoint();
  // Without a local address, each attempt binds to port 0 of its endpoint's family. The 2000 ms
  // apply to each attempt, not to the whole list.
  const auto bound = ConnectAttempts{.bind_with_reuse = true, .local = std::nullopt, .timeout_ms = 2000};
  struct Case {
    std::string name;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    ConnectAttempts how;
    std::optional<asio::ip::tcp::endpoint> connects_to;  // none: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      // "localhost" on a stock system: ::1 first, the daemon on 127.0.0.1 only.
      {"v6 refuses, v4 serves", {refusing_endpoint(v6), served_v4}, {}, served_v4, ""},
      {"v4 refuses, v6 serves", {refusing_endpoint(v4), served_v6}, {}, served_v6, ""},
      // Each attempt binds a socket of its own endpoint's family.
      {"bound, v6 refuses, v4 serves", {refusing_endpoint(v6), served_v4}, bound, served_v4, ""},
      {"first serving address wins", {served_v6, served_v4}, bound, served_v6, ""},
      {"all refuse", {refusing_endpoint(v6), refusing_endpoint(v4)}, bound, std::nullopt, "Connection refused"},
      {"nothing resolved", {}, {}, std::nullopt, "could not resolve to any address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_task(io, [](const Case& c) -> Task<void> {
      auto socket = co_await connect_first(c.endpoints, c.how);
      // When every address refuses, the message is that of the last attempt; for an empty list it
      // is the error set before the loop.
      if (!c.connects_to) {
        CO_ASSERT_FALSE(socket.has_value());
        EXPECT_EQ(socket.error().message, c.error);
        co_return;
      }
      if (!socket) ADD_FAILURE() << socket.error().message;
      CO_ASSERT_TRUE(socket.has_value());
      // The remote address tells which endpoint was chosen. Where both listeners serve, only the
      // order of the list decides.
      EXPECT_EQ(socket->remote_endpoint(), *c.connects_to);
      asio::ip::tcp::no_delay no_delay;
      socket->get_option(no_delay);
      EXPECT_TRUE(no_delay.value());
    }(c));
  }
}

TEST(ConnectFirst, BindsTheGivenLocalAddressWithReuse) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  // A port that was free a moment ago, for the connecting socket to bind.
  const asio::ip::tcp::endpoint free_local = [] {
    asio::io_context probe_io;
    asio::ip::tcp::acceptor probe(probe_io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint();
  }();
  run_task(io, [](asio::ip::tcp::endpoint server, asio::ip::tcp::endpoint local) -> Task<void> {
    // Held in the coroutine's frame because connect_first keeps only a span of it.
    std::vector<asio::ip::tcp::endpoint> endpoints{server};
    ConnectAttempts how{.bind_with_reuse = true, .local = local, .timeout_ms = 2000};
    auto socket = co_await connect_first(endpoints, how);
    if (!socket) ADD_FAILURE() << socket.error().message;
    CO_ASSERT_TRUE(socket.has_value());
    // Equal down to the port, which shows the socket was bound to the given address and did not
    // get a port from the system.
    EXPECT_EQ(socket->local_endpoint(), local);
    asio::socket_base::reuse_address reuse;
    socket->get_option(reuse);
    EXPECT_TRUE(reuse.value());
  }(listener.local_endpoint(), free_local));
}

TEST(AcceptUnless, GivesTheConnectionOrEndsWithTheOtherOrTheFailure) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  // Connects before anyone accepts. The connection waits in the listener's queue, so the first
  // accept_unless finds it at once and the five-second sleep is cancelled.
  client.connect(listener.local_endpoint());
  run_task(io, [](asio::ip::tcp::acceptor& acceptor) -> Task<void> {
    boost::system::error_code ec;
    auto accepted = co_await accept_unless(acceptor, sleep_for(std::chrono::seconds(5)), ec);
    EXPECT_TRUE(accepted.has_value()) << ec.message();

    // The queue is empty now, so the 20 ms sleep ends first and the accept is cancelled.
    accepted = co_await accept_unless(acceptor, sleep_for(std::chrono::milliseconds(20)), ec);
    EXPECT_FALSE(accepted.has_value());
    EXPECT_EQ(ec, asio::error::operation_aborted) << "nobody connected, so the other ended it";

    bool thrown = false;
    // The co_return after the throw makes the lambda a coroutine, so the exception is raised
    // inside the task and not at the call that creates it.
    try {
      (void)co_await accept_unless(acceptor, []() -> Task<void> { throw std::runtime_error("gone"); co_return; }(), ec);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown) << "the other's exception goes on";

    // An accept on a closed listener fails by itself, with a code other than operation_aborted.
    // That lets a caller tell a broken listener from `other` having ended.
    acceptor.close();
    accepted = co_await accept_unless(acceptor, sleep_for(std::chrono::seconds(5)), ec);
    EXPECT_FALSE(accepted.has_value());
    EXPECT_TRUE(ec && ec != asio::error::operation_aborted) << ec.message();
  }(listener));
}

// The other end is a notification given all the time from another thread while the listener
// runs on a strand of two threads, so that it often ends in the instant a connection is accepted; each client
// reads the byte its connection is answered with, and a connection closed unanswered reads the
// end instead.
TEST(AcceptUnless, NoConnectionIsDroppedWhenTheOtherEndsAsItIsAccepted) {
  constexpr int kClients = 500;
  asio::thread_pool pool(2);
  // The listener, the notification and the serving coroutine share this strand, so their handlers
  // never overlap although the pool has two threads.
  const auto strand = asio::make_strand(pool);
  asio::ip::tcp::acceptor listener(strand, {asio::ip::address_v4::loopback(), 0});
  Notify ticks(strand);
  std::atomic<bool> clients_done{false};
  std::atomic<bool> served_all{false};
  std::atomic<int> dropped{0};
  std::thread clients([&, endpoint = listener.local_endpoint()] {
    asio::io_context client_io;
    // One client at a time: each waits for its byte or the end of the stream before the next
    // connects, so a lost connection is counted and does not hold up the rest.
    for (int i = 0; i < kClients; ++i) {
      asio::ip::tcp::socket client(client_io);
      client.connect(endpoint);
      char byte = 0;
      boost::system::error_code ec;
      asio::read(client, asio::buffer(&byte, 1), ec);
      if (ec) ++dropped;
    }
    clients_done = true;
  });
  std::thread ticker([&] {
    // Runs until the server has finished, not just the clients. After the last client the server
    // may be waiting in accept_unless, and only another tick lets it return and see
    // `clients_done`.
    while (!served_all) {
      ticks.notify_one();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  auto served = asio::co_spawn(strand, [](asio::ip::tcp::acceptor& acceptor, Notify& ticks,
                                        std::atomic<bool>& clients_done) -> Task<int> {
    int served = 0;
    while (!clients_done) {
      boost::system::error_code ec;
      auto accepted = co_await accept_unless(acceptor, ticks.wait(), ec);
      // The tick came first, so go round again and check whether the clients are done.
      if (!accepted) continue;
      ++served;
      // The socket closes at the end of this pass, after the byte was written, so the client reads
      // its answer before the end of the stream.
      co_await asio::async_write(*accepted, asio::buffer("x", 1), asio::use_awaitable);
    }
    co_return served;
  }(listener, ticks, clients_done), asio::use_future);
  // The order matters: the clients end first, which lets the server's loop finish, and only then
  // is the ticker told to stop.
  clients.join();
  const int count = served.get();
  served_all = true;
  ticker.join();
  // A connection accepted but not handed over would show twice: its client reads no byte, and the
  // server's count falls short of 500.
  EXPECT_EQ(dropped.load(), 0);
  EXPECT_EQ(count, kClients);
}

}  // namespace
}  // namespace zqh_common
