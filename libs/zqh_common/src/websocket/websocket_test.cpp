// test-label: transport

#include "libs/zqh_common/src/websocket/websocket.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace zqh_common {
namespace {

using config::Config;
using tcp = boost::asio::ip::tcp;
using vantor::testing::run_task;
using namespace vantor::testkit;

TEST(ToWsUrl, Table) {
  TempConfigHome home;
  Config::set_option("allow-websocket", "Y");
  Config::set_option("custom-rendezvous-server", "rs.example.com:21116");
  struct Case {
    std::string target, expected;
  };
  const Case by_port[] = {
      {"203.0.113.5:21116", "ws://203.0.113.5:21118"},
      {"203.0.113.5:21115", "ws://203.0.113.5:21118"},
      {"203.0.113.5:21117", "ws://203.0.113.5:21119"},
      {"[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
      {"rs.example.com:21116", "ws://rs.example.com/ws/id"},
      {"relay.example.com:21117", "ws://relay.example.com/ws/relay"},
      {"rs.example.com", "rs.example.com"},            // no port
      {"2001:db8::1", "2001:db8::1"},                  // bare IPv6
      {"a:b:c", "a:b:c"},                              // two colons, not IPv6
      {"rs.example.com:0", "rs.example.com:0"},        // port 0
      {"abc:8080", "abc:8080"},                        // reads as an IPv6 literal
      {"ws://x.example:1/ws/id", "ws://x.example:1/ws/id"},
      {"", ""},
  };
  for (const auto& c : by_port) EXPECT_EQ(to_ws_url(c.target), c.expected) << c.target;

  Config::set_option("api-server", "https://api.example.com");
  EXPECT_EQ(to_ws_url("rs.example.com:21116"), "wss://rs.example.com/ws/id");
  EXPECT_EQ(to_ws_url("rs.example.com:21117"), "wss://rs.example.com/ws/relay");
  Config::set_option("api-server", "http://api.example.com");
  EXPECT_EQ(to_ws_url("rs.example.com:21116"), "ws://rs.example.com/ws/id");

  Config::set_option("websocket-port", "443");
  EXPECT_EQ(to_ws_url("RS.Example.com:21116"), "ws://RS.Example.com:443/ws/id");
  EXPECT_EQ(to_ws_url("other.example.com:21116"), "ws://other.example.com/ws/id");
  Config::set_option("websocket-port", "");

  Config::set_option("custom-rendezvous-server", "rs.example.com:30000");
  EXPECT_EQ(to_ws_url("rs.example.com:21116"), "ws://rs.example.com/ws/relay");
  EXPECT_EQ(to_ws_url("203.0.113.5:29999"), "ws://203.0.113.5:30002");

  Config::set_option("allow-websocket", "");
  EXPECT_EQ(to_ws_url("203.0.113.5:21116"), "203.0.113.5:21116");
  EXPECT_EQ(to_ws_url("wss://x.example/ws/id"), "wss://x.example/ws/id");
}

TEST(ToWsUrl, InvalidWebsocketPortWarnsOnce) {
  TempConfigHome home;
  LogCapture log;
  Config::set_option("custom-rendezvous-server", "rs.example.com");
  for (std::string value : {"0", "not-a-port"}) {
    Config::set_option("websocket-port", value);
    EXPECT_EQ(websocket_port_for_host("rs.example.com", ""), std::nullopt);
  }
  // One warning for the first event; the second falls in the same minute.
  EXPECT_EQ(log.count("Ignoring invalid websocket-port: "), 1u);
  EXPECT_EQ(websocket_port_for_host("elsewhere.example", "rs.example.com"), std::nullopt);
}

// A wss:// server (the test rendezvous server in echo mode) whose certificate is chosen per test.
class WssFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = make_test_pki(dir_.path());
    reset_tls_cache();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    reset_tls_cache();
  }
  std::unique_ptr<TestRendezvousServer> serve(const std::filesystem::path& cert, const std::filesystem::path& key) {
    return std::make_unique<TestRendezvousServer>(TestRendezvousServer::Options{.key_exchange = false, .cert_file = cert, .key_file = key});
  }
  // Connects and drops the stream again (inside the runtime it belongs to).
  static Result<void> connect(const std::string& url) {
    return run_task([](std::string u) -> Task<Result<void>> {
      auto stream = co_await WsPacketStream::connect(u, 3000);
      if (!stream) co_return stream.error();
      co_return Result<void>{};
    }(url));
  }

