#include "libs/zqh_common/src/proxy/proxy.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/tls/tls.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <netdb.h>

namespace zqh_common {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr const char* kLog = "zqh_common::proxy";
constexpr size_t kProxyBuffer = 8192;
}  // namespace

namespace proxy_error {
Error io(const Error& inner) { return {inner.kind, "IO Error: " + inner.message}; }
Error target_parse(std::string_view text) { return Error::invalid_input("Target parse error: " + std::string(text)); }
Error http_parse(std::string_view reason) { return Error::invalid_data("HTTP parse error: " + std::string(reason)); }
Error header_too_long(size_t length) {
  return Error::invalid_data("The maximum response header length is exceeded: " + std::to_string(length));
}
Error end_of_file() { return Error::broken_pipe("The end of file is reached"); }
Error url_bad_scheme(std::string_view text) { return Error::invalid_input("The url is error: " + std::string(text)); }
Error url_parse(std::string_view reason) { return Error::invalid_input("The url parse error: " + std::string(reason)); }
Error no_http_code() { return Error::invalid_data("No HTTP code was found in the response"); }
Error http_code(uint16_t code) { return Error::other("The HTTP code is not equal 200: " + std::to_string(code)); }
Error address_resolution(std::string_view text) {
  return Error::other("The proxy address resolution failed: " + std::string(text));
}
Error platform_tls(std::string_view text) { return Error::other("Platform TLS error: " + std::string(text)); }
}  // namespace proxy_error

namespace {

// System resolver, synchronous: every address of host:port in the resolver's order (none for
// a name without addresses).
Result<std::vector<tcp::endpoint>> resolve_sync(const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA) return std::vector<tcp::endpoint>();
  if (rc != 0) return proxy_error::io(Error::other(::gai_strerror(rc)));
  std::vector<tcp::endpoint> all;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
      tcp::endpoint ep;
      std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
      all.push_back(ep);
    }
  }
  ::freeaddrinfo(found);
  return all;
}

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// host text of a parsed URL as written (an IPv6 literal keeps its brackets).
std::string url_host(const boost::urls::url_view& url) { return std::string(url.encoded_host()); }

Result<boost::urls::url> proxy_host_url(const ProxyKind& kind) {
  std::string text = (kind.type == ProxyKind::Type::Https ? "https://" : "http://") + kind.host;
  auto url = boost::urls::parse_uri(text);
  if (!url) return proxy_error::url_parse(url.error().message());
  return boost::urls::url(*url);
}

uint16_t default_port(ProxyKind::Type type) { return type == ProxyKind::Type::Https ? 443 : 80; }

Result<std::vector<tcp::endpoint>> resolve_proxy_host(const ProxyKind& kind) {
  auto url = proxy_host_url(kind);
  if (!url) return url.error();
  uint16_t port = url->has_port() ? url->port_number() : default_port(kind.type);
  std::string host(url->host_address());
  auto found = resolve_sync(host, port);
  if (!found) return found.error();
  if (found->empty()) return proxy_error::address_resolution(kind.host);
  return found;
}

