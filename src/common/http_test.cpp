// test-label: api
//
// The HTTP fallback policy against a local HTTP server (the "API server") and the test
// rendezvous server's TCP proxy.

#include "src/common/http.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/proxies.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/ci.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vantor::common {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace cfg = zqh_common::config;
using tcp = asio::ip::tcp;

// Answers by path: /api/ok 200, /api/missing 404, anything containing "broken" 502,
// the rest 500; the body names the path.
testkit::LocalHttpServer::Response answer_by_path(const testkit::LocalHttpServer::Request& request) {
  std::string path(request.target());
  unsigned status = path == "/api/ok" ? 200 : path == "/api/missing" ? 404
                    : path.find("broken") != std::string::npos ? 502 : 500;
  auto response = testkit::LocalHttpServer::answer(status, "direct " + path);
  response.set("X-Dup", "first");
  response.insert("X-Dup", "last");
  return response;
}

class HttpFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::Config::set_option("api-server", "http://127.0.0.1:" + std::to_string(http_.port()));
    cfg::Config::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(rendezvous_.tcp_port()));
    cfg::Config::set_option("key", rendezvous_.key_base64());
    rendezvous_.set_http_handler([this](const zqh::HttpProxyRequest& request) {
      std::lock_guard lock(mu_);
      tunnelled_.push_back(request.method() + " " + request.path());
      zqh::HttpProxyResponse response;
      if (tunnel_fails_) {
        response.set_error("upstream unreachable");
        return response;
      }
      response.set_status(200);
      response.set_body("tunnel " + request.path());
      return response;
    });
  }
  void TearDown() override { cfg::BUILTIN_SETTINGS.set("use-raw-tcp-for-api", ""); }

  std::string api(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_.port()) + path; }
  std::vector<std::string> tunnelled() {
    std::lock_guard lock(mu_);
    return tunnelled_;
  }

  testkit::TempConfigHome home_;
  testkit::LocalHttpServer http_{answer_by_path};
  testkit::TestRendezvousServer rendezvous_{testkit::TestRendezvousServer::Options{}};
  std::mutex mu_;
  std::vector<std::string> tunnelled_;
  bool tunnel_fails_ = false;
};

TEST_F(HttpFallback, PostPolicyTable) {
  struct Case {
    std::string name, url, websocket, raw_tcp;
    bool tunnel_fails;
    std::string expected;  // body, or "error"
    size_t tunnel_uses;
  };
  const std::string other_host = "http://localhost:" + std::to_string(http_.port());
  const Case cases[] = {
      {"2xx direct", api("/api/ok"), "", "", false, "direct /api/ok", 0},
      {"404 is returned without the tunnel", api("/api/missing"), "", "", false, "direct /api/missing", 0},
      {"502 falls back", api("/api/broken"), "", "", false, "tunnel /api/broken", 1},
      {"500 falls back", api("/api/other"), "", "", false, "tunnel /api/other", 1},
      {"502 and the tunnel fails", api("/api/broken"), "", "", true, "error", 1},
      {"refused connection falls back", "http://127.0.0.1:1/api/ok", "", "", false, "tunnel /api/ok", 1},
      {"WebSocket never tunnels", api("/api/broken"), "Y", "", false, "error", 0},
      {"another host never tunnels", other_host + "/api/broken", "", "", false, "error", 0},
      {"raw TCP first", api("/api/ok"), "", "Y", false, "tunnel /api/ok", 1},
      {"raw TCP needs exactly Y", api("/api/ok"), "", "y", false, "direct /api/ok", 0},
      {"raw TCP is off with WebSocket", api("/api/ok"), "Y", "Y", false, "direct /api/ok", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config::set_option("allow-websocket", c.websocket);
    cfg::BUILTIN_SETTINGS.set("use-raw-tcp-for-api", c.raw_tcp);
    tunnel_fails_ = c.tunnel_fails;
    size_t before = tunnelled().size();
    auto result = run_http_request_blocking(c.url, R"({"id":1})", "Authorization: Bearer t0ken");
    if (c.expected == "error") {
      EXPECT_FALSE(result.has_value()) << *result;
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.expected);
    }
    EXPECT_EQ(tunnelled().size() - before, c.tunnel_uses);
  }
}