  TempConfigHome home_;
  TempDir dir_;
  TestPki pki_;
};

TEST_F(WssFallback, TestCaKnownToThePlatformOnly) {
  ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  auto server = serve(pki_.server_cert, pki_.server_key);
  std::string url = "wss://localhost:" + std::to_string(server->wss_port()) + "/ws/id";
  ASSERT_TRUE(connect(url).has_value());
  EXPECT_EQ(server->wss_accepted(), 2u);  // standalone verifying, then platform verifying
  EXPECT_EQ(get_cached_tls_type(url), TlsType::PlatformTls);
  ASSERT_TRUE(connect(url).has_value());
  EXPECT_EQ(server->wss_accepted(), 3u);  // the cached kind only
}

TEST_F(WssFallback, SelfSignedWithoutInsecureFallback) {
  auto server = serve(pki_.self_signed_cert, pki_.self_signed_key);
  std::string url = "wss://localhost:" + std::to_string(server->wss_port()) + "/ws/id";
  auto stream = connect(url);
  ASSERT_FALSE(stream.has_value());
  EXPECT_TRUE(stream.error().message.starts_with("WebSocket error: ")) << stream.error().message;
  EXPECT_EQ(server->wss_accepted(), 2u);
  EXPECT_EQ(get_cached_tls_type(url), std::nullopt);
}

TEST_F(WssFallback, SelfSignedWithInsecureFallbackIsNeverRemembered) {
  Config::set_option("allow-insecure-tls-fallback", "Y");
  LogCapture log;
  auto server = serve(pki_.self_signed_cert, pki_.self_signed_key);
  std::string url = "wss://localhost:" + std::to_string(server->wss_port()) + "/ws/id";
  ASSERT_TRUE(connect(url).has_value());
  EXPECT_EQ(server->wss_accepted(), 2u);  // standalone verifying, standalone not verifying
  EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), std::nullopt);
  EXPECT_GE(log.count("accepting an invalid certificate"), 1u);
  ASSERT_TRUE(connect(url).has_value());
  EXPECT_EQ(server->wss_accepted(), 4u);  // verified TLS is tried first again
}

TEST_F(WssFallback, OpenStreamPicksTheKind) {
  auto server = serve(pki_.server_cert, pki_.server_key);
  auto open = [](std::string target) {
    return run_task([](std::string t) -> Task<Result<void>> {
      auto stream = co_await open_stream(t, 3000);
      if (!stream) co_return stream.error();
      co_return Result<void>{};
    }(target));
  };
  auto webrtc = open("webrtc://");
  ASSERT_FALSE(webrtc.has_value());
  EXPECT_EQ(webrtc.error().message, "WebRTC connections are not available in this build");
  // A ws:// URL is a WebSocket whatever the option says; host:port is TCP while it is off.
  EXPECT_TRUE(open("ws://127.0.0.1:" + std::to_string(server->ws_port())).has_value());
  EXPECT_TRUE(open("127.0.0.1:" + std::to_string(server->tcp_port())).has_value());
  EXPECT_EQ(server->ws_accepted(), 1u);
  // A TCP connect completes before the server thread has taken it from its listener.
  for (int i = 0; i < 100 && server->tcp_accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server->tcp_accepted(), 1u);
  // Another scheme is not a WebSocket: it goes the TCP way and fails there.
  EXPECT_FALSE(open("http://127.0.0.1:" + std::to_string(server->ws_port())).has_value());
}

TEST_F(WssFallback, PlainWsIsOneAttemptWithoutTls) {
  auto server = serve(pki_.server_cert, pki_.server_key);
  auto stream = connect("ws://127.0.0.1:" + std::to_string(server->ws_port()));
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(server->ws_accepted(), 1u);
}

