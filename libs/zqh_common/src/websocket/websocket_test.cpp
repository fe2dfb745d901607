// test-label: transport

#include "libs/zqh_common/src/websocket/websocket.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/password_security/password_security.h"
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
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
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

// A secure connect given up while the server has taken the connection and never answers the
// TLS handshake ends at once, and no other TLS setting is tried after it.
TEST(WsConnect, AConnectGivenUpDuringTheTlsHandshakeTriesNothingMore) {
  using namespace boost::asio::experimental::awaitable_operators;
  TempConfigHome home;
  reset_tls_cache();
  auto [elapsed, accepted] = run_task([]() -> Task<std::pair<std::chrono::milliseconds, int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
    int accepted = 0;
    boost::asio::co_spawn(ex, scripted_http(acceptor, "", accepted), boost::asio::detached);
    const auto start = std::chrono::steady_clock::now();
    const std::string url = "wss://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws/id";
    auto raced = co_await (WsPacketStream::connect(url, 20'000) || sleep_ms(200));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(raced.index(), 1u);
    co_await sleep_ms(300);  // time for a retry that should not come
    acceptor.close();
    co_return std::pair{took, accepted};
  }());
  EXPECT_LT(elapsed, std::chrono::milliseconds(2'000)) << "the handshake ran to its time-out";
  EXPECT_EQ(accepted, 1) << "another TLS setting was tried after the connect was given up";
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

// Under a key the limit counts the messages the owner sends and gets, as on a TCP stream: the
// seal is the stream's own.
TEST(WsStream, FrameLimitUnderAKeyLeavesOutTheSeal) {
  TempConfigHome home;
  run_task([]() -> Task<void> {
    auto [client, server] = co_await ws_pair();
    CO_ASSERT_TRUE(client && server);
    install_test_key(*client, *server);
    client->set_max_frame_size(10);
    CO_ASSERT_TRUE(co_await send_text(*server, std::string(10, 'a')));
    auto at_limit = co_await client->next_timeout(5000);
    CO_ASSERT_TRUE(at_limit && *at_limit);
    EXPECT_EQ(std::string((*at_limit)->begin(), (*at_limit)->end()), std::string(10, 'a'));
    CO_ASSERT_TRUE(co_await send_text(*server, std::string(11, 'a')));
    auto over = co_await client->next_timeout(5000);
    CO_ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "WebSocket protocol error: message too big");
  }());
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
  auto [client, server] = boost::asio::co_spawn(boost::asio::make_strand(io), ws_pair(), boost::asio::use_future).get();
  ASSERT_TRUE(client && server);
  install_test_key(*client, *server);

  auto received = boost::asio::co_spawn(
      boost::asio::make_strand(io),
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


// Messages whose lengths sit on both sides of each length encoding (7-bit, 16-bit, 64-bit),
// each with its own byte pattern.
const std::vector<size_t> kFramingSizes = {0, 1, 125, 126, 65535, 65536, 300'000};

Bytes pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + size);
  return out;
}

// An independent WebSocket server: pings, sends every size (cut into 4 KiB frames), checks
// what comes back, then closes and waits for the close to be answered.
struct IndependentServerReport {
  std::vector<std::string> failures;
  std::string pong;
  bool close_answered = false;
};

Task<void> independent_server(tcp::acceptor& acceptor, IndependentServerReport& report) {
  namespace websocket = boost::beast::websocket;
  auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.control_callback([&report](websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == websocket::frame_type::pong) report.pong = std::string(payload);
  });
  co_await ws.async_accept(boost::asio::use_awaitable);
  ws.binary(true);
  ws.auto_fragment(true);
  ws.write_buffer_bytes(4096);
  co_await ws.async_ping("are you there", boost::asio::use_awaitable);
  for (size_t size : kFramingSizes) {
    Bytes message = pattern(size);
    co_await ws.async_write(boost::asio::buffer(message), boost::asio::use_awaitable);
  }
  for (size_t size : kFramingSizes) {
    boost::beast::flat_buffer got;
    auto [ec, n] = co_await ws.async_read(got, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      report.failures.push_back("read " + std::to_string(size) + ": " + ec.message());
      co_return;
    }
    auto* bytes = static_cast<const uint8_t*>(got.data().data());
    if (Bytes(bytes, bytes + got.size()) != pattern(size)) report.failures.push_back("payload " + std::to_string(size));
  }
  co_await ws.async_close(websocket::close_code::normal, boost::asio::use_awaitable);
  report.close_answered = true;
}

// Every length encoding, fragments, a ping between messages and a close from the server, as
// an independent implementation frames them; what our client sends must pass its checks too
// (masking, lengths).
TEST(WsFraming, TalksWithAnIndependentServer) {
  TempConfigHome home;
  IndependentServerReport report;
  run_task([](IndependentServerReport& report) -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto client = [](uint16_t port) -> Task<void> {
      auto stream = co_await WsPacketStream::connect("ws://127.0.0.1:" + std::to_string(port), 5000);
      CO_ASSERT_TRUE(stream.has_value());
      (*stream)->set_max_frame_size(kNoFrameLimit);
      for (size_t size : kFramingSizes) {
        SCOPED_TRACE(size);
        auto got = co_await (*stream)->next_timeout(5000);
        CO_ASSERT_TRUE(got && *got);
        EXPECT_EQ(**got, pattern(size));
      }
      for (size_t size : kFramingSizes) CO_ASSERT_TRUE(co_await (*stream)->send_bytes(pattern(size)));
      auto end = co_await (*stream)->next_timeout(5000);
      CO_ASSERT_TRUE(end.has_value());
      EXPECT_FALSE(end->has_value()) << "the server's close ends the stream";
    };
    co_await (independent_server(acceptor, report) && client(acceptor.local_endpoint().port()));
  }(report));
  EXPECT_TRUE(report.failures.empty()) << (report.failures.empty() ? "" : report.failures.front());
  EXPECT_EQ(report.pong, "are you there");
  EXPECT_TRUE(report.close_answered);
}

// An independent client sends every size in 4 KiB fragments to our server side, which echoes
// each message; the client checks the echoes and closes.
TEST(WsFraming, ServesAnIndependentClient) {
  TempConfigHome home;
  run_task([]() -> Task<void> {
    namespace websocket = boost::beast::websocket;
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto echo = [](tcp::acceptor& acceptor) -> Task<Result<int>> {
      auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
      auto local = socket.local_endpoint();
      auto server = co_await WsPacketStream::accept(std::make_unique<TcpByteStream>(std::move(socket)), local);
      if (!server) co_return server.error();
      (*server)->set_max_frame_size(kNoFrameLimit);
      for (int echoed = 0;; ++echoed) {
        auto frame = co_await (*server)->next();
        if (!frame) co_return frame.error();
        if (!*frame) co_return echoed;
        if (auto sent = co_await (*server)->send_raw(**frame); !sent) co_return sent.error();
      }
    };
    auto client = [](tcp::endpoint server) -> Task<void> {
      websocket::stream<tcp::socket> ws(co_await boost::asio::this_coro::executor);
      co_await ws.next_layer().async_connect(server, boost::asio::use_awaitable);
      co_await ws.async_handshake("127.0.0.1", "/", boost::asio::use_awaitable);
      ws.binary(true);
      ws.auto_fragment(true);
      ws.write_buffer_bytes(4096);
      for (size_t size : kFramingSizes) {
        SCOPED_TRACE(size);
        Bytes message = pattern(size);
        co_await ws.async_write(boost::asio::buffer(message), boost::asio::use_awaitable);
        boost::beast::flat_buffer got;
        auto [ec, n] = co_await ws.async_read(got, boost::asio::as_tuple(boost::asio::use_awaitable));
        EXPECT_FALSE(ec) << ec.message();
        CO_ASSERT_FALSE(ec);
        auto* bytes = static_cast<const uint8_t*>(got.data().data());
        EXPECT_EQ(Bytes(bytes, bytes + got.size()), message);
      }
      co_await ws.async_close(websocket::close_code::normal, boost::asio::use_awaitable);
    };
    using namespace boost::asio::experimental::awaitable_operators;
    auto result = co_await (echo(acceptor) && client(acceptor.local_endpoint()));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    CO_ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, static_cast<int>(kFramingSizes.size()));
  }());
}

// A client that sends pings as fast as it can and never reads the pongs: the server answers
// into its output only as far as the output drains, then stops reading, so the client's writes
// stall instead of the server queueing pongs without end.
TEST(WsFraming, PingsFromAPeerThatNeverReadsStallIt) {
  TempConfigHome home;
  constexpr size_t kFloodCap = 32 << 20;
  std::promise<std::optional<size_t>> flooded;  // nothing when the upgrade failed
  std::thread flooder;
  run_task([](std::promise<std::optional<size_t>>& flooded, std::thread& flooder) -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
    acceptor.set_option(tcp::socket::receive_buffer_size(4096));
    flooder = std::thread([&flooded, server = acceptor.local_endpoint()] {
      boost::asio::io_context io;
      tcp::socket socket(io);
      socket.open(tcp::v4());
      socket.set_option(tcp::socket::receive_buffer_size(4096));
      socket.set_option(tcp::socket::send_buffer_size(4096));
      socket.connect(server);
      // A write or read stalled for a second ends the flood.
      const int fd = socket.native_handle();
      timeval stall{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
      const std::string upgrade =
          "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
      std::string answer;
      if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(upgrade.size())) {
        char piece[512];
        ssize_t n = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, piece, sizeof piece, 0)) > 0)
          answer.append(piece, static_cast<size_t>(n));
      }
      if (!answer.starts_with("HTTP/1.1 101")) return flooded.set_value(std::nullopt);
      // Masked pings of the largest control payload, 64 to a write.
      std::string pings;
      for (int i = 0; i < 64; ++i) pings += "\x89\xfd\x01\x02\x03\x04" + std::string(125, 'p');
      size_t written = 0;
      while (written < kFloodCap) {
        const size_t at = written % pings.size();
        ssize_t n = ::send(fd, pings.data() + at, pings.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      flooded.set_value(written);
    });
    auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
    socket.set_option(tcp::socket::send_buffer_size(4096));
    auto local = socket.local_endpoint();
    auto server = co_await WsPacketStream::accept(std::make_unique<TcpByteStream>(std::move(socket)), local);
    CO_ASSERT_TRUE(server.has_value());
    // Reads until the flood ends; the client closes its end only after its writes ended.
    for (;;) {
      auto frame = co_await (*server)->next_timeout(10000);
      if (!frame || !*frame) break;
    }
  }(flooded, flooder));
  auto written = flooded.get_future().get();
  flooder.join();
  ASSERT_TRUE(written.has_value()) << "the upgrade failed";
  EXPECT_LT(*written, size_t{8} << 20) << "the server kept reading pings it could not answer";
}

