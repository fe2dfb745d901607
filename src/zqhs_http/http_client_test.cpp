// test-label: account
// HTTP clients against local HTTPS servers: which TLS kinds a probe tries and in what order
// (connections counted at the server), what it remembers, the strict factory's refusals, a
// proxy that cannot be used or reached, and the low-speed limit on a stalled answer.
#include "src/zqhs_http/http_client.h"

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
using testkit::HttpsOptions;
using testkit::LocalHttpServer;

LocalHttpServer::Response hello(const LocalHttpServer::Request&) { return LocalHttpServer::answer(200, "hello"); }

// Awaits an asynchronous factory on a runtime of its own (the future needs a
// default-constructible value: the client comes back in an optional).
Result<HttpClient> await_client(zqh_common::Task<Result<HttpClient>> factory) {
  auto task = [](zqh_common::Task<Result<HttpClient>> f) -> zqh_common::Task<std::optional<Result<HttpClient>>> {
    Result<HttpClient> client = co_await std::move(f);
    co_return client;
  };
  return *testing::run_task_to_end(task(std::move(factory)));
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = testkit::make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    zqh_common::reset_tls_cache();
    saved_ = client_timeouts();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    zqh_common::reset_tls_cache();
    set_client_timeouts(saved_);
  }

  HttpsOptions test_ca() const { return {pki_.server_cert, pki_.server_key}; }
  HttpsOptions self_signed() const { return {pki_.self_signed_cert, pki_.self_signed_key}; }
  HttpsOptions tls11_only() const {
    return {pki_.server_cert, pki_.server_key, TLS1_1_VERSION, TLS1_1_VERSION};
  }

  static Result<std::string> get(const HttpClient& client, const std::string& url) {
    std::string body;
    Transfer t;
    t.url = url;
    t.on_chunk = [&](std::span<const char> c) -> Result<void> {
      body.append(c.data(), c.size());
      return {};
    };
    auto status = client.perform(t);
    if (!status) return status.error();
    return std::to_string(*status) + " " + body;
  }

  testkit::TempConfigHome home_;
  testkit::TempDir dir_;
  testkit::TestPki pki_;
  ClientTimeouts saved_;
};

TEST_F(HttpClientTest, ProbeTriesKindsInOrderAndRemembersOnlyVerifiedSuccess) {
  enum Server { TestCa, SelfSigned, Tls11 };
  struct Case {
    const char* name;
    Server server;
    bool insecure_fallback;
    int attempts;
    TlsType kind;             // of the client returned
    bool accepts_invalid;     // of the client returned
    bool works;               // a GET with that client succeeds
    std::optional<TlsType> cached;
  };
  const Case cases[] = {
      {"test CA, fallback off", TestCa, false, 2, TlsType::PlatformTls, false, true, TlsType::PlatformTls},
      {"test CA, fallback on", TestCa, true, 2, TlsType::StandaloneTls, true, true, std::nullopt},
      {"self-signed, fallback off", SelfSigned, false, 2, TlsType::PlatformTls, false, false, std::nullopt},
      {"self-signed, fallback on", SelfSigned, true, 2, TlsType::StandaloneTls, true, true, std::nullopt},
      {"TLS 1.1 only, fallback off", Tls11, false, 2, TlsType::PlatformTls, false, false, std::nullopt},
      {"TLS 1.1 only, fallback on", Tls11, true, 4, TlsType::PlatformTls, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zqh_common::reset_tls_cache();
    cfg::Config::set_option("allow-insecure-tls-fallback", c.insecure_fallback ? "Y" : "");
    LocalHttpServer server(hello, c.server == TestCa ? test_ca() : c.server == SelfSigned ? self_signed() : tls11_only());
    auto client = create_http_client_for_url(server.url() + "/");
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(server.connections(), c.attempts);
    EXPECT_EQ(client->kind(), c.kind);
    EXPECT_EQ(client->accepts_invalid(), c.accepts_invalid);
    EXPECT_EQ(zqh_common::get_cached_tls_type(server.url()), c.cached);
    auto body = get(*client, server.url() + "/");
    EXPECT_EQ(body.has_value(), c.works) << (body ? *body : body.error().message);
    if (body) {
      EXPECT_EQ(*body, "200 hello");
    }

    // What was remembered skips the probe; nothing remembered probes again.
    int before = server.connections();
    auto again = create_http_client_for_url(server.url() + "/");
    ASSERT_TRUE(again);
    EXPECT_EQ(server.connections() - before, c.cached ? 0 : c.attempts);
  }
  cfg::Config::set_option("allow-insecure-tls-fallback", "");
}

TEST_F(HttpClientTest, StrictClientVerifiesAlwaysAndRefusesOtherSchemes) {
  cfg::Config::set_option("allow-insecure-tls-fallback", "Y");
  {
    LocalHttpServer server(hello, self_signed());
    auto client = create_strict_http_client(server.url() + "/");
    ASSERT_TRUE(client);
    EXPECT_EQ(server.connections(), 2);  // standalone, then platform, both verifying
    EXPECT_FALSE(client->accepts_invalid());
    EXPECT_FALSE(get(*client, server.url() + "/"));
  }
  {
    LocalHttpServer server(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::answer(405, ""); }, test_ca());
    auto client = create_strict_http_client(server.url() + "/x");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->kind(), TlsType::PlatformTls);  // a 405 to the probe is an answer
    EXPECT_EQ(zqh_common::get_cached_tls_type(server.url()), TlsType::PlatformTls);
    int before = server.connections();
    ASSERT_TRUE(create_strict_http_client(server.url() + "/y"));
    EXPECT_EQ(server.connections(), before);  // a verified kind is reused without a probe
  }
  cfg::Config::set_option("allow-insecure-tls-fallback", "");

  auto plain = create_strict_http_client("http://127.0.0.1:1/x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/x");
  EXPECT_FALSE(create_strict_http_client("not a url"));
}

