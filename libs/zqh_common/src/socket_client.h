#pragma once

// "host:port" texts (IPv6 literals included), host look-up, the reachable-address choice and
// the server-address check offered to the user interface.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zqh_common {

// An IPv6 literal, bare or bracketed with a port (matched against the whole text). Forms
// starting with "::" or embedding IPv4 do not match and are treated like host names.
inline constexpr const char* kIpv6AddrPattern =
    R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)";

bool is_ipv6_addr_text(std::string_view text);

// `host` with ":port" appended when it has no port (a bare IPv6 literal is bracketed first).
std::string with_default_port(std::string_view host, int32_t port);

// The text with its port moved by `offset`; unchanged when it carries no positive port.
std::string increase_port(std::string_view address, int32_t offset);

// (host, port) of "host:port" or "[v6]:port" (brackets kept); nothing without a valid port.
std::optional<std::pair<std::string, int32_t>> parse_ipv6_socket_addr(std::string_view address);

// The first socket address the text resolves to; "Failed to look up host for <text>" when none.
Task<Result<boost::asio::ip::tcp::endpoint>> resolve_host(std::string_view address);

// Of the addresses the text resolves to, the first that accepts a TCP connection within 1 s (the
// connection is closed at once), else the first of them; a name with one address is not probed.
// For a UDP peer that serves TCP on the same port: a name often has addresses nobody serves.
Task<Result<boost::asio::ip::tcp::endpoint>> connect_tcp_direct(std::string_view address);

// Empty when `server` is usable, else the reason. With `test_with_proxy` and a proxy
// configured, only the address form is checked, nothing is resolved.
std::string test_if_valid_server(std::string_view server, bool test_with_proxy);
// The same with the proxy question answered by `has_proxy` instead of the configuration.
std::string test_if_valid_server(std::string_view server, bool test_with_proxy,
                                 const std::function<bool()>& has_proxy);

// Opens a connected, not yet secured stream to a rendezvous server, relay server or peer:
// "webrtc://..." is a WebRTC endpoint, a target that to_ws_url turns into a ws:// or wss:// URL
// is a WebSocket, anything else is dialled over TCP (through the configured proxy when there is
// one). Errors of the chosen way are returned as they are; no other way is tried.
Task<Result<StreamPtr>> open_stream(std::string_view target, uint64_t timeout_ms);

// The WebRTC way of open_stream. The WebRTC library (which this one does not link, so that
// programs without WebRTC stay free of its stack) installs it when it is loaded; until then a
// "webrtc://" target fails with "WebRTC connections are not available in this build".
using WebRtcOpener = std::function<Task<Result<StreamPtr>>(std::string endpoint, uint64_t timeout_ms)>;
void set_webrtc_opener(WebRtcOpener opener);

// Sleeps for a small positive number of seconds (process clock). A negative, infinite or NaN
// value is a programming error and throws std::invalid_argument.
Task<void> sleep(float seconds);

}  // namespace zqh_common
