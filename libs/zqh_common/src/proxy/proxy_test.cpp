// test-label: transport

#include "libs/zqh_common/src/proxy/proxy.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

namespace zqh_common {
namespace {

using tcp = boost::asio::ip::tcp;
using vantor::testing::refusing_endpoint;
using vantor::testing::run_task;

const auto kLoopbackV4 = boost::asio::ip::address(boost::asio::ip::address_v4::loopback());
const auto kLoopbackV6 = boost::asio::ip::address(boost::asio::ip::address_v6::loopback());

TEST(ProxyClientParse, ProxyTexts) {
  struct Case {
    std::string text;
    std::optional<ProxyKind::Type> type;  // nothing: an error
    std::string host_port;                // proxy_host_port, or the error text
  };
  const Case cases[] = {
      {"127.0.0.1:1085", ProxyKind::Type::Socks5, "127.0.0.1:1085"},
      {"[::1]:1085", ProxyKind::Type::Socks5, "[::1]:1085"},
      {"socks5://127.0.0.1", ProxyKind::Type::Socks5, "127.0.0.1:1080"},
      {"http://127.0.0.1", ProxyKind::Type::Http, "127.0.0.1:80"},
      {"https://127.0.0.1", ProxyKind::Type::Https, "127.0.0.1:443"},
      {"http://[::1]:3128/path?q", ProxyKind::Type::Http, "[::1]:3128"},
      {"proxy.example:8080", std::nullopt, "The url is error: proxy.example:8080"},
      {"ftp://127.0.0.1:21", std::nullopt, "The url is error: ftp"},
      {"user:secret@proxy.example:8080", std::nullopt, "The url is error: <redacted>@proxy.example:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto client = ProxyClient::parse(c.text);
    if (!c.type) {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().message, c.host_port);
      continue;
    }
    ASSERT_TRUE(client.has_value()) << client.error().message;
    EXPECT_EQ(client->kind.type, *c.type);
    EXPECT_EQ(proxy_host_port(*client), c.host_port);
    EXPECT_EQ(client->timeout_ms, kDefaultProxyTimeoutMs);
  }
  auto v6 = ProxyClient::parse("https://[::1]:8443");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(proxy_tls_server_name(*v6), "::1");
}

TEST(ProxyClientParse, Socks5NameKeepsEveryAddress) {
  auto client = ProxyClient::parse("socks5://localhost:1085");
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_EQ(client->kind.host, "localhost:1085");  // what clients that resolve themselves get
  auto resolved = run_task([]() -> Task<std::vector<tcp::endpoint>> {
    auto all = co_await resolve_all("localhost:1085");
    co_return all.value();
  }());
  EXPECT_EQ(client->kind.addresses, resolved);
  auto proxy = resolve_proxy_address(*client);
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(*proxy, resolved);
}

TEST(ProxyClientParse, CredentialsFromUrlAndSettings) {
  struct Case {
    config::Socks5Server settings;
    std::optional<ProxyCredentials> expected;
  };
  const Case cases[] = {
      {{"http://u%40x:p%3Aw@127.0.0.1:3128", "", ""}, ProxyCredentials{"u@x", "p:w"}},
      {{"http://user@127.0.0.1:3128", "", ""}, std::nullopt},  // no password: no credentials
      {{"http://a:b@127.0.0.1:3128", "c", "d"}, ProxyCredentials{"c", "d"}},
      {{"http://a:b@127.0.0.1:3128", "c", ""}, ProxyCredentials{"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.proxy);
    auto client = proxy_from_settings(c.settings, 1234);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->kind.credentials, c.expected);
    EXPECT_EQ(client->timeout_ms, 1234u);
  }
}

TEST(ProxyConnectRequest, Lines) {
  ProxyKind plain{ProxyKind::Type::Http, "127.0.0.1:3128", {}, std::nullopt};
  EXPECT_EQ(build_connect_request(plain, "[2001:db8::1]", 21116),
            "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n\r\n");
  auto with_auth = set_proxy_credentials(plain, "Aladdin", "open sesame");
  EXPECT_EQ(build_connect_request(with_auth, "example.com", 443),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(ProxyTargetParse, Forms) {
  auto v4 = parse_proxy_target("192.0.2.1:21116");
  ASSERT_TRUE(v4.has_value());
  EXPECT_TRUE(v4->address.has_value());
  auto v6 = parse_proxy_target("[2001:db8::1]:443");
  ASSERT_TRUE(v6.has_value() && v6->address.has_value());
  EXPECT_TRUE(v6->address->address().is_v6());
  auto name = parse_proxy_target("rs.example.com:21116");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->host, "rs.example.com");
  EXPECT_EQ(name->port, 21116);
  // A name that could break the CONNECT request's lines is refused before any connection.
  const std::vector<std::string> bads{"no-port",
                                      "host:70000",
                                      "host:",
                                      std::string(256, 'a') + ":1",
                                      "relay\r\nProxy-Authorization: Basic eDp5:21117",
                                      "relay\nX: y:21117",
                                      "two words:80",
                                      "tab\there:80",
                                      std::string("nul\0byte:80", 11),
                                      "del\x7f:80"};
  for (const std::string& bad : bads) {
    auto parsed = parse_proxy_target(bad);
    EXPECT_FALSE(parsed.has_value()) << bad;
    if (parsed) continue;
    EXPECT_TRUE(parsed.error().message.starts_with("Target parse error: ")) << parsed.error().message;
  }
}

// A proxy that reads one request head, answers with `reply` and then closes or stays silent.
struct FakeProxy {
  std::string reply;
  bool close_after = true;
  std::string received;
};

Task<void> run_fake_proxy(tcp::acceptor& acceptor, FakeProxy& script) {
  auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;
  boost::asio::streambuf head;
  auto [rec, n] = co_await boost::asio::async_read_until(socket, head, "\r\n\r\n",
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
  script.received.assign(boost::asio::buffers_begin(head.data()), boost::asio::buffers_begin(head.data()) + n);
  co_await boost::asio::async_write(socket, boost::asio::buffer(script.reply),
                                    boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!script.close_after) {
    char byte;
    co_await socket.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

// What a connect through a proxy came to: the first bytes through the tunnel when `ok`, else
// the error's text.
void expect_outcome(const Result<std::string>& got, bool ok, const std::string& expected) {
  if (ok) {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, expected);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, expected);
  }
}

// Connects through the fake HTTP proxy; returns the tunnel's first bytes or the error text.
Task<Result<std::string>> connect_through(FakeProxy& script, uint64_t timeout_ms) {
  auto ex = co_await boost::asio::this_coro::executor;
  tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
  auto port = acceptor.local_endpoint().port();
  boost::asio::co_spawn(ex, run_fake_proxy(acceptor, script), boost::asio::detached);
  config::Socks5Server settings{"http://127.0.0.1:" + std::to_string(port), "u", "p"};
  auto tunnel = co_await connect_via_proxy(settings, std::string("peer.example:21116"), std::nullopt, timeout_ms);
  acceptor.close();
  if (!tunnel) co_return tunnel.error();
  uint8_t buf[64];
  auto n = co_await tunnel->io->read_some(buf);
  if (!n) co_return n.error();
  co_return std::string(buf, buf + *n);
}

TEST(HttpProxyHandshake, RepliesAndTheirErrors) {
  vantor::testkit::TempConfigHome home;
  std::string headers17;
  for (int i = 0; i < 17; ++i) headers17 += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string name;
    std::string reply;
    std::string expected;  // error text, or the tunnel's first bytes
    bool ok = false;
  };
  const Case cases[] = {
      {"200 with early tunnel bytes", "HTTP/1.0 200 Connection established\r\n\r\nhello", "hello", true},
      {"200 with 16 headers", "HTTP/1.1 200 OK\r\n" + headers17.substr(headers17.find("X-H1:")) + "\r\nx", "x", true},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "The HTTP code is not equal 200: 407"},
      {"201", "HTTP/1.1 201 Created\r\n\r\n", "The HTTP code is not equal 200: 201"},
      {"17 headers", "HTTP/1.1 200 OK\r\n" + headers17 + "\r\n", "HTTP parse error: too many headers"},
      {"malformed status", "HTTP/1.1 2x0 OK\r\n\r\n", "HTTP parse error: invalid status code"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"oversized head", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(4100, 'a') + "\r\n\r\n",
       "The maximum response header length is exceeded: 4126"},
      {"early close", "HTTP/1.1 200 OK\r\n", "The end of file is reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy script{c.reply, true, {}};
    auto got = run_task(connect_through(script, 3000));
    ASSERT_NO_FATAL_FAILURE(expect_outcome(got, c.ok, c.expected));
    EXPECT_TRUE(script.received.starts_with("CONNECT peer.example:21116 HTTP/1.1\r\nHost: peer.example:21116\r\n"
                                            "Proxy-Authorization: Basic dTpw\r\n\r\n"))
        << script.received;
  }
}

// A proxy that sends a line without end is refused once the line passes the head's limit,
// not read on until the deadline.
TEST(HttpProxyHandshake, EndlessLineIsRefusedAtTheHeadLimit) {
  vantor::testkit::TempConfigHome home;
  FakeProxy script{"HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a'), false, {}};
  auto got = run_task(connect_through(script, 3000));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("The maximum response header length is exceeded: "))
      << got.error().message;
}

TEST(HttpProxyHandshake, SilentProxyEndsWithTheDeadline) {
  vantor::testkit::TempConfigHome home;
  FakeProxy script{"", false, {}};
  auto got = run_task(connect_through(script, 200));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error::deadline_elapsed());
}

// A SOCKS5 proxy played step by step: each step reads the client's next message (our client
// sends each in one write and waits for the answer), then answers with the step's bytes; after
// the last step it closes.
Task<void> run_socks_script(tcp::acceptor& acceptor, const std::vector<std::string>& answers, std::string& received) {
  auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;
  for (const auto& answer : answers) {
    char buf[512];
    auto [rec, n] = co_await socket.async_read_some(boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (rec) co_return;
    received.append(buf, n);
    co_await boost::asio::async_write(socket, boost::asio::buffer(answer), boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

// The SOCKS5 exchange with credentials: the methods offered, the password step, the request
// for a name, and each way a proxy can refuse or misbehave, as the text the user sees.
TEST(Socks5Handshake, RepliesAndTheirErrors) {
  vantor::testkit::TempConfigHome home;
  using namespace std::string_literals;
  const std::string greeting = "\x05\x02\x00\x02"s;
  const std::string auth = "\x01\x01u\x01p"s;
  const std::string request = "\x05\x01\x00\x03\x0cpeer.example\x52\x7c"s;
  const std::string bound_v4 = "\x00\x01\x7f\x00\x00\x01\x04\x38"s;
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::string expected;  // error text, or the tunnel's first bytes
    bool ok = false;
  };
  const Case cases[] = {
      {"password accepted, IPv4 bound address", {"\x05\x02"s, "\x01\x00"s, "\x05\x00"s + bound_v4 + "hi"}, "hi", true},
      {"no authentication chosen", {"\x05\x00"s, "\x05\x00"s + bound_v4 + "hi"}, "hi", true},
      {"bound address as a name", {"\x05\x02"s, "\x01\x00"s, "\x05\x00\x00\x03\x04host\x00\x50hi"s}, "hi", true},
      {"bound IPv6 address", {"\x05\x02"s, "\x01\x00"s, "\x05\x00\x00\x04"s + std::string(18, '\0') + "hi"}, "hi", true},
      {"no acceptable method", {"\x05\xff"s}, "no acceptable SOCKS5 authentication methods"},
      {"a method never offered", {"\x05\x01"s}, "unsupported SOCKS5 authentication method 1"},
      {"password refused", {"\x05\x02"s, "\x01\x01"s}, "SOCKS5 password authentication failed"},
      {"connection refused", {"\x05\x02"s, "\x01\x00"s, "\x05\x05\x00"s + bound_v4}, "connection refused"},
      {"ruleset", {"\x05\x02"s, "\x01\x00"s, "\x05\x02\x00"s + bound_v4}, "connection not allowed by ruleset"},
      {"unknown reply", {"\x05\x02"s, "\x01\x00"s, "\x05\x2a\x00"s + bound_v4}, "unknown SOCKS5 reply 42"},
      {"bad address type", {"\x05\x02"s, "\x01\x00"s, "\x05\x00\x00\x07"s}, "invalid SOCKS5 address type"},
      {"not a SOCKS5 proxy", {"HTTP/1.1 400 Bad Request\r\n\r\n"s}, "invalid SOCKS5 response version"},
      {"closes inside the reply", {"\x05\x02"s, "\x01\x00"s, "\x05\x00\x00\x01\x7f"s},
       "SOCKS5 proxy closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    auto got = run_task([](const Case& c, std::string& received) -> Task<Result<std::string>> {
      auto ex = co_await boost::asio::this_coro::executor;
      tcp::acceptor acceptor(ex, {kLoopbackV4, 0});
      boost::asio::co_spawn(ex, run_socks_script(acceptor, c.answers, received), boost::asio::detached);
      config::Socks5Server settings{"socks5://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), "u", "p"};
      auto tunnel = co_await connect_via_proxy(settings, std::string("peer.example:21116"), std::nullopt, 3000);
      acceptor.close();
      if (!tunnel) co_return tunnel.error();
      std::string first;
      while (first.size() < 2) {
        uint8_t buf[16];
        auto n = co_await tunnel->io->read_some(buf);
        if (!n) co_return n.error();
        if (*n == 0) break;
        first.append(buf, buf + *n);
      }
      co_return first;
    }(c, received));
    ASSERT_NO_FATAL_FAILURE(expect_outcome(got, c.ok, c.expected));
    EXPECT_TRUE(received.starts_with(greeting));
    if (c.answers.size() == 3) EXPECT_EQ(received, greeting + auth + request);
  }
}

// A host name goes into the request behind a one-byte length: one longer than 255 bytes is
// refused before anything is sent, never cut so that the proxy reads another host and port.
TEST(Socks5Handshake, HostNameLongerThan255BytesIsRefused) {
  using namespace std::string_literals;
  for (size_t length : {size_t{255}, size_t{256}, size_t{300}}) {
    SCOPED_TRACE(length);
    std::string received;
    auto got = run_task([](size_t length, std::string& received) -> Task<Result<std::string>> {
      auto ex = co_await boost::asio::this_coro::executor;
      tcp::acceptor acceptor(ex, {kLoopbackV4, 0});
      const std::vector<std::string> answers = {"\x05\x00"s, "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s};
      boost::asio::co_spawn(ex, run_socks_script(acceptor, answers, received), boost::asio::detached);
      auto client = ProxyClient::parse("socks5://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
      if (!client) co_return client.error();
      tcp::socket socket(ex);
      co_await socket.async_connect(acceptor.local_endpoint(), boost::asio::use_awaitable);
      ProxyTarget target{std::nullopt, std::string(length, 'h'), 443};
      auto tunnel = co_await socks5_proxy_connect(*client, std::make_unique<TcpByteStream>(std::move(socket)), target);
      acceptor.close();
      if (!tunnel) co_return tunnel.error();
      co_return std::string("connected");
    }(length, received));
    if (length <= 255) {
      ASSERT_NO_FATAL_FAILURE(expect_outcome(got, true, "connected"));
      EXPECT_EQ(received, "\x05\x01\x00\x05\x01\x00\x03"s + static_cast<char>(length) + std::string(length, 'h') +
                              "\x01\xbb"s);
    } else {
      ASSERT_NO_FATAL_FAILURE(expect_outcome(got, false, "SOCKS5 target host name is longer than 255 bytes"));
      EXPECT_EQ(received, "");
    }
  }
}

// A proxy name often resolves to addresses of which only one is served ("localhost" gives ::1
// first, the proxy listens on 127.0.0.1): each is tried in turn.
TEST(ProxyAddresses, TriedInTurnUntilOneAccepts) {
  vantor::testkit::TempConfigHome home;
  run_task([]() -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {kLoopbackV4, 0});
    FakeProxy script{"HTTP/1.1 200 OK\r\n\r\nhi", true, {}};
    boost::asio::co_spawn(ex, run_fake_proxy(acceptor, script), boost::asio::detached);
    auto client = ProxyClient::parse("http://localhost:" + std::to_string(acceptor.local_endpoint().port()), 2000);
    CO_ASSERT_TRUE(client.has_value());

    std::vector<tcp::endpoint> proxy{refusing_endpoint(kLoopbackV6), refusing_endpoint(kLoopbackV4),
                                     acceptor.local_endpoint()};
    auto tunnel = co_await connect_via_proxy(*client, proxy, std::string("peer.example:21116"), std::nullopt, 2000);
    if (!tunnel) ADD_FAILURE() << tunnel.error().message;
    CO_ASSERT_TRUE(tunnel.has_value());
    EXPECT_TRUE(tunnel->local_addr.address().is_v4());
    EXPECT_TRUE(script.received.starts_with("CONNECT peer.example:21116 HTTP/1.1\r\n")) << script.received;

    std::vector<tcp::endpoint> none{refusing_endpoint(kLoopbackV6), refusing_endpoint(kLoopbackV4)};
    auto refused = co_await connect_via_proxy(*client, none, std::string("peer.example:21116"), std::nullopt, 2000);
    CO_ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Connection refused");
  }());
}

TEST(DialViaProxy, DirectRouteChecks) {
  vantor::testkit::TempConfigHome home;
  auto local_v6 = tcp::endpoint(boost::asio::ip::make_address("::1"), 0);
  auto target_v4 = tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9);
  auto refused = run_task(dial_via_proxy(target_v4, local_v6, 1000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "no IPv6 route to IPv4 address 127.0.0.1:9");
  // With a proxy, a target without a port fails before anything is connected.
  config::Config::set_socks(config::Socks5Server{"socks5://127.0.0.1:9", "", ""});
  auto bad_target = run_task(dial_via_proxy(std::string("no-port"), std::nullopt, 1000));
  config::Config::set_socks(std::nullopt);
  ASSERT_FALSE(bad_target.has_value());
  EXPECT_TRUE(bad_target.error().message.starts_with("Target parse error: "));
}

// An HTTPS proxy of our own: TLS with the given certificate, then "200" to any CONNECT.
// Counts the TCP connections it accepts, that is the TLS attempts of the client.
Task<void> fake_https_proxy(tcp::acceptor& acceptor, TlsContextPtr tls, int& accepted) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    ++accepted;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, [](tcp::socket s, TlsContextPtr ctx) -> Task<void> {
      auto io = co_await tls_accept(std::make_unique<TcpByteStream>(std::move(s)), ctx);
      if (!io) co_return;
      std::string head;
      uint8_t buf[512];
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = co_await (*io)->read_some(buf);
        if (!n || *n == 0) co_return;
        head.append(buf, buf + *n);
      }
      std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      co_await (*io)->write_all({reinterpret_cast<const uint8_t*>(ok.data()), ok.size()});
      co_await (*io)->read_some(buf);
    }(std::move(socket), tls), boost::asio::detached);
  }
}

// Through "https://localhost:<port>", by the system resolver or, with `proxy`, at those addresses.
Task<Result<void>> connect_https_proxy(uint16_t port, std::vector<tcp::endpoint> proxy) {
  config::Socks5Server settings{"https://localhost:" + std::to_string(port), "", ""};
  std::string target = "peer.example:21116";
  Result<ProxyTunnel> tunnel = Error::other("not run");
  if (proxy.empty()) {
    tunnel = co_await connect_via_proxy(settings, target, std::nullopt, 2000);
  } else {
    auto client = proxy_from_settings(settings, 2000);
    if (!client) co_return client.error();
    tunnel = co_await connect_via_proxy(*client, proxy, target, std::nullopt, 2000);
  }
  if (!tunnel) co_return tunnel.error();
  co_return Result<void>{};
}

class HttpsProxyFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = vantor::testkit::make_test_pki(dir_.path());
    reset_tls_cache();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    reset_tls_cache();
  }
  // Runs `connects` connects against a proxy with the given certificate; returns the results
  // and the number of TLS attempts the proxy saw. With `first_address_refuses` the proxy's
  // addresses are a refusing one, then the proxy's.
  std::pair<std::vector<Result<void>>, int> run(const std::filesystem::path& cert, const std::filesystem::path& key,
                                                int connects, bool first_address_refuses = false) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    ctx->use_certificate_chain_file(cert.string());
    ctx->use_private_key_file(key.string(), boost::asio::ssl::context::pem);
    int accepted = 0;
    boost::asio::co_spawn(io, fake_https_proxy(acceptor, ctx, accepted), boost::asio::detached);
    std::vector<Result<void>> results;
    std::vector<tcp::endpoint> proxy;
    if (first_address_refuses) proxy = {refusing_endpoint(kLoopbackV6), acceptor.local_endpoint()};
    for (int i = 0; i < connects; ++i)
      results.push_back(run_task(io, connect_https_proxy(acceptor.local_endpoint().port(), proxy)));
    url_ = "https://localhost:" + std::to_string(acceptor.local_endpoint().port());
    return {results, accepted};
  }
  vantor::testkit::TempConfigHome home_;
  vantor::testkit::TempDir dir_;
  vantor::testkit::TestPki pki_;
  std::string url_;
};