// The header lines of a sound upgrade answer; "{accept}" stands for the key's right answer.
constexpr std::string_view kUpgradeHeaders =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n";

// A server that answers the upgrade by hand with `headers` and sends `frames` in the same
// write as its answer, then waits for the client to hang up.
Task<void> hand_written_server(tcp::acceptor& acceptor, std::string frames, std::string headers = std::string(kUpgradeHeaders)) {
  namespace http = boost::beast::http;
  auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(socket, buffer, request, boost::asio::use_awaitable);
  std::string keyed = std::string(request[http::field::sec_websocket_key]) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned digest_len = 0;
  EVP_Digest(keyed.data(), keyed.size(), digest.data(), &digest_len, EVP_sha1(), nullptr);
  constexpr std::string_view kPlaceholder = "{accept}";
  if (auto at = headers.find(kPlaceholder); at != std::string::npos)
    headers.replace(at, kPlaceholder.size(), password_security::base64_encode({digest.data(), digest_len}));
  std::string reply = "HTTP/1.1 101 Switching Protocols\r\n" + headers + "\r\n" + frames;
  co_await boost::asio::async_write(socket, boost::asio::buffer(reply), boost::asio::use_awaitable);
  char byte;
  co_await socket.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::as_tuple(boost::asio::use_awaitable));
}