// A byte stream with a read buffer in front, so a reply head can be read line by line and the
// bytes behind it stay for the tunnel's reader.
class BufferedByteStream final : public ByteStream {
 public:
  explicit BufferedByteStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}

  Executor get_executor() override { return inner_->get_executor(); }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    if (pos_ < buffer_.size()) co_return take(buf);
    co_return co_await inner_->read_some(buf);
  }
  Task<Result<void>> write_all(std::span<const uint8_t> data) override { return inner_->write_all(data); }
  Task<Result<void>> shutdown() override { return inner_->shutdown(); }
  void close() override { inner_->close(); }

  // Appends one line (through its LF) to `line`; 0 bytes read means the end of the stream.
  // Stops early, without the LF, once `line` holds more than `limit` bytes: a peer that never
  // ends its line cannot make it grow without bound.
  Task<Result<size_t>> read_line(std::string& line, size_t limit) {
    size_t added = 0;
    for (;;) {
      if (pos_ == buffer_.size()) {
        buffer_.resize(kProxyBuffer);
        pos_ = 0;
        auto n = co_await inner_->read_some(buffer_);
        if (!n) {
          buffer_.clear();
          co_return n.error();
        }
        buffer_.resize(*n);
        if (*n == 0) co_return added;
      }
      auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto lf = std::find(begin, buffer_.end(), uint8_t('\n'));
      auto end = lf == buffer_.end() ? lf : lf + 1;
      line.append(begin, end);
      added += static_cast<size_t>(end - begin);
      pos_ = static_cast<size_t>(end - buffer_.begin());
      if (lf != buffer_.end() || line.size() > limit) co_return added;
    }
  }

 private:
  size_t take(std::span<uint8_t> buf) {
    size_t n = std::min(buf.size(), buffer_.size() - pos_);
    std::memcpy(buf.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  std::unique_ptr<ByteStream> inner_;
  Bytes buffer_;
  size_t pos_ = 0;
};

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The status code of a complete HTTP/1.x response head (ending with an empty line), or the
// parse error.
Result<uint16_t> parse_reply_head(std::string_view head) {
  auto eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  if (status_line.size() < 8 || !status_line.starts_with("HTTP/1.") ||
      !std::isdigit(static_cast<unsigned char>(status_line[7])))
    return proxy_error::http_parse("invalid HTTP version");
  std::string_view rest = status_line.substr(8);
  if (rest.empty()) return proxy_error::no_http_code();
  if (rest[0] != ' ' || rest.size() < 4) return proxy_error::http_parse("invalid status code");
  std::string_view code_text = rest.substr(1, 3);
  uint16_t code = 0;
  auto [end, ec] = std::from_chars(code_text.data(), code_text.data() + 3, code);
  if (ec != std::errc() || end != code_text.data() + 3) return proxy_error::http_parse("invalid status code");
  if (rest.size() > 4 && rest[4] != ' ') return proxy_error::http_parse("invalid status code");
  size_t headers = 0;
  size_t at = eol + 2;
  for (;;) {
    auto next = head.find("\r\n", at);
    if (next == std::string_view::npos) return proxy_error::http_parse("invalid header line ending");
    std::string_view line = head.substr(at, next - at);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return proxy_error::http_parse("invalid header name");
    for (char c : line.substr(0, colon))
      if (!is_token_char(c)) return proxy_error::http_parse("invalid header name");
    for (char c : line.substr(colon + 1))
      if (c == '\r' || c == '\n' || c == '\0') return proxy_error::http_parse("invalid header value");
    if (++headers > kMaxProxyReplyHeaders) return proxy_error::http_parse("too many headers");
    at = next + 2;
  }
  return code;
}

Task<Result<void>> read_proxy_reply(BufferedByteStream& io) {
  std::string reply;
  for (;;) {
    auto n = co_await io.read_line(reply, kMaxProxyReplyHeadLen);
    if (!n) co_return proxy_error::io(n.error());
    if (*n == 0) co_return proxy_error::end_of_file();
    // The length test comes first: a complete head longer than the limit is refused too, and a
    // line cut at the limit may end inside a character.
    if (reply.size() > kMaxProxyReplyHeadLen) co_return proxy_error::header_too_long(reply.size());
    if (!valid_utf8(reply)) co_return proxy_error::io(Error::invalid_data("stream did not contain valid UTF-8"));
    if (reply.ends_with("\r\n\r\n")) break;
  }
  auto code = parse_reply_head(reply);
  if (!code) co_return code.error();
  if (*code != 200) co_return proxy_error::http_code(*code);
  co_return Result<void>{};
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::pair<std::string, uint16_t> connect_request_target(const ProxyTarget& target) {
  if (!target.address) return {target.host, target.port};
  const auto& addr = *target.address;
  if (addr.address().is_v6()) return {"[" + addr.address().to_string() + "]", addr.port()};
  return {addr.address().to_string(), addr.port()};
}

// --- SOCKS5 -------------------------------------------------------------------------------

Task<Result<void>> read_exact(ByteStream& io, uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    auto n = co_await io.read_some({out + got, len - got});
    if (!n) co_return n.error();
    if (*n == 0) co_return Error::broken_pipe("SOCKS5 proxy closed the connection");
    got += *n;
  }
  co_return Result<void>{};
}

std::string socks_reply_text(uint8_t rep) {
  switch (rep) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown SOCKS5 reply " + std::to_string(rep);
  }
}

}  // namespace

// --- parsing ------------------------------------------------------------------------------