TEST_F(HttpFallback, RawRequestsThroughTheTunnel) {
  cfg::BUILTIN_SETTINGS.set("use-raw-tcp-for-api", "Y");
  auto result = run_http_request_raw_blocking(api("/api/x?a=1&b=2"), "get", std::nullopt, R"({"Accept":"*/*"})");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto json = nlohmann::json::parse(*result);
  EXPECT_EQ(json["status_code"], 200);
  EXPECT_EQ(json["body"], "tunnel /api/x?a=1&b=2");
  EXPECT_EQ(tunnelled().back(), "GET /api/x?a=1&b=2");
  EXPECT_EQ(result->find("\"body\""), 1u);  // members in sorted order
}

TEST_F(HttpFallback, RawRequestsDirect) {
  auto result = run_http_request_raw_blocking(api("/api/missing"), "Get", std::nullopt, "{}");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto json = nlohmann::json::parse(*result);
  EXPECT_EQ(json["status_code"], 404);
  EXPECT_EQ(json["headers"]["x-dup"], "last");
  // Another host than the API server's, so that no tunnel attempt follows the error.
  const std::string other = "http://localhost:" + std::to_string(http_.port()) + "/api/ok";
  auto unsupported = run_http_request_raw_blocking(other, "PATCH", std::nullopt, "{}");
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message, "The HTTP request method is not supported!");
  auto bad_headers = run_http_request_raw_blocking(other, "get", std::nullopt, "[1]");
  ASSERT_FALSE(bad_headers.has_value());
  EXPECT_EQ(bad_headers.error().message, "HTTP header information parsing failed!");
}

// With no rendezvous server set, the tunnel says so instead of dialling a host-less address.
TEST(HttpTunnel, NoRendezvousServerConfigured) {
  testkit::TempConfigHome home;
  testkit::LocalHttpServer http{answer_by_path};
  cfg::Config::set_option("api-server", http.url());
  cfg::BUILTIN_SETTINGS.set("use-raw-tcp-for-api", "Y");
  auto posted = run_http_request_blocking(http.url() + "/api/ok", "{}", "");
  auto raw = run_http_request_raw_blocking(http.url() + "/api/ok", "get", std::nullopt, "{}");
  cfg::BUILTIN_SETTINGS.set("use-raw-tcp-for-api", "");
  ASSERT_FALSE(posted.has_value()) << *posted;
  EXPECT_EQ(posted.error().message, "No rendezvous server configured for TCP proxy");
  ASSERT_FALSE(raw.has_value()) << *raw;
  EXPECT_EQ(raw.error().message, "No rendezvous server configured for TCP proxy");
}

// An answer's bytes reach the caller as UTF-8 text: every byte of a malformed sequence becomes
// U+FFFD, so that a JSON parser downstream takes the rest of the answer.
TEST(HttpAnswerText, MalformedUtf8BecomesReplacementCharacters) {
  testkit::TempConfigHome home;
  struct Case {
    const char* name;
    std::string body, text;
  };
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"valid text stays", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80" "b", "a" + bad + "b"},
      {"truncated sequence", "a\xE2\x82", "a" + bad + bad},
      {"overlong slash", "\xC0\xAF", bad + bad},
      {"overlong three bytes", "\xE0\x80\xAF", bad + bad + bad},
      {"encoded surrogate", "\xED\xA0\x80", bad + bad + bad},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"lead byte F5", "\xF5\x80\x80\x80", bad + bad + bad + bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LocalHttpServer server{[body = c.body](const testkit::LocalHttpServer::Request&) {
      return testkit::LocalHttpServer::answer(200, body);
    }};
    auto result = run_http_request_blocking(server.url() + "/api/x", "{}", "");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, c.text);
  }
}

// A server cannot fill memory with one answer: a body past the cap fails the request (of either
// kind) instead of being collected. The server streams the body in blocks, so that only the
// client holds much of it.
TEST(HttpAnswerSize, BodyPastTheCapFailsTheRequest) {
  testkit::TempConfigHome home;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  constexpr int kRequests = 2;
  std::thread server([&] {
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < kRequests; ++i) {
      tcp::socket socket(io);
      acceptor.accept(socket);
      boost::system::error_code ec;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos && !ec) {
        char buf[4096];
        head.append(buf, socket.read_some(asio::buffer(buf), ec));
      }
      const size_t size = kHttpMaxBodyBytes + 1;
      asio::write(socket, asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"), ec);
      for (size_t sent = 0; sent < size && !ec; sent += block.size())
        asio::write(socket, asio::buffer(block.data(), std::min(block.size(), size - sent)), ec);
    }
  });
  auto post = run_http_request_blocking(url + "/api/over", "{}", "");
  auto raw = run_http_request_raw_blocking(url + "/api/over", "get", std::nullopt, "{}");
  server.join();
  ASSERT_FALSE(post.has_value()) << "a body of " << post->size() << " bytes was taken in";
  EXPECT_NE(post.error().message.find("exceeds"), std::string::npos) << post.error().message;
  ASSERT_FALSE(raw.has_value()) << "a body of " << raw->size() << " bytes was taken in";
  EXPECT_NE(raw.error().message.find("exceeds"), std::string::npos) << raw.error().message;
}

// The proxy named "localhost" listens on 127.0.0.1 only, where a stock system resolves
// "localhost" to ::1 first: the request must still reach it.
TEST(HttpProxy, Socks5ProxyGivenByName) {
  testkit::TempConfigHome home;
  auto proxy = testkit::start_microsocks();
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  testkit::LocalHttpServer server{answer_by_path};
  cfg::Config::set_socks(cfg::Socks5Server{"socks5://localhost:" + std::to_string(proxy.port), "", ""});
  auto result = run_http_request_raw_blocking("http://127.0.0.1:" + std::to_string(server.port()) + "/api/ok", "get",
                                              std::nullopt, "{}");
  cfg::Config::set_socks(std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto json = nlohmann::json::parse(*result);
  EXPECT_EQ(json["status_code"], 200);
  EXPECT_EQ(json["body"], "direct /api/ok");
}

TEST(HttpHeaders, SimpleAndJsonForms) {
  auto names = [](const std::vector<zqh::HeaderEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name() + "=" + e.value());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(parse_simple_header("CONTENT-type: text/plain")), (V{"CONTENT-type=text/plain"}));
  EXPECT_EQ(names(parse_simple_header("X-A: b")), (V{"Content-Type=application/json", "X-A=b"}));
  EXPECT_EQ(names(parse_simple_header("X-A: b: c")), (V{"Content-Type=application/json", "X-A=b: c"}));
  EXPECT_EQ(names(parse_simple_header("")), (V{"Content-Type=application/json"}));
  auto json = parse_json_headers(R"({"b":"2","a":1})");
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(names(*json), (V{"a=", "b=2"}));
  zqh::HttpProxyResponse failed;
  failed.set_error("boom");
  EXPECT_EQ(proxy_response_to_json(failed).error().message, "TCP proxy error: boom");
}

}  // namespace
}  // namespace vantor::common