TEST_F(HttpsProxyFallback, TestCaKnownToThePlatformOnly) {
  ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  auto [results, attempts] = run(pki_.server_cert, pki_.server_key, 2);
  EXPECT_TRUE(results[0].has_value() && results[1].has_value());
  EXPECT_EQ(attempts, 3);  // standalone verifying, platform verifying; then the cached kind only
  EXPECT_EQ(get_cached_tls_type(url_), TlsType::PlatformTls);
}

// The fallback attempts connect again to the address that answered, not to the first one.
TEST_F(HttpsProxyFallback, RetriesReachTheAddressThatAnswered) {
  ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  auto [results, attempts] = run(pki_.server_cert, pki_.server_key, 1, true);
  EXPECT_TRUE(results[0].has_value()) << results[0].error().message;
  EXPECT_EQ(attempts, 2);  // standalone verifying, platform verifying
}

TEST_F(HttpsProxyFallback, SelfSigned) {
  auto [refused, attempts] = run(pki_.self_signed_cert, pki_.self_signed_key, 1);
  ASSERT_FALSE(refused[0].has_value());
  EXPECT_TRUE(refused[0].error().message.starts_with("Platform TLS error: ")) << refused[0].error().message;
  EXPECT_EQ(attempts, 2);  // standalone verifying, platform verifying

  config::Config::set_option("allow-insecure-tls-fallback", "Y");
  auto [accepted, insecure_attempts] = run(pki_.self_signed_cert, pki_.self_signed_key, 1);
  EXPECT_TRUE(accepted[0].has_value());
  EXPECT_EQ(insecure_attempts, 2);  // standalone verifying, standalone not verifying
  EXPECT_EQ(get_cached_tls_type(url_), std::nullopt);  // never remembered
}

}  // namespace
}  // namespace zqh_common
