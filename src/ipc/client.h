#pragma once

// Client operations on the "--server" process's main channel (and "_url" of the UI): read or
// change its configuration, options and proxy, tell it of an event, hand a link to the UI.
//
// Each call opens its own connection, sends one message, reads at most one answer and drops
// the connection; nothing is retried. Connect and answer wait 1000 ms each (get_config_async:
// the caller's timeout for both). A query counts only the first message it reads: another
// variant, another name or a frame that is not a message is no answer. Reading operations
// fall back to, and adopt answers into, this process's configuration.
//
// Pairs: the `_async` form runs on the caller's runtime; the form without the ending runs it
// on a new single-thread runtime of the calling thread, which must not be running tasks.

#include "src/ipc/connection.h"

#include <optional>
#include <string>
#include <tuple>

namespace vantor::ipc {

inline constexpr uint64_t kClientTimeoutMs = 1000;

using SocksWsPair = std::tuple<std::optional<Socks5Server>, std::string>;

Task<Result<std::optional<std::string>>> get_config_async(std::string name, uint64_t timeout_ms);
Result<std::optional<std::string>> get_config(const std::string& name);
Task<Result<void>> set_config_async(std::string name, std::string value);
Result<void> set_config(const std::string& name, const std::string& value);
// The server process's ID (adopted with its salt), else the local one.
std::string get_id();

Task<StringMap> get_options_async();
StringMap get_options();
Task<Result<void>> set_options_async(StringMap options);
Result<void> set_options(const StringMap& options);
// Sets (or, with an empty value, removes) one option; a failure is logged and returned (the
// change refused, or a policy change nobody confirmed).
Result<void> set_option(const std::string& key, const std::string& value);

Task<std::optional<Socks5Server>> get_socks_async();
std::optional<Socks5Server> get_socks();
Task<Result<void>> set_socks_async(Socks5Server socks);
Result<void> set_socks(const Socks5Server& socks);
Task<SocksWsPair> get_socks_ws_async();
SocksWsPair get_socks_ws();

Task<Result<void>> test_rendezvous_server_async();
Result<void> test_rendezvous_server();
Task<Result<void>> notify_deployed_async();
Result<void> notify_deployed();
Task<Result<void>> send_url_scheme_async(std::string url);
Result<void> send_url_scheme(const std::string& url);
Task<Result<void>> set_controlling_session_count_async(uint64_t count);
Result<void> set_controlling_session_count(uint64_t count);

// Runs `task` on a new single-thread runtime of the calling thread.
template <class T>
T run_blocking(Task<T> task);

// The common services of these operations, installed where a process starts (UI and "--server"
// modes); `install_ipc_services` is idempotent.
void install_ipc_services();

}  // namespace vantor::ipc

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace vantor::ipc {

template <class T>
T run_blocking(Task<T> task) {
  boost::asio::io_context io(1);
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace vantor::ipc