// The asynchronous factories keep the blocking rules and leave the caller's runtime free while
// the probe waits for the server.
TEST_F(HttpClientTest, AsynchronousFactoriesProbeOffTheRuntime) {
  LocalHttpServer server([](const LocalHttpServer::Request& request) {
    if (request.method() == boost::beast::http::verb::head) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return LocalHttpServer::answer(200, "hello");
  }, test_ca());
  int ticks = 0;
  auto probe_while_ticking = [&]() -> zqh_common::Task<std::optional<Result<HttpClient>>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto ticker = [&]() -> zqh_common::Task<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      for (int i = 0; i < 5; ++i) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
        ++ticks;
      }
    };
    boost::asio::co_spawn(executor, ticker(), boost::asio::detached);
    Result<HttpClient> client = co_await create_strict_http_client_async(server.url() + "/pkg");
    co_return client;
  };
  auto awaited = testing::run_task_to_end(probe_while_ticking());
  Result<HttpClient>& strict = *awaited;
  ASSERT_TRUE(strict) << strict.error().message;
  EXPECT_EQ(ticks, 5) << "the runtime ran on while the probe waited";
  EXPECT_EQ(strict->kind(), TlsType::PlatformTls);
  EXPECT_FALSE(strict->accepts_invalid());
  EXPECT_EQ(zqh_common::get_cached_tls_type(server.url()), TlsType::PlatformTls);
  auto body = get(*strict, server.url() + "/pkg");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "200 hello");

  auto refused = await_client(create_strict_http_client_async("http://127.0.0.1:1/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/x");

  // Nothing remembered for this key: the probing twin walks the same order as the blocking one.
  const int before = server.connections();
  auto probed = await_client(create_http_client_with_fallback_async(
      server.url() + "/", server.url() + "/other-key", TlsType::StandaloneTls, false, Accept::No, Accept::No));
  ASSERT_TRUE(probed);
  EXPECT_EQ(server.connections() - before, 2);
  EXPECT_EQ(probed->kind(), TlsType::PlatformTls);

  auto plain = await_client(create_http_client(TlsType::Plain, true));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->accepts_invalid());
}

TEST_F(HttpClientTest, PlainKindIgnoresTheAcceptFlag) {
  LocalHttpServer server(hello, self_signed());
  auto client = create_blocking_http_client(TlsType::Plain, true);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->accepts_invalid());
  EXPECT_FALSE(get(*client, server.url() + "/"));
}

TEST_F(HttpClientTest, PlainUrlIsNotProbed) {
  LocalHttpServer server(hello);
  auto client = create_http_client_for_url(server.url() + "/");
  ASSERT_TRUE(client);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(client->kind(), TlsType::Plain);
  EXPECT_EQ(*get(*client, server.url() + "/"), "200 hello");
}

