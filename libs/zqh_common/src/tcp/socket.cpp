/*
 * Turns "host:port" text into connected or listening TCP sockets, in coroutines that return
 * ordinary failures as a Result. An outgoing connect runs from connect_any through resolve_all to
 * connect_first, and bind_listener resolves its address the same way. resolve_all asks a test's
 * look-up first, then tries the text as a literal address, and only then starts a thread for the
 * system's resolver. That test look-up is the one piece of state shared between calls, and a mutex
 * guards it. accept_unless stands apart: it races an accept against another task without losing a
 * connection.
 */
#include "libs/zqh_common/src/tcp/socket.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zqh_common {
namespace {

// Splits "host:port" / "[v6]:port" into host and port text.
bool split_host_port(std::string_view address, std::string& host, std::string& port) {
  if (address.starts_with('[')) {
    auto close = address.find("]:");
    if (close == std::string_view::npos) return false;
    // For "[::1]:80" the bracket closes at index 4, so the host is the three characters from index
    // 1, "::1", and the port starts at index 6.
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    return true;
  }
  // Splits at the last colon, so an unbracketed "::1:80" gives "::1" and "80". Neither part is
  // checked here; an empty host or a port that is no number passes through to the caller.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  return true;
}

std::mutex& host_lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}
HostLookup& host_lookup() {
  static HostLookup lookup;
  return lookup;
}

// The test's answer for `host`, when a test set a look-up and it knows the name.
std::optional<std::vector<asio::ip::tcp::endpoint>> looked_up_for_tests(const std::string& host,
                                                                         const std::string& port) {
  // Copied under the lock and called outside it, so a look-up may itself replace the look-up
  // without a deadlock, and a replaced one lives until its call returns.
  HostLookup lookup;
  {
    std::lock_guard lock(host_lookup_mutex());
    lookup = host_lookup();
  }
  if (!lookup) return std::nullopt;
  uint16_t number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be a number up to 65535. "80x", "70000" or a service name such as "http"
  // counts as no answer and is left to the steps after this one.
  if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
  auto addresses = lookup(host);
  if (!addresses) return std::nullopt;
  std::vector<asio::ip::tcp::endpoint> out;
  for (const auto& a : *addresses) out.emplace_back(a, number);
  return out;
}

// The system's look-up of a name, on a thread of its own. getaddrinfo cannot be interrupted, and
// the resolver's own background thread is joined when its runtime ends, so a cancel (a session's
// close, a service's stop) would wait for the system resolver's time-out. Here a cancel ends the
// wait at once, with operation_aborted thrown as for any cancelled socket operation; the answer
// that comes later is dropped with the thread.
Task<Result<std::vector<asio::ip::tcp::endpoint>>> system_lookup(std::string host, std::string port) {
  struct Lookup {
    explicit Lookup(Executor ex) : done(std::move(ex)) {}
    Notify done;
    std::mutex mutex;
    boost::system::error_code ec;
    std::vector<asio::ip::tcp::endpoint> found;
  };
  // Owned by both the coroutine and the thread, so the thread can still store its answer after a
  // cancel has destroyed the coroutine.
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  try {
    std::thread([lookup, host = std::move(host), port = std::move(port)] {
      // Only gives the resolver a context to belong to. It is never run, because the resolve call
      // below blocks this thread.
      asio::io_context io(1);
      asio::ip::tcp::resolver resolver(io);
      boost::system::error_code ec;
      auto results = resolver.resolve(host, port, ec);
      {
        std::lock_guard lock(lookup->mutex);
        lookup->ec = ec;
        for (const auto& entry : results) lookup->found.push_back(entry.endpoint());
      }
      // Comes after the result is stored and the lock released, so the woken coroutine finds a
      // complete answer.
      lookup->done.notify_one();
    }).detach();
  } catch (const std::system_error& e) {
    co_return Error::other(std::string("could not start the name look-up: ") + e.what());
  }
  co_await lookup->done.wait();
  // Taken after the last suspension, so the mutex is never held across a wait.
  std::lock_guard lock(lookup->mutex);
  if (lookup->ec) co_return io_error(lookup->ec);
  co_return std::move(lookup->found);
}

}  // namespace

void set_host_lookup_for_tests(HostLookup lookup) {
  std::lock_guard lock(host_lookup_mutex());
  host_lookup() = std::move(lookup);
}

// `address` is a view that is read when the task first runs, so its text must live until then.
Task<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_all(std::string_view address) {
  std::string host, port;
  if (!split_host_port(address, host, port))
    co_return Error::invalid_input("invalid socket address");
  // Comes before the literal check, so a test's look-up is asked about literal hosts too.
  if (auto given = looked_up_for_tests(host, port)) co_return std::move(*given);
  // A literal address needs no thread.
  boost::system::error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  uint16_t number = 0;
  auto [end, number_ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!literal_ec && number_ec == std::errc() && end == port.data() + port.size())
    co_return std::vector<asio::ip::tcp::endpoint>{{literal, number}};
  auto looked_up = system_lookup(std::move(host), std::move(port));
  co_return co_await std::move(looked_up);
}

