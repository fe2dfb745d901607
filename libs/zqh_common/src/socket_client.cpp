#include "libs/zqh_common/src/socket_client.h"

#include <mutex>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/websocket/websocket.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cmath>
#include <netdb.h>
#include <regex>
#include <stdexcept>
#include <vector>

namespace zqh_common {
namespace {

const std::regex& ipv6_pattern() {
  static const std::regex pattern(kIpv6AddrPattern, std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

// A port text that parses as a signed 32-bit number above 0.
std::optional<int32_t> valid_port(std::string_view text) {
  int32_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0) return std::nullopt;
  return port;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string_view::npos; start = at + sep.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

bool is_ipv6_addr_text(std::string_view text) {
  return std::regex_match(text.begin(), text.end(), ipv6_pattern());
}

std::string with_default_port(std::string_view host, int32_t port) {
  if (is_ipv6_addr_text(host)) {
    if (host.starts_with('[')) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  if (host.find(':') != std::string_view::npos) return std::string(host);
  return std::string(host) + ":" + std::to_string(port);
}

std::string increase_port(std::string_view address, int32_t offset) {
  std::string_view sep = ":";
  if (is_ipv6_addr_text(address)) {
    if (!address.starts_with('[')) return std::string(address);
    sep = "]:";
  } else if (address.find(':') == std::string_view::npos) {
    return std::string(address);
  }
  auto parts = split(address, sep);
  if (parts.size() != 2) return std::string(address);
  auto port = valid_port(parts[1]);
  if (!port) return std::string(address);
  return std::string(parts[0]) + std::string(sep) + std::to_string(*port + offset);
}

std::optional<std::pair<std::string, int32_t>> parse_ipv6_socket_addr(std::string_view address) {
  std::string_view sep = ":";
  std::string host_suffix;
  if (is_ipv6_addr_text(address)) {
    if (!address.starts_with('[')) return std::nullopt;
    sep = "]:";
    host_suffix = "]";
  } else if (address.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  auto parts = split(address, sep);
  if (parts.size() != 2) return std::nullopt;
  auto port = valid_port(parts[1]);
  if (!port) return std::nullopt;
  return std::pair{std::string(parts[0]) + host_suffix, *port};
}

Task<Result<boost::asio::ip::tcp::endpoint>> resolve_host(std::string_view address) {
  std::string text(address);
  auto all = co_await resolve_all(text);
  if (!all) co_return all.error();
  if (all->empty()) co_return Error::other("Failed to look up host for " + text);
  co_return all->front();
}

Task<Result<boost::asio::ip::tcp::endpoint>> connect_tcp_direct(std::string_view address) {
  std::string text(address);
  auto all = co_await resolve_all(text);
  if (!all) co_return all.error();
  if (all->empty()) co_return Error::other("Failed to look up host for " + text);
  if (all->size() == 1) co_return all->front();  // nothing to choose
  auto attempt = [](std::vector<boost::asio::ip::tcp::endpoint> endpoints)
      -> Task<Result<boost::asio::ip::tcp::endpoint>> {
    auto socket = co_await connect_first(endpoints);
    if (!socket) co_return socket.error();
    boost::system::error_code ec;
    auto peer = socket->remote_endpoint(ec);
    if (ec) co_return io_error(ec);
    co_return peer;
  };
  auto connected = co_await timeout(1000, attempt(*all));
  if (connected) co_return connected;
  co_return all->front();
}

std::string test_if_valid_server(std::string_view server, bool test_with_proxy,
                                 const std::function<bool()>& has_proxy) {
  std::string text(server);
  if (is_ipv6_addr_text(text)) {
    if (!text.starts_with('[')) text = "[" + text + "]:0";
  } else if (text.find(':') == std::string::npos) {
    text += ":0";
  }
  if (test_with_proxy && has_proxy && has_proxy()) {
    // A literal socket address, or a domain and a 16-bit port split at the last colon.
    boost::system::error_code ec;
    if (auto parsed = parse_ipv6_socket_addr(text)) {
      std::string host = parsed->first;
      if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
      boost::asio::ip::make_address(host, ec);
      if (!ec && parsed->second <= 65535) return "";
    }
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return "Target address is invalid: invalid address format";
    std::string_view port_text = std::string_view(text).substr(colon + 1);
    uint16_t port = 0;
    auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (perr != std::errc() || end != port_text.data() + port_text.size())
      return "Target address is invalid: invalid address format";
    if (colon > 255) return "Target address is invalid: overlong domain";
    return "";
  }
  std::string host, port;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    host = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    port = close == std::string::npos ? "" : text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (found) ::freeaddrinfo(found);
  if (rc != 0) return ::gai_strerror(rc);
  return "";
}

namespace {
std::mutex& webrtc_opener_mutex() {
  static std::mutex mu;
  return mu;
}
WebRtcOpener& webrtc_opener() {
  static WebRtcOpener* opener = new WebRtcOpener;
  return *opener;
}
}  // namespace

void set_webrtc_opener(WebRtcOpener opener) {
  std::lock_guard lock(webrtc_opener_mutex());
  webrtc_opener() = std::move(opener);
}

Task<Result<StreamPtr>> open_stream(std::string_view target, uint64_t timeout_ms) {
  if (target.starts_with("webrtc://")) {
    WebRtcOpener opener;
    {
      std::lock_guard lock(webrtc_opener_mutex());
      opener = webrtc_opener();
    }
    if (!opener) co_return Error::other("WebRTC connections are not available in this build");
    co_return co_await opener(std::string(target), timeout_ms);
  }
  std::string url = to_ws_url(target);
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    auto ws = co_await WsPacketStream::connect(url, timeout_ms);
    if (!ws) co_return ws.error();
    co_return StreamPtr(std::move(*ws));
  }
  co_return co_await dial_via_proxy(std::string(target), std::nullopt, timeout_ms);
}

std::string test_if_valid_server(std::string_view server, bool test_with_proxy) {
  return test_if_valid_server(server, test_with_proxy, [] { return config::Config::has_proxy(); });
}

Task<void> sleep(float seconds) {
  if (seconds < 0) throw std::invalid_argument("cannot convert float seconds to Duration: value is negative");
  if (!std::isfinite(seconds) || seconds > 1e9f)
    throw std::invalid_argument("cannot convert float seconds to Duration: value is either too big or NaN");
  co_await sleep_for(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace zqh_common