// What the client makes of the first bytes after the upgrade: a message that came with the
// answer, or a frame no server may send, which ends the stream with a protocol error (one
// claiming more than the limit before its payload arrives). Without a limit, a frame claiming
// more than any memory just waits for its bytes.
TEST(WsFraming, FirstBytesAfterTheUpgrade) {
  TempConfigHome home;
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string frames;
    std::string error;    // empty: the stream returns "abc", or nothing yet when unlimited
    bool unlimited = false;
  };
  const std::vector<Case> cases = {
      {"a message in the upgrade answer's write", "\x82\x03" "abc"s, ""},
      {"reserved bits", "\xc2\x00"s, "WebSocket protocol error: reserved bits set"},
      {"a masked frame", "\x82\x81\x01\x02\x03\x04\x05"s, "WebSocket protocol error: masked frame from the server"},
      {"a continuation without a message", "\x80\x00"s, "WebSocket protocol error: bad continuation frame"},
      {"a new message inside a fragmented one", "\x02\x01x\x82\x01y"s, "WebSocket protocol error: bad continuation frame"},
      {"a fragmented ping", "\x09\x00"s, "WebSocket protocol error: bad control frame"},
      {"an unknown opcode", "\x83\x00"s, "WebSocket protocol error: unknown opcode"},
      {"a length in more bytes than it needs", "\x82\x7e\x00\x05hello"s, "WebSocket protocol error: bad frame length"},
      {"more than the limit before a key", "\x82\x7f\x00\x00\x00\x00\x00\x04\x00\x01"s,
       "WebSocket protocol error: message too big"},
      {"2^62 bytes without a limit", "\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00"s, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_task([](const Case& c) -> Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
      boost::asio::co_spawn(ex, hand_written_server(acceptor, c.frames), boost::asio::detached);
      auto stream = co_await WsPacketStream::connect(
          "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), 2000);
      EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().message);
      CO_ASSERT_TRUE(stream.has_value());
      if (c.unlimited) (*stream)->set_max_frame_size(kNoFrameLimit);
      auto got = co_await (*stream)->next_timeout(c.unlimited ? 300 : 2000);
      if (!c.error.empty()) {
        CO_ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.error);
      } else if (c.unlimited) {
        CO_ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->has_value());
      } else {
        CO_ASSERT_TRUE(got && *got);
        EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), "abc");
      }
    }(c));
  }
}