// A TCP server that answers every connection with `reply` (or nothing) and counts them.
Task<void> scripted_http(tcp::acceptor& acceptor, std::string reply, int& accepted) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    ++accepted;
    boost::asio::streambuf head;
    co_await boost::asio::async_read_until(socket, head, "\r\n\r\n", boost::asio::as_tuple(boost::asio::use_awaitable));
    if (reply.empty()) {
      char byte;
      co_await socket.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::as_tuple(boost::asio::use_awaitable));
    } else {
      co_await boost::asio::async_write(socket, boost::asio::buffer(reply), boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }
}

Task<std::pair<Result<void>, int>> connect_scripted(std::string reply, uint64_t timeout_ms) {
  auto ex = co_await boost::asio::this_coro::executor;
  tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
  int accepted = 0;
  boost::asio::co_spawn(ex, scripted_http(acceptor, reply, accepted), boost::asio::detached);
  auto stream = co_await WsPacketStream::connect("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
                                                     "/ws/id",
                                                 timeout_ms);
  acceptor.close();
  if (!stream) co_return std::pair{Result<void>(stream.error()), accepted};
  co_return std::pair{Result<void>(), accepted};
}

TEST(WsConnect, RedirectAndSilence) {
  TempConfigHome home;
  auto [redirected, n1] =
      run_task(connect_scripted("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 2000));
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error().message,
            "WebSocket connection failed (HTTP error: 301 Moved Permanently). The server may not support WebSocket.");
  auto [silent, n2] = run_task(connect_scripted("", 200));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), Error::deadline_elapsed());
  EXPECT_EQ(n2, 1);
}

// A bare WebSocket server that sends two text messages.
Task<void> text_server(tcp::acceptor& acceptor) {
  auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;
  boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
  co_await ws.async_accept(boost::asio::use_awaitable);
  ws.text(true);
  for (std::string text : {"one", "two"}) co_await ws.async_write(boost::asio::buffer(text), boost::asio::use_awaitable);
  boost::beast::flat_buffer sink;
  co_await ws.async_read(sink, boost::asio::as_tuple(boost::asio::use_awaitable));
}

Task<void> text_before_and_after_key() {
  auto ex = co_await boost::asio::this_coro::executor;
  tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
  boost::asio::co_spawn(ex, text_server(acceptor), boost::asio::detached);
  auto stream = co_await WsPacketStream::connect("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                                                 2000);
  CO_ASSERT_TRUE(stream.has_value());
  auto first = co_await (*stream)->next();
  CO_ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, (Bytes{'o', 'n', 'e'}));
  std::array<uint8_t, 32> raw{};
  CO_ASSERT_TRUE((*stream)->set_key(SecretKey(raw), true, KeyExchangeTranscript{}).has_value());
  auto second = co_await (*stream)->next();
  CO_ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "WebSocket text frame received after encryption was enabled");
}

TEST(WsStream, TextFramesOnlyBeforeTheKey) {
  TempConfigHome home;
  run_task(text_before_and_after_key());
}

using WsPair = std::pair<std::unique_ptr<WsPacketStream>, std::unique_ptr<WsPacketStream>>;

// A client and the server end of one ws:// connection over loopback; both empty on failure.
Task<WsPair> ws_pair() {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ex = co_await boost::asio::this_coro::executor;
  tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  auto accepted = [](tcp::acceptor& acceptor) -> Task<Result<std::unique_ptr<WsPacketStream>>> {
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    auto local = socket.local_endpoint();
    co_return co_await WsPacketStream::accept(std::make_unique<TcpByteStream>(std::move(socket)), local);
  };
  auto [server, client] = co_await (accepted(acceptor) && WsPacketStream::connect(url, 5000));
  if (!server || !client) co_return WsPair{};
  co_return WsPair{std::move(*client), std::move(*server)};
}

// One shared key on both ends.
void install_test_key(Stream& a, Stream& b) {
  std::array<uint8_t, 32> raw{};
  raw[0] = 7;
  ASSERT_TRUE(a.set_key(SecretKey(raw), true, KeyExchangeTranscript{}).has_value());
  ASSERT_TRUE(b.set_key(SecretKey(raw), false, KeyExchangeTranscript{}).has_value());
}