TEST_F(HttpClientTest, ProxySettingIsUsedOrTheClientIsNotBuilt) {
  LocalHttpServer server(hello, test_ca());
  // A text that names no usable proxy: no client, rather than one that goes direct.
  cfg::Config::set_socks(cfg::Socks5Server{"ftp://127.0.0.1:8080", "", ""});
  auto refused = create_blocking_http_client(TlsType::PlatformTls, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("Failed to configure proxy"), std::string::npos);
  EXPECT_FALSE(create_strict_http_client(server.url() + "/"));

  // A proxy that does not answer: the request fails instead of bypassing it.
  cfg::Config::set_socks(cfg::Socks5Server{"http://127.0.0.1:1", "user", ""});
  auto client = create_blocking_http_client(TlsType::PlatformTls, false);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->proxy());
  EXPECT_EQ(client->proxy()->url, "http://127.0.0.1:1");
  EXPECT_FALSE(client->proxy()->credentials);  // a user name without a password: no authorisation
  EXPECT_FALSE(get(*client, server.url() + "/"));
  EXPECT_EQ(server.requests(), 0);
  cfg::Config::set_socks(std::nullopt);
  EXPECT_EQ(*get(*create_blocking_http_client(TlsType::PlatformTls, false), server.url() + "/"), "200 hello");
}

// The environment's proxy exceptions are not ours either: with the configured proxy down, a host
// that no_proxy names is still not reached directly.
TEST_F(HttpClientTest, EnvironmentProxyExceptionsDoNotBypassTheConfiguredProxy) {
  LocalHttpServer server(hello, test_ca());
  cfg::Config::set_socks(cfg::Socks5Server{"http://127.0.0.1:1", "", ""});
  for (const char* variable : {"no_proxy", "NO_PROXY"}) {
    for (const char* value : {"*", "localhost"}) {
      SCOPED_TRACE(std::string(variable) + "=" + value);
      ::setenv(variable, value, 1);
      const int before = server.requests();
      auto client = create_blocking_http_client(TlsType::PlatformTls, false);
      ASSERT_TRUE(client);
      auto answer = get(*client, server.url() + "/");
      ::unsetenv(variable);
      EXPECT_FALSE(answer) << *answer;
      EXPECT_EQ(server.requests(), before);
    }
  }
  cfg::Config::set_socks(std::nullopt);
}

TEST_F(HttpClientTest, StalledAnswerHitsTheLowSpeedLimit) {
  set_client_timeouts({.connect_ms = 2'000, .low_speed_bytes = 1'000, .low_speed_seconds = 1});
  LocalHttpServer server([](const LocalHttpServer::Request&) { return LocalHttpServer::answer(200, std::string(4096, 'x')); },
                         test_ca());
  server.hold_after(100);  // part of the head, then nothing
  auto client = create_blocking_http_client(TlsType::PlatformTls, false);
  ASSERT_TRUE(client);
  auto body = get(*client, server.url() + "/");
  server.release();
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().message.find("Timeout"), std::string::npos) << body.error().message;
}

}  // namespace
}  // namespace vantor::zqhs_http

namespace vantor::zqhs_http {
namespace {

// Answers every request over TLS with a head that never ends: one more header line every
// 100 ms, fast enough for any low-speed rule, until the server is destroyed.
class TricklingServer {
 public:
  TricklingServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    tls_.use_certificate_chain_file(cert.string());
    tls_.use_private_key_file(key.string(), boost::asio::ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingServer() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url() const { return "https://localhost:" + std::to_string(acceptor_.local_endpoint().port()); }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++connections_;
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, tls_);
      stream.handshake(boost::asio::ssl::stream_base::server, ec);
      if (ec) continue;
      boost::asio::streambuf request;
      boost::asio::read_until(stream, request, "\r\n\r\n", ec);
      if (ec) continue;
      boost::asio::write(stream, boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\n")), ec);
      while (!ec && !stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        boost::asio::write(stream, boost::asio::buffer(std::string_view("X-Wait: more\r\n")), ec);
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A server whose answer to the probe never ends (a head that keeps growing) holds no caller:
// each probe gives up after its own time-out, the next kind is tried, and the factory returns.
TEST_F(HttpClientTest, ProbeOfAServerThatNeverFinishesItsAnswerEnds) {
  ClientTimeouts timeouts;
  timeouts.connect_ms = 2'000;
  timeouts.probe_ms = 500;
  set_client_timeouts(timeouts);
  auto server = std::make_unique<TricklingServer>(pki_.server_cert, pki_.server_key);
  const std::string url = server->url() + "/orbit-api/update/linux";
  auto probing = std::async(std::launch::async, [url] { return create_strict_http_client(url); });
  const bool ended = probing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const int probes = server->connections();
  server.reset();  // lets a probe that is still running end
  ASSERT_TRUE(ended) << "the probe is still waiting for the end of the answer";
  EXPECT_TRUE(probing.get());
  EXPECT_EQ(probes, 2);  // standalone, then platform
  EXPECT_FALSE(zqh_common::get_cached_tls_type(url));  // nothing answered: nothing learned
}

}  // namespace
}  // namespace vantor::zqhs_http
