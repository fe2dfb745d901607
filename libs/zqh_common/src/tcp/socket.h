#pragma once

// TCP sockets with the program's options, name resolution and listeners.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zqh_common {

// Every socket address that "host:port" (a bracketed IPv6 literal allowed) resolves to, in
// the resolver's order; a literal address needs no look-up.
Task<Result<std::vector<asio::ip::tcp::endpoint>>> resolve_all(std::string_view address);

// A connection to the first address `address` resolves to that accepts, with no-delay on; the
// last connect error when none does.
Task<Result<asio::ip::tcp::socket>> connect_any(std::string address);

// A TCP socket of the address's family bound to it; with `reuse`, port and address reuse are
// switched on first (their failures are ignored).
Result<asio::ip::tcp::socket> new_tcp_socket(const Executor& ex, const asio::ip::tcp::endpoint& local, bool reuse);

// A listening socket on `address`: without reuse a plain bind; with reuse the first resolved
// address, port and address reuse, backlog 128.
Task<Result<asio::ip::tcp::acceptor>> bind_listener(std::string_view address, bool reuse);

}  // namespace zqh_common