// The endpoints are read between suspensions, so what the span points to must outlive the task.
Task<Result<asio::ip::tcp::socket>> connect_first(std::span<const asio::ip::tcp::endpoint> endpoints,
                                                  ConnectAttempts how) {
  auto ex = co_await asio::this_coro::executor;
  auto connect = [](asio::ip::tcp::socket& s, asio::ip::tcp::endpoint to) -> Task<Result<void>> {
    auto [ec] = co_await s.async_connect(to, asio::as_tuple(asio::use_awaitable));
    // A cancel leaves by exception. Returned as an error, it would count as one more failed
    // address and the loop would try the next.
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    co_return Result<void>{};
  };
  Error last = Error::invalid_input("could not resolve to any address");
  for (const auto& to : endpoints) {
    // Each attempt gets a new socket. Left unopened here, it is opened by async_connect with the
    // family of the endpoint.
    Result<asio::ip::tcp::socket> socket = asio::ip::tcp::socket(ex);
    if (how.bind_with_reuse) {
      auto any = to.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                       : asio::ip::address(asio::ip::address_v4::any());
      socket = new_tcp_socket(ex, how.local.value_or(asio::ip::tcp::endpoint(any, 0)), true);
    }
    if (!socket) {
      last = socket.error();
      continue;
    }
    // Not a conditional expression: the compiler mishandles co_await inside one.
    Result<void> connected;
    // The limit starts anew for each endpoint: three silent addresses at 2000 ms can take six
    // seconds in all.
    if (how.timeout_ms) {
      connected = co_await timeout(how.timeout_ms, connect(*socket, to));
    } else {
      connected = co_await connect(*socket, to);
    }
    if (!connected) {
      last = connected.error();
      continue;
    }
    boost::system::error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return std::move(*socket);
  }
  co_return last;
}

// Takes the address by value so that the coroutine owns the text that resolve_all views; `addrs`
// likewise outlives the span given to connect_first.
Task<Result<asio::ip::tcp::socket>> connect_any(std::string address) {
  auto addrs = co_await resolve_all(address);
  if (!addrs) co_return addrs.error();
  co_return co_await connect_first(*addrs);
}

Result<asio::ip::tcp::socket> new_tcp_socket(const Executor& ex, const asio::ip::tcp::endpoint& local, bool reuse) {
  asio::ip::tcp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(local.protocol(), ec);
  if (ec) return io_error(ec);
  // Must stand between open and bind: the options need an open socket and count only for a bind
  // that follows.
  if (reuse) allow_address_reuse(socket);
  socket.bind(local, ec);
  if (ec) return io_error(ec);
  return socket;
}

Task<Result<asio::ip::tcp::acceptor>> bind_listener(std::string_view address, bool reuse, bool share_port) {
  auto ex = co_await asio::this_coro::executor;
  auto addrs = co_await resolve_all(address);
  if (!addrs) co_return addrs.error();
  if (addrs->empty()) co_return Error::invalid_input("could not resolve to any address");
  const auto& local = addrs->front();
  asio::ip::tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.open(local.protocol(), ec);
  if (ec) co_return io_error(ec);
  if (reuse && share_port) {
    allow_address_reuse(acceptor);
  } else if (reuse) {
    boost::system::error_code ignored;
    acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
  }
  acceptor.bind(local, ec);
  if (ec) co_return io_error(ec);
  acceptor.listen(reuse ? 128 : asio::socket_base::max_listen_connections, ec);
  if (ec) co_return io_error(ec);
  co_return std::move(acceptor);
}

Task<std::optional<asio::ip::tcp::socket>> accept_unless(asio::ip::tcp::acceptor& acceptor, Task<void> other,
                                                         boost::system::error_code& ec) {
  auto ex = co_await asio::this_coro::executor;
  // A parallel group hands over the result of every operation, the one it cancelled too: an
  // accept that completed before its cancellation took effect still brings its socket.
  auto [order, accept_ec, socket, other_error] =
      co_await asio::experimental::make_parallel_group(acceptor.async_accept(asio::deferred),
                                                       asio::co_spawn(ex, std::move(other), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  ec = accept_ec;
  // Tested before the order of completion, so a connection wins even when `other` ended first; an
  // exception of `other` is then dropped.
  if (!accept_ec) co_return std::move(socket);
  // Index 1 is `other`. When the accept failed first, an exception from `other` may only come from
  // its being cancelled, so it is not passed on and `ec` tells the failure.
  if (order[0] == 1 && other_error) std::rethrow_exception(other_error);
  co_return std::nullopt;
}

}  // namespace zqh_common