Task<Result<void>> send_text(Stream& stream, const std::string& text) {
  co_return co_await stream.send_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// A read that loses a race (here to a deadline) takes nothing from the stream: the next read
// gets the message, sealed or not, and empty heartbeats under a key only when asked for.
TEST(WsStream, AReadThatLosesARaceLeavesTheStreamUsable) {
  TempConfigHome home;
  boost::asio::io_context io;
  for (bool secured : {false, true}) {
    SCOPED_TRACE(secured ? "secured" : "plain");
    run_task(io, [](bool secured) -> Task<void> {
      auto [client, server] = co_await ws_pair();
      CO_ASSERT_TRUE(client && server);
      if (secured) install_test_key(*client, *server);
      auto lost = co_await timeout(50, client->next());
      CO_ASSERT_FALSE(lost.has_value());
      EXPECT_EQ(lost.error(), Error::deadline_elapsed());
      CO_ASSERT_TRUE(co_await server->send_raw({}));
      CO_ASSERT_TRUE(co_await send_text(*server, "after"));
      auto got = co_await client->next_timeout(5000);
      CO_ASSERT_TRUE(got && *got);
      // Unsealed and empty: returned on a plain stream, skipped under a key by default.
      if (!secured) {
        EXPECT_TRUE((*got)->empty());
        got = co_await client->next_timeout(5000);
        CO_ASSERT_TRUE(got && *got);
      }
      EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), "after");
      client->set_keep_empty_frames(true);
      CO_ASSERT_TRUE(co_await server->send_raw({}));
      got = co_await client->next_timeout(5000);
      CO_ASSERT_TRUE(got && *got);
      EXPECT_TRUE((*got)->empty()) << "a heartbeat is returned once kept";
    }(secured));
  }
}

// Two tasks on different threads send sealed messages over one stream at once; the other end
// must open every one of them, each task's in its own order.
TEST(WsStream, SendsFromTasksOnTwoThreadsAtOnce) {
  TempConfigHome home;
  constexpr int kPerSender = 300;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  auto [client, server] = boost::asio::co_spawn(io, ws_pair(), boost::asio::use_future).get();
  ASSERT_TRUE(client && server);
  install_test_key(*client, *server);

  auto received = boost::asio::co_spawn(
      io,
      [](Stream& server) -> Task<std::vector<std::string>> {
        std::vector<std::string> frames;
        for (int i = 0; i < 2 * kPerSender; ++i) {
          auto frame = co_await server.next_timeout(10'000);
          if (!frame) {
            frames.push_back("error: " + frame.error().message);
            break;
          }
          if (!*frame) break;
          frames.emplace_back((*frame)->begin(), (*frame)->end());
        }
        co_return frames;
      }(*server),
      boost::asio::use_future);
  auto sender = [](Stream& stream, char tag) -> Task<Result<void>> {
    for (int i = 0; i < kPerSender; ++i) {
      auto sent = co_await send_text(stream, tag + std::to_string(i));
      if (!sent) co_return sent;
    }
    co_return Result<void>{};
  };
  auto a = boost::asio::co_spawn(boost::asio::make_strand(io), sender(*client, 'a'), boost::asio::use_future);
  auto b = boost::asio::co_spawn(boost::asio::make_strand(io), sender(*client, 'b'), boost::asio::use_future);
  ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(a.get().has_value());
  EXPECT_TRUE(b.get().has_value());
  ASSERT_EQ(received.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto frames = received.get();
  ASSERT_EQ(frames.size(), 2u * kPerSender) << (frames.empty() ? "" : frames.back());
  int next_a = 0, next_b = 0;
  for (const auto& f : frames) {
    int& expected = f[0] == 'a' ? next_a : next_b;
    ASSERT_EQ(f, std::string(1, f[0]) + std::to_string(expected)) << "out of order";
    ++expected;
  }
  EXPECT_EQ(next_a, kPerSender);
  client.reset();
  server.reset();
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace zqh_common