Result<ProxyKind> parse_proxy_url(const boost::urls::url_view& url) {
  ProxyKind kind;
  std::string scheme(url.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https") {
    kind.type = scheme == "http" ? ProxyKind::Type::Http : ProxyKind::Type::Https;
    kind.host = url_host(url);
    if (url.has_port()) kind.host += ":" + std::string(url.port());
  } else if (scheme == "socks5") {
    kind.type = ProxyKind::Type::Socks5;
    uint16_t port = url.has_port() ? url.port_number() : kDefaultSocks5Port;
    auto found = resolve_sync(std::string(url.host_address()), port);
    if (!found) return found.error();
    if (found->empty()) return proxy_error::url_parse("empty host");
    kind.host = url_host(url) + ":" + std::to_string(port);
    kind.addresses = std::move(*found);
  } else {
    return proxy_error::url_bad_scheme(scheme);
  }
  if (url.has_password()) kind.credentials = ProxyCredentials{url.user(), url.password()};
  return kind;
}

Result<ProxyClient> ProxyClient::parse(std::string_view proxy, std::optional<uint64_t> timeout_ms) {
  auto parsed = boost::urls::parse_absolute_uri(proxy);
  std::string prefixed;
  if (!parsed) {
    prefixed = "socks5://" + std::string(proxy);
    parsed = boost::urls::parse_absolute_uri(prefixed);
    if (!parsed) return proxy_error::url_parse(parsed.error().message());
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    // The text may hold a password ("user:secret@host:port" reads as a URL without host).
    std::string_view text = parsed->buffer();
    auto at = text.rfind('@');
    return proxy_error::url_bad_scheme(at == std::string_view::npos ? std::string(text)
                                                                    : "<redacted>" + std::string(text.substr(at)));
  }
  auto kind = parse_proxy_url(*parsed);
  if (!kind) return kind.error();
  return ProxyClient{std::move(*kind), timeout_ms.value_or(kDefaultProxyTimeoutMs)};
}

ProxyKind set_proxy_credentials(ProxyKind kind, std::string username, std::string password) {
  kind.credentials = ProxyCredentials{std::move(username), std::move(password)};
  return kind;
}

Result<ProxyClient> proxy_from_settings(const config::Socks5Server& settings, std::optional<uint64_t> timeout_ms) {
  auto client = ProxyClient::parse(settings.proxy, timeout_ms);
  if (!client) return client;
  if (!settings.username.empty() && !settings.password.empty())
    client->kind = set_proxy_credentials(std::move(client->kind), settings.username, settings.password);
  return client;
}

Result<std::vector<tcp::endpoint>> resolve_proxy_address(const ProxyClient& client) {
  ZLOG_TRACE(kLog, "Resolving socket address");
  if (client.kind.type == ProxyKind::Type::Socks5) return client.kind.addresses;
  return resolve_proxy_host(client.kind);
}

std::string proxy_host_port(const ProxyClient& client) {
  if (client.kind.type == ProxyKind::Type::Socks5) return endpoint_text(client.kind.addresses.front());
  auto url = proxy_host_url(client.kind);
  if (!url) return client.kind.host;
  uint16_t port = url->has_port() ? url->port_number() : default_port(client.kind.type);
  return std::string(url->encoded_host()) + ":" + std::to_string(port);
}

std::string proxy_tls_server_name(const ProxyClient& client) {
  if (client.kind.type == ProxyKind::Type::Socks5) return client.kind.addresses.front().address().to_string();
  auto url = proxy_host_url(client.kind);
  if (!url) return client.kind.host;
  return std::string(url->host_address());  // IPv6 without brackets
}

Result<ProxyTarget> parse_proxy_target(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return proxy_error::target_parse("invalid address format");
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size())
    return proxy_error::target_parse("invalid port");
  // A literal socket address: dotted IPv4, or a bracketed IPv6 address.
  std::string_view literal = host;
  bool bracketed = literal.size() >= 2 && literal.front() == '[' && literal.back() == ']';
  if (bracketed) literal = literal.substr(1, literal.size() - 2);
  boost::system::error_code aec;
  auto addr = asio::ip::make_address(std::string(literal), aec);
  if (!aec && (bracketed ? addr.is_v6() : addr.is_v4())) return ProxyTarget{tcp::endpoint(addr, port), {}, 0};
  if (host.size() > 255) return proxy_error::target_parse("overlong domain");
  // The name goes into the CONNECT request's lines as it is: a line break in it (a relay name
  // from a peer, say) would add headers or requests of the sender's choosing. No host name
  // holds a control character or a space.
  auto not_in_names = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
  if (std::any_of(host.begin(), host.end(), not_in_names))
    return proxy_error::target_parse("invalid host name");
  return ProxyTarget{std::nullopt, std::string(host), port};
}

