#pragma once

// Outgoing TCP connections through the configured proxy: SOCKS5 (RFC 1928/1929), HTTP CONNECT
// and HTTPS CONNECT (the same request inside TLS to the proxy), and `dial_via_proxy`, which
// opens a framed TCP stream through the proxy or directly.
//
// Every step of a proxy connect (TCP connect to the proxy, the handshake, each HTTPS attempt) is
// bounded by the client's time-out on its own; there is no overall deadline.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zqh_common {

inline constexpr uint64_t kDefaultProxyTimeoutMs = 600;
inline constexpr uint16_t kDefaultSocks5Port = 1080;
inline constexpr size_t kMaxProxyReplyHeadLen = 4096;
inline constexpr size_t kMaxProxyReplyHeaders = 16;

// The error texts of a failed proxy connect.
namespace proxy_error {
Error io(const Error& inner);                      // "IO Error: ..."
Error target_parse(std::string_view text);         // "Target parse error: ..."
Error http_parse(std::string_view reason);         // "HTTP parse error: ..."
Error header_too_long(size_t length);              // "The maximum response header length is exceeded: N"
Error end_of_file();                               // "The end of file is reached"
Error url_bad_scheme(std::string_view text);       // "The url is error: ..."
Error url_parse(std::string_view reason);          // "The url parse error: ..."
Error no_http_code();                              // "No HTTP code was found in the response"
Error http_code(uint16_t code);                    // "The HTTP code is not equal 200: N"
Error address_resolution(std::string_view text);   // "The proxy address resolution failed: ..."
Error platform_tls(std::string_view text);         // "Platform TLS error: ..."
}  // namespace proxy_error

struct ProxyCredentials {
  std::string username;
  std::string password;
  bool operator==(const ProxyCredentials&) const = default;
};

struct ProxyKind {
  enum class Type { Http, Https, Socks5 };
  Type type = Type::Socks5;
  // Http/Https: host or host:port as in the URL. Socks5: host:port, the port defaulted, for
  // clients that resolve the proxy themselves.
  std::string host;
  // Socks5: every address of the host, in the resolver's order, resolved when the setting is
  // parsed (never empty).
  std::vector<boost::asio::ip::tcp::endpoint> addresses;
  std::optional<ProxyCredentials> credentials;
};

struct ProxyClient {
  ProxyKind kind;
  uint64_t timeout_ms = kDefaultProxyTimeoutMs;

  // Parses a proxy text: a URL with scheme http, https or socks5, or a bare socket address
  // (read as socks5://...). Credentials in the URL are percent-decoded.
  static Result<ProxyClient> parse(std::string_view proxy, std::optional<uint64_t> timeout_ms = std::nullopt);
};

// The proxy setting, with the record's user name and password (when both are set) replacing
// any credentials of the URL.
Result<ProxyClient> proxy_from_settings(const config::Socks5Server& settings,
                                        std::optional<uint64_t> timeout_ms = std::nullopt);
Result<ProxyKind> parse_proxy_url(const boost::urls::url_view& url);
ProxyKind set_proxy_credentials(ProxyKind kind, std::string username, std::string password);

// Every address of the proxy, in the resolver's order; a connect tries them in turn.
Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve_proxy_address(const ProxyClient& client);
// Socks5: the text of the first address.
std::string proxy_host_port(const ProxyClient& client);
std::string proxy_tls_server_name(const ProxyClient& client);

// Where the proxy should connect: a socket address, or a host name and port.
struct ProxyTarget {
  std::optional<boost::asio::ip::tcp::endpoint> address;
  std::string host;
  uint16_t port = 0;
};
Result<ProxyTarget> parse_proxy_target(std::string_view text);

// "CONNECT host:port HTTP/1.1", "Host: host:port" and, with credentials, Basic authorisation.
std::string build_connect_request(const ProxyKind& kind, const std::string& host, uint16_t port);

// The first of the proxy's addresses that accepts, each attempt bounded by `timeout_ms`; the
// socket is bound to `local`, or to port 0 of the unspecified address of each attempt's family.
Task<Result<boost::asio::ip::tcp::socket>> connect_to_proxy_server(
    std::optional<boost::asio::ip::tcp::endpoint> local, std::span<const boost::asio::ip::tcp::endpoint> proxy,
    uint64_t timeout_ms);

// The handshakes. The returned tunnel is what the caller reads and writes from then on; bytes
// the proxy sent after its reply head are the tunnel's first bytes.
Task<Result<std::unique_ptr<ByteStream>>> http_proxy_connect(const ProxyClient& client, std::unique_ptr<ByteStream> io,
                                                             const ProxyTarget& target);
Task<Result<std::unique_ptr<ByteStream>>> socks5_proxy_connect(const ProxyClient& client,
                                                               std::unique_ptr<ByteStream> io,
                                                               const ProxyTarget& target);
// `proxy` is the address `socket` is connected to: a fallback attempt connects there again.
Task<Result<std::unique_ptr<ByteStream>>> https_proxy_connect(const ProxyClient& client,
                                                              boost::asio::ip::tcp::socket socket,
                                                              const ProxyTarget& target,
                                                              std::optional<boost::asio::ip::tcp::endpoint> local,
                                                              boost::asio::ip::tcp::endpoint proxy);

// A tunnel through the proxy of `settings` to `target` and the local address of the TCP
// connection to the proxy.
struct ProxyTunnel {
  std::unique_ptr<ByteStream> io;
  boost::asio::ip::tcp::endpoint local_addr;
};
using DialTarget = std::variant<boost::asio::ip::tcp::endpoint, std::string>;
Task<Result<ProxyTunnel>> connect_via_proxy(const config::Socks5Server& settings, const DialTarget& target,
                                            std::optional<boost::asio::ip::tcp::endpoint> local, uint64_t timeout_ms);
// The same through `client`, whose proxy is at `proxy` (the addresses tried in order).
Task<Result<ProxyTunnel>> connect_via_proxy(const ProxyClient& client,
                                            std::span<const boost::asio::ip::tcp::endpoint> proxy,
                                            const DialTarget& target,
                                            std::optional<boost::asio::ip::tcp::endpoint> local, uint64_t timeout_ms);

// A framed TCP stream to `target`: through the configured proxy (read on every call) when
// there is one, directly otherwise.
Task<Result<StreamPtr>> dial_via_proxy(DialTarget target, std::optional<boost::asio::ip::tcp::endpoint> local,
                                       uint64_t timeout_ms);

}  // namespace zqh_common
