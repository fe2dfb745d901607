#pragma once

// TCP sockets with the program's options, name resolution and listeners.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <boost/asio/ip/tcp.hpp>

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqh_common {

// Every socket address that "host:port" (a bracketed IPv6 literal allowed) resolves to, in
// the resolver's order; a literal address needs no look-up.
Task<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_all(std::string_view address);

// For tests: the addresses a host name resolves to, in order, in place of the system's look-up
// (a stock system's "localhost" gives ::1 before 127.0.0.1, a test machine's may not). When
// `lookup` answers nothing the system looks the name up; an empty function puts it back.
using HostLookup = std::function<std::optional<std::vector<asio::ip::address>>(std::string_view host)>;
void set_host_lookup_for_tests(HostLookup lookup);

// How `connect_first` makes each attempt.
struct ConnectAttempts {
  // Bind each attempt's socket first, with port and address reuse on, to `local`, or when none
  // is given to port 0 of the unspecified address of the endpoint's family.
  bool bind_with_reuse = false;
  std::optional<asio::ip::tcp::endpoint> local;
  // Bounds each attempt on its own; 0 leaves the bound to the caller, who then bounds the whole.
  uint64_t timeout_ms = 0;
};

// A connection to the first of `endpoints`, tried in order, that accepts, with no-delay on. A
// name often resolves to several addresses of which only some are served (a daemon on
// 127.0.0.1 while "localhost" gives ::1 first), so every outgoing connect to a resolved name
// goes through here. When none accepts: the error of the last attempt ("could not resolve to
// any address" for an empty list).
Task<Result<asio::ip::tcp::socket>> connect_first(std::span<const asio::ip::tcp::endpoint> endpoints,
                                                  ConnectAttempts how = {});

// `connect_first` to every address `address` ("host:port") resolves to, unbound and unbounded.
Task<Result<asio::ip::tcp::socket>> connect_any(std::string address);

// Switches on port and address reuse (SO_REUSEPORT, SO_REUSEADDR) of an open socket or
// acceptor, before its bind; their failures are ignored.
template <class Socket>
void allow_address_reuse(Socket& socket) {
  int on = 1;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::reuse_address(true), ignored);
}

// A TCP socket of the address's family bound to it; with `reuse`, port and address reuse are
// switched on first (their failures are ignored).
Result<asio::ip::tcp::socket> new_tcp_socket(const Executor& ex, const asio::ip::tcp::endpoint& local, bool reuse);

// A listening socket on `address`: without reuse a plain bind; with reuse the first resolved
// address, port and address reuse, backlog 128. Without `share_port` the port is not reused: on
// Linux that would let this listener and another one of the same user that reuses it take turns
// at the port's connections, where the bind should fail.
Task<Result<asio::ip::tcp::acceptor>> bind_listener(std::string_view address, bool reuse, bool share_port = true);

// The next connection `acceptor` accepts, unless `other` ends first: then none, with `ec`
// operation_aborted. A race of the two (`accept || other`) closes a connection accepted in the
// instant `other` ends, and its client sees it dropped; here a connection accepted at all is
// returned. `ec` also carries a failed accept; an exception of `other` that ended first goes on.
Task<std::optional<asio::ip::tcp::socket>> accept_unless(asio::ip::tcp::acceptor& acceptor, Task<void> other,
                                                         boost::system::error_code& ec);

}  // namespace zqh_common