// A 101 answer the client must not take: one that is no WebSocket upgrade, answers another
// key, or names an extension or subprotocol the client never offered (a compressed message
// would only be refused later, as a protocol error far from its cause).
TEST(WsFraming, UpgradeAnswersThatAreRefused) {
  TempConfigHome home;
  struct Case {
    const char* name;
    std::string headers;
    std::string error;
  };
  const std::string accept = "Sec-WebSocket-Accept: {accept}\r\n";
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const Case cases[] = {
      {"another key", upgrade + "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       "WebSocket error: the server's Sec-WebSocket-Accept does not match the key"},
      {"no accept", upgrade, "WebSocket error: the server's Sec-WebSocket-Accept does not match the key"},
      {"no Upgrade", "Connection: Upgrade\r\n" + accept,
       "WebSocket error: the server's answer is not a WebSocket upgrade"},
      {"no Connection", "Upgrade: websocket\r\n" + accept,
       "WebSocket error: the server's answer is not a WebSocket upgrade"},
      {"an extension", std::string(kUpgradeHeaders) + "Sec-WebSocket-Extensions: permessage-deflate\r\n",
       "WebSocket error: the server's answer names Sec-WebSocket-Extensions permessage-deflate, which was not asked for"},
      {"an extension in a second line", std::string(kUpgradeHeaders) +
           "Sec-WebSocket-Extensions:\r\nSec-WebSocket-Extensions: x-webkit-deflate-frame\r\n",
       "WebSocket error: the server's answer names Sec-WebSocket-Extensions x-webkit-deflate-frame, which was not "
       "asked for"},
      {"a subprotocol", std::string(kUpgradeHeaders) + "Sec-WebSocket-Protocol: chat\r\n",
       "WebSocket error: the server's answer names Sec-WebSocket-Protocol chat, which was not asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = run_task([](const Case& c) -> Task<Result<void>> {
      auto ex = co_await boost::asio::this_coro::executor;
      tcp::acceptor acceptor(ex, {boost::asio::ip::address_v4::loopback(), 0});
      boost::asio::co_spawn(ex, hand_written_server(acceptor, "", c.headers), boost::asio::detached);
      auto stream =
          co_await WsPacketStream::connect("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), 2000);
      if (!stream) co_return stream.error();
      co_return Result<void>{};
    }(c));
    EXPECT_FALSE(refused.has_value());
    if (!refused) EXPECT_EQ(refused.error().message, c.error);
  }
}

}  // namespace
}  // namespace zqh_common