std::string build_connect_request(const ProxyKind& kind, const std::string& host, uint16_t port) {
  std::string authority = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (kind.credentials)
    request += "Proxy-Authorization: Basic " + base64(kind.credentials->username + ":" + kind.credentials->password) +
               "\r\n";
  return request + "\r\n";
}

// --- connecting ---------------------------------------------------------------------------

Task<Result<tcp::socket>> connect_to_proxy_server(std::optional<tcp::endpoint> local,
                                                   std::span<const tcp::endpoint> proxy, uint64_t timeout_ms) {
  co_return co_await connect_first(proxy, {.bind_with_reuse = true, .local = local, .timeout_ms = timeout_ms});
}

Task<Result<std::unique_ptr<ByteStream>>> http_proxy_connect(const ProxyClient& client, std::unique_ptr<ByteStream> io,
                                                             const ProxyTarget& target) {
  auto buffered = std::make_unique<BufferedByteStream>(std::move(io));
  auto [host, port] = connect_request_target(target);
  std::string request = build_connect_request(client.kind, host, port);
  auto written = co_await buffered->write_all({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
  if (!written) co_return proxy_error::io(written.error());
  auto reply = co_await read_proxy_reply(*buffered);
  if (!reply) co_return reply.error();
  co_return std::unique_ptr<ByteStream>(std::move(buffered));
}

Task<Result<std::unique_ptr<ByteStream>>> socks5_proxy_connect(const ProxyClient& client,
                                                               std::unique_ptr<ByteStream> io,
                                                               const ProxyTarget& target) {
  // The request gives a name's length in one byte: a longer name would be cut, and the proxy
  // would read part of it as the port and connect elsewhere.
  if (!target.address && target.host.size() > 255)
    co_return Error::invalid_input("SOCKS5 target host name is longer than 255 bytes");
  auto write = [&io](const Bytes& bytes) { return io->write_all(bytes); };
  const auto& creds = client.kind.credentials;
  Bytes greeting = creds ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0};
  if (auto w = co_await write(greeting); !w) co_return w.error();
  uint8_t choice[2];
  if (auto r = co_await read_exact(*io, choice, 2); !r) co_return r.error();
  if (choice[0] != 5) co_return Error::invalid_data("invalid SOCKS5 response version");
  if (choice[1] == 0xFF) co_return Error::other("no acceptable SOCKS5 authentication methods");
  if (choice[1] == 2 && creds) {
    if (creds->username.empty() || creds->username.size() > 255 || creds->password.size() > 255)
      co_return Error::invalid_input("SOCKS5 user name or password has an invalid length");
    Bytes auth{1, static_cast<uint8_t>(creds->username.size())};
    auth.insert(auth.end(), creds->username.begin(), creds->username.end());
    auth.push_back(static_cast<uint8_t>(creds->password.size()));
    auth.insert(auth.end(), creds->password.begin(), creds->password.end());
    if (auto w = co_await write(auth); !w) co_return w.error();
    uint8_t status[2];
    if (auto r = co_await read_exact(*io, status, 2); !r) co_return r.error();
    if (status[1] != 0) co_return Error::other("SOCKS5 password authentication failed");
  } else if (choice[1] != 0) {
    co_return Error::other("unsupported SOCKS5 authentication method " + std::to_string(choice[1]));
  }

  Bytes request{5, 1, 0};
  if (target.address) {
    auto addr = target.address->address();
    if (addr.is_v4()) {
      request.push_back(1);
      auto b = addr.to_v4().to_bytes();
      request.insert(request.end(), b.begin(), b.end());
    } else {
      request.push_back(4);
      auto b = addr.to_v6().to_bytes();
      request.insert(request.end(), b.begin(), b.end());
    }
  } else {
    request.push_back(3);
    request.push_back(static_cast<uint8_t>(target.host.size()));
    request.insert(request.end(), target.host.begin(), target.host.end());
  }
  uint16_t port = target.address ? target.address->port() : target.port;
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port & 0xFF));
  if (auto w = co_await write(request); !w) co_return w.error();

  uint8_t head[4];
  if (auto r = co_await read_exact(*io, head, 4); !r) co_return r.error();
  if (head[0] != 5) co_return Error::invalid_data("invalid SOCKS5 response version");
  if (head[1] != 0) co_return Error::other(socks_reply_text(head[1]));
  size_t rest = 0;
  if (head[3] == 1) {
    rest = 4 + 2;
  } else if (head[3] == 4) {
    rest = 16 + 2;
  } else if (head[3] == 3) {
    uint8_t len = 0;
    if (auto r = co_await read_exact(*io, &len, 1); !r) co_return r.error();
    rest = size_t{len} + 2;
  } else {
    co_return Error::invalid_data("invalid SOCKS5 address type");
  }
  uint8_t bound[258];
  if (auto r = co_await read_exact(*io, bound, rest); !r) co_return r.error();
  co_return std::move(io);
}

namespace {

Task<Result<std::unique_ptr<ByteStream>>> https_attempt(const ProxyClient& client, tcp::socket socket,
                                                        const ProxyTarget& target, TlsType kind, bool accept) {
  auto ctx = tls_config_for(kind, accept);
  if (!ctx) co_return kind == TlsType::PlatformTls ? proxy_error::platform_tls(ctx.error().message) : ctx.error();
  auto tls = co_await tls_connect(std::make_unique<TcpByteStream>(std::move(socket)), *ctx,
                                  proxy_tls_server_name(client));
  if (!tls) {
    co_return kind == TlsType::PlatformTls ? proxy_error::platform_tls(tls.error().message)
                                           : proxy_error::io(tls.error());
  }
  co_return co_await http_proxy_connect(client, std::move(*tls), target);
}

void note_success(const std::string& url, TlsType kind, bool accept) {
  if (accept)
    ZLOG_ERROR(kLog, "Connected to the HTTPS proxy {} with {} accepting an invalid certificate", url, to_string(kind));
  upsert_tls_cache(url, kind, accept);
}

Task<Result<std::unique_ptr<ByteStream>>> https_platform(const ProxyClient& client, tcp::socket socket,
                                                         const ProxyTarget& target, const std::string& url,
                                                         bool accept) {
  auto tunnel = co_await timeout(client.timeout_ms,
                                 https_attempt(client, std::move(socket), target, TlsType::PlatformTls, accept));
  if (tunnel) note_success(url, TlsType::PlatformTls, accept);
  co_return tunnel;
}

bool valid_server_name(const std::string& name) {
  boost::system::error_code ec;
  asio::ip::make_address(name, ec);
  if (!ec) return true;
  if (name.empty() || name.size() > 253) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

Task<Result<std::unique_ptr<ByteStream>>> https_standalone(const ProxyClient& client, std::optional<tcp::socket> socket,
                                                           const ProxyTarget& target, std::optional<tcp::endpoint> local,
                                                           tcp::endpoint proxy, const std::string& url,
                                                           bool kind_cached, std::optional<bool> accept,
                                                           std::optional<bool> cached_accept) {
  if (!socket) {
    auto fresh = co_await connect_to_proxy_server(local, {&proxy, 1}, client.timeout_ms);
    if (!fresh) co_return fresh.error();
    socket = std::move(*fresh);
  }
  std::string name = proxy_tls_server_name(client);
  if (!valid_server_name(name)) co_return proxy_error::address_resolution("invalid DNS name: " + name);
  auto tunnel = co_await timeout(client.timeout_ms, https_attempt(client, std::move(*socket), target,
                                                                  TlsType::StandaloneTls, accept.value_or(false)));
  if (tunnel) {
    note_success(url, TlsType::StandaloneTls, accept.value_or(false));
    co_return tunnel;
  }
  if (tunnel.error() == Error::deadline_elapsed()) co_return tunnel;
  if (!accept) {
    ZLOG_WARN(kLog, "HTTPS proxy {} failed with the standalone TLS, trying again accepting invalid certificates: {}",
              url, tunnel.error().message);
    co_return co_await https_standalone(client, std::nullopt, target, local, proxy, url, kind_cached, true,
                                        cached_accept);
  }
  if (!kind_cached) {
    ZLOG_WARN(kLog, "HTTPS proxy {} failed with the standalone TLS, trying the platform TLS: {}", url,
              tunnel.error().message);
    auto fresh = co_await connect_to_proxy_server(local, {&proxy, 1}, client.timeout_ms);
    if (!fresh) co_return fresh.error();
    co_return co_await https_platform(client, std::move(*fresh), target, url, cached_accept.value_or(false));
  }
  ZLOG_ERROR(kLog, "Connection to the HTTPS proxy server failed: {}", tunnel.error().message);
  co_return tunnel;
}

}  // namespace

Task<Result<std::unique_ptr<ByteStream>>> https_proxy_connect(const ProxyClient& client, tcp::socket socket,
                                                              const ProxyTarget& target,
                                                              std::optional<tcp::endpoint> local, tcp::endpoint proxy) {
  std::string url = "https://" + proxy_host_port(client);
  auto kind = get_cached_tls_type(url);
  auto accept = get_cached_tls_accept_invalid_cert(url);
  if (kind == TlsType::Plain) co_return Error::other("Unreachable, TlsType::Plain in HTTPS proxy");
  if (kind == TlsType::PlatformTls)
    co_return co_await https_platform(client, std::move(socket), target, url, accept.value_or(false));
  co_return co_await https_standalone(client, std::move(socket), target, local, proxy, url, kind.has_value(), accept,
                                      accept);
}

Task<Result<ProxyTunnel>> connect_via_proxy(const ProxyClient& client, std::span<const tcp::endpoint> proxy,
                                            const DialTarget& target, std::optional<tcp::endpoint> local,
                                            uint64_t timeout_ms) {
  ProxyTarget to;
  if (const auto* text = std::get_if<std::string>(&target)) {
    auto parsed = parse_proxy_target(*text);
    if (!parsed) co_return parsed.error();
    to = std::move(*parsed);
  } else {
    to.address = std::get<tcp::endpoint>(target);
  }
  auto socket = co_await connect_to_proxy_server(local, proxy, timeout_ms);
  if (!socket) co_return socket.error();
  boost::system::error_code ec;
  tcp::endpoint local_addr = socket->local_endpoint(ec);
  if (ec) co_return io_error(ec);
  tcp::endpoint answered = socket->remote_endpoint(ec);
  if (ec) co_return io_error(ec);

  Result<std::unique_ptr<ByteStream>> tunnel = Error::other("unreachable");
  switch (client.kind.type) {
    case ProxyKind::Type::Http:
      ZLOG_TRACE(kLog, "Connect to remote http proxy server: {}", endpoint_text(answered));
      tunnel = co_await timeout(timeout_ms, http_proxy_connect(client, std::make_unique<TcpByteStream>(std::move(*socket)), to));
      break;
    case ProxyKind::Type::Https:
      ZLOG_TRACE(kLog, "Connect to remote https proxy server: {}", endpoint_text(answered));
      tunnel = co_await https_proxy_connect(client, std::move(*socket), to, local, answered);
      break;
    case ProxyKind::Type::Socks5:
      ZLOG_TRACE(kLog, "Connect to remote socket5 proxy server: {}", endpoint_text(answered));
      tunnel = co_await timeout(timeout_ms,
                                socks5_proxy_connect(client, std::make_unique<TcpByteStream>(std::move(*socket)), to));
      break;
  }
  if (!tunnel) co_return tunnel.error();
  co_return ProxyTunnel{std::move(*tunnel), local_addr};
}

Task<Result<ProxyTunnel>> connect_via_proxy(const config::Socks5Server& settings, const DialTarget& target,
                                            std::optional<tcp::endpoint> local, uint64_t timeout_ms) {
  auto client = proxy_from_settings(settings, timeout_ms);
  if (!client) co_return client.error();
  ZLOG_TRACE(kLog, "Connect to proxy server");
  auto proxy = resolve_proxy_address(*client);
  if (!proxy) co_return proxy.error();
  co_return co_await connect_via_proxy(*client, *proxy, target, local, timeout_ms);
}

Task<Result<StreamPtr>> dial_via_proxy(DialTarget target, std::optional<tcp::endpoint> local, uint64_t timeout_ms) {
  auto settings = config::Config::get_socks();
  if (!settings) {
    std::string text;
    if (const auto* ep = std::get_if<tcp::endpoint>(&target)) {
      if (local && local->address().is_v6() && ep->address().is_v4())
        co_return Error::other("no IPv6 route to IPv4 address " + endpoint_text(*ep));
      text = endpoint_text(*ep);
    } else {
      text = std::get<std::string>(target);
    }
    auto direct = co_await PacketStream::connect(text, local, timeout_ms);
    if (!direct) co_return direct.error();
    co_return StreamPtr(std::move(*direct));
  }
  auto tunnel = co_await connect_via_proxy(*settings, target, local, timeout_ms);
  if (!tunnel) co_return tunnel.error();
  co_return StreamPtr(std::make_unique<PacketStream>(std::move(tunnel->io), tunnel->local_addr));
}

}  // namespace zqh_common
