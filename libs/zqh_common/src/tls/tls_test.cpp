// test-label: transport

#include "libs/zqh_common/src/tls/tls.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/verifier/root_store.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace zqh_common {
namespace {

TEST(TlsCacheKey, Table) {
  struct Case {
    std::string url, key;
  };
  const Case cases[] = {
      {"wss://h.example/ws/id", "h.example"},
      {"https://h.example", "h.example"},
      {"wss://h.example:443/ws/id", "h.example:443"},
      {"https://user:pw@h.example:8443/p?q=1", "h.example:8443"},
      // Only the authority counts: an "@" in the path or query never names the host.
      {"https://h.example/a@b.example", "h.example"},
      {"https://h.example?x=a@b.example", "h.example"},
      {"https://h.example#a@b.example", "h.example"},
      {"https://[2001:db8::1]:8443/x", "[2001:db8::1]:8443"},
      {"h.example:21118", "h.example:21118"},
  };
  for (const auto& c : cases) EXPECT_EQ(tls_cache_key(c.url), c.key) << c.url;
}

TEST(TlsCache, LookupsAndPlainUrls) {
  vantor::testkit::TempConfigHome home;
  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type("ws://h.example/ws/id"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_type("http://h.example"), TlsType::Plain);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("ws://h.example"), false);
  upsert_tls_cache("http://h.example", TlsType::StandaloneTls, false);
  EXPECT_EQ(get_cached_tls_type("https://h.example"), std::nullopt);
  // Capital schemes are not plain URLs.
  upsert_tls_cache("WS://h.example", TlsType::PlatformTls, false);
  EXPECT_EQ(get_cached_tls_type("https://h.example/other"), TlsType::PlatformTls);

  // Without the option the accept flag is "no" whatever is cached; with it, "none" until known.
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://new.example"), false);
  config::Config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://new.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://h.example"), false);
  // A success that needed verification off is not remembered.
  upsert_tls_cache("wss://insecure.example", TlsType::StandaloneTls, true);
  EXPECT_EQ(get_cached_tls_type("wss://insecure.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://insecure.example"), std::nullopt);

  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type("https://h.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("https://h.example"), std::nullopt);
}

TEST(TlsConfig, BuiltInAnchorsAreCompiledIn) {
  EXPECT_GT(builtin_root_count(), 50u);
  EXPECT_TRUE(build_standalone_tls_config(false).has_value());
  EXPECT_TRUE(build_standalone_tls_config(true).has_value());
  EXPECT_FALSE(tls_config_for(TlsType::Plain, false).has_value());
}

// --- the stream, against a peer that is OpenSSL through asio's own TLS stream ---------------

using tcp = asio::ip::tcp;
using PeerStream = asio::ssl::stream<tcp::socket>;
using vantor::testing::run_task;

// Bytes that show a lost, doubled or reordered piece wherever it happens.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = vantor::testkit::make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    server_ctx_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    server_ctx_->use_certificate_chain_file(pki_.server_cert.string());
    server_ctx_->use_private_key_file(pki_.server_key.string(), asio::ssl::context::pem);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Accepts one connection on `acceptor` and runs the server handshake of the peer.
  Task<std::unique_ptr<PeerStream>> accept_peer(tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto peer = std::make_unique<PeerStream>(std::move(socket), *server_ctx_);
    co_await peer->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_return peer;
  }

  // Our verifying client over TCP to `port`.
  static Task<Result<std::unique_ptr<ByteStream>>> connect_ours(uint16_t port, std::string name = "localhost") {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    auto ctx = build_platform_tls_config(false);
    if (!ctx) co_return ctx.error();
    co_return co_await tls_connect(std::make_unique<TcpByteStream>(std::move(socket)), *ctx, std::move(name));
  }

  // Everything until the end of the stream, or the error.
  static Task<Result<Bytes>> read_to_end(ByteStream& io) {
    Bytes got;
    uint8_t buf[7000];  // not a record's size: reads straddle records
    for (;;) {
      auto n = co_await io.read_some(buf);
      if (!n) co_return n.error();
      if (*n == 0) co_return got;
      got.insert(got.end(), buf, buf + *n);
    }
  }

  vantor::testkit::TempDir dir_;
  vantor::testkit::TestPki pki_;
  TlsContextPtr server_ctx_;
};

// One large write leaves as many records; the peer gets it whole and in order, and what the peer
// sends in one large write arrives the same way. Its end, with close_notify or without, is the
// end of the stream.
TEST_F(TlsStreamTest, LargeWritesArriveWholeBothWaysAndThePeersEndEndsTheStream) {
  for (bool close_notify : {true, false}) {
    SCOPED_TRACE(close_notify ? "close_notify" : "no close_notify");
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const Bytes up = pattern(3 * 1024 * 1024 + 7, 1);
    const Bytes down = pattern(2 * 1024 * 1024 + 3, 2);
    std::optional<bool> peer_got_all;
    asio::co_spawn(io, [&]() -> Task<void> {
      auto peer = co_await accept_peer(acceptor);
      Bytes got(up.size());
      co_await asio::async_read(*peer, asio::buffer(got), asio::use_awaitable);
      peer_got_all = got == up;
      co_await asio::async_write(*peer, asio::buffer(down), asio::use_awaitable);
      if (close_notify) {
        // Sends close_notify, then waits for one that our side never sends.
        (void)co_await peer->async_shutdown(asio::as_tuple(asio::use_awaitable));
      } else {
        peer->next_layer().close();
      }
    }, asio::detached);
    auto result = run_task(io, [&]() -> Task<Result<Bytes>> {
      auto stream = co_await connect_ours(acceptor.local_endpoint().port());
      if (!stream) co_return stream.error();
      auto sent = co_await (*stream)->write_all(up);
      if (!sent) co_return sent.error();
      co_return co_await read_to_end(**stream);
    }());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(peer_got_all, true);
    EXPECT_TRUE(*result == down) << "got " << result->size() << " of " << down.size() << " bytes";
  }
}

// Reads and writes of one stream on different threads at once, against a peer echoing it all.
TEST_F(TlsStreamTest, ConcurrentReadsAndWritesOnTwoThreadsKeepBothDirectionsWhole) {
  asio::thread_pool pool(2);
  tcp::acceptor acceptor(pool, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(asio::make_strand(pool), [&]() -> Task<void> {
    auto peer = co_await accept_peer(acceptor);
    std::array<uint8_t, 50'000> buf;
    for (;;) {
      auto [ec, n] = co_await peer->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await asio::async_write(*peer, asio::buffer(buf.data(), n), asio::use_awaitable);
    }
  }, asio::detached);
  auto stream = asio::co_spawn(asio::make_strand(pool), connect_ours(acceptor.local_endpoint().port()),
                               asio::use_future).get();
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  std::shared_ptr<ByteStream> io = std::move(*stream);
  const Bytes data = pattern(8 * 1024 * 1024, 3);
  auto written = asio::co_spawn(asio::make_strand(pool), [&]() -> Task<Result<void>> {
    for (size_t at = 0; at < data.size(); at += 256 * 1024) {
      auto sent = co_await io->write_all(std::span(data).subspan(at, std::min<size_t>(256 * 1024, data.size() - at)));
      if (!sent) co_return sent;
    }
    co_return Result<void>{};
  }, asio::use_future);
  auto echoed = asio::co_spawn(asio::make_strand(pool), [&]() -> Task<Result<Bytes>> {
    Bytes got;
    std::vector<uint8_t> buf(64 * 1024);
    while (got.size() < data.size()) {
      auto n = co_await io->read_some(buf);
      if (!n) co_return n.error();
      if (*n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + *n);
    }
    co_return got;
  }, asio::use_future);
  auto w = written.get();
  EXPECT_TRUE(w.has_value()) << w.error().message;
  auto got = echoed.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(*got == data) << "got " << got->size() << " of " << data.size() << " bytes";
  io->close();
  acceptor.close();
  pool.join();
}

// A read that loses a race consumes nothing: what arrives afterwards is read whole and in order.
TEST_F(TlsStreamTest, ACancelledReadLosesNothing) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const Bytes down = pattern(300 * 1024, 4);
  asio::co_spawn(io, [&]() -> Task<void> {
    auto peer = co_await accept_peer(acceptor);
    uint8_t go = 0;
    co_await asio::async_read(*peer, asio::buffer(&go, 1), asio::use_awaitable);
    co_await asio::async_write(*peer, asio::buffer(down), asio::use_awaitable);
    peer->next_layer().close();
  }, asio::detached);
  auto result = run_task(io, [&]() -> Task<Result<Bytes>> {
    using namespace asio::experimental::awaitable_operators;
    auto stream = co_await connect_ours(acceptor.local_endpoint().port());
    if (!stream) co_return stream.error();
    uint8_t buf[100];
    for (int i = 0; i < 3; ++i) {
      auto raced = co_await ((*stream)->read_some(buf) || sleep_ms(20));
      if (raced.index() != 1) co_return Error::other("a read returned before the peer sent anything");
    }
    const uint8_t go = 1;
    auto sent = co_await (*stream)->write_all({&go, 1});
    if (!sent) co_return sent.error();
    co_return co_await read_to_end(**stream);
  }());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(*result == down) << "got " << result->size() << " of " << down.size() << " bytes";
}

// A peer that asks for a key update gets ours, made while reading, before the data we write
// next with the new keys: out of order the peer could not decrypt that data.
TEST_F(TlsStreamTest, APeersKeyUpdateIsAnsweredBeforeLaterData) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  constexpr int kRounds = 4;
  const Bytes message = pattern(40'000, 6);
  int answered = 0;
  asio::co_spawn(io, [&]() -> Task<void> {
    auto peer = co_await accept_peer(acceptor);
    for (int i = 0; i < kRounds; ++i) {
      if (SSL_key_update(peer->native_handle(), SSL_KEY_UPDATE_REQUESTED) != 1) co_return;
      co_await asio::async_write(*peer, asio::buffer(message), asio::use_awaitable);
      Bytes back(message.size());
      auto [ec, n] = co_await asio::async_read(*peer, asio::buffer(back), asio::as_tuple(asio::use_awaitable));
      if (ec || back != message) co_return;
      ++answered;
    }
    peer->next_layer().close();
  }, asio::detached);
  auto result = run_task(io, [&]() -> Task<Result<void>> {
    auto stream = co_await connect_ours(acceptor.local_endpoint().port());
    if (!stream) co_return stream.error();
    for (int i = 0; i < kRounds; ++i) {
      Bytes got(message.size());
      size_t have = 0;
      while (have < got.size()) {
        auto n = co_await (*stream)->read_some(std::span(got).subspan(have));
        if (!n) co_return n.error();
        if (*n == 0) co_return Error::other("ended early");
        have += *n;
      }
      auto sent = co_await (*stream)->write_all(got);
      if (!sent) co_return sent;
    }
    uint8_t rest[16];
    auto end = co_await (*stream)->read_some(rest);
    if (!end) co_return end.error();
    co_return Result<void>{};
  }());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(answered, kRounds);
}

// A peer that goes away while large writes leave: a write fails (it does not report success for
// ever or hang), and every later write reports the failure too.
TEST_F(TlsStreamTest, AWriteFailureSurfacesAndIsKept) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(io, [&]() -> Task<void> {
    auto peer = co_await accept_peer(acceptor);
    peer->next_layer().set_option(asio::socket_base::linger(true, 0));  // a reset, not an end
    peer->next_layer().close();
  }, asio::detached);
  auto result = run_task(io, [&]() -> Task<Result<std::pair<Error, Error>>> {
    auto stream = co_await connect_ours(acceptor.local_endpoint().port());
    if (!stream) co_return stream.error();
    const Bytes batch = pattern(256 * 1024, 5);
    for (int i = 0; i < 1024; ++i) {
      auto sent = co_await timeout(5000, (*stream)->write_all(batch));
      if (sent) continue;
      auto again = co_await (*stream)->write_all(batch);
      if (again) co_return Error::other("a write after the failure succeeded");
      co_return std::pair{sent.error(), again.error()};
    }
    co_return Error::other("256 MiB written to a peer that is gone");
  }());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_NE(result->first.message, "deadline has elapsed");
  EXPECT_EQ(result->first.kind, ErrorKind::BrokenPipe) << result->first.message;
  EXPECT_EQ(result->second.message, result->first.message);
}

// The handshake against a peer whose certificate the context does not trust fails with the
// reason, and an end of the stream during the handshake is reported as one.
TEST_F(TlsStreamTest, HandshakeFailuresSayWhy) {
  struct Case {
    const char* name;
    bool trusted_certificate;
    const char* expected;
  };
  const Case cases[] = {
      {"untrusted certificate", false, "certificate verify failed"},
      {"peer ends the stream", true, "stream truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain_file(c.trusted_certificate ? pki_.server_cert.string() : pki_.self_signed_cert.string());
    ctx->use_private_key_file(c.trusted_certificate ? pki_.server_key.string() : pki_.self_signed_key.string(),
                              asio::ssl::context::pem);
    asio::co_spawn(io, [&, ctx]() -> Task<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      if (c.trusted_certificate) {
        // Takes the client's hello and ends its direction of the stream.
        uint8_t hello[4096];
        co_await socket.async_read_some(asio::buffer(hello), asio::use_awaitable);
        socket.shutdown(tcp::socket::shutdown_send);
        for (;;) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
        }
      }
      PeerStream peer(std::move(socket), *ctx);
      (void)co_await peer.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    }, asio::detached);
    auto result = run_task(io, connect_ours(acceptor.local_endpoint().port()));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.expected), std::string::npos) << result.error().message;
  }
}

// The certificate must name what the caller dialled: a host name against its DNS names, an
// address against its IP addresses (never the reverse). A host name also goes out as the server
// name indication; an address never does.
TEST_F(TlsStreamTest, TheCertificateMustNameTheDialledHost) {
  struct Case {
    const char* dialled;
    const char* failure;  // nullptr: the handshake succeeds
    const char* sni;      // what the server saw, "" for none
  };
  const Case cases[] = {
      {"localhost", nullptr, "localhost"},
      {"127.0.0.1", nullptr, ""},
      {"::1", nullptr, ""},
      {"LOCALHOST", nullptr, "LOCALHOST"},
      {"wrong.test", "hostname mismatch", "wrong.test"},
      {"127.0.0.2", "IP address mismatch", ""},
      {"::2", "IP address mismatch", ""},
  };
  static thread_local std::string seen_sni;
  SSL_CTX_set_tlsext_servername_callback(server_ctx_->native_handle(), +[](SSL* ssl, int*, void*) -> int {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    seen_sni = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialled);
    seen_sni = "";
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(io, [&]() -> Task<void> {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      PeerStream peer(std::move(socket), *server_ctx_);
      (void)co_await peer.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    }, asio::detached);
    auto result = run_task(io, connect_ours(acceptor.local_endpoint().port(), c.dialled));
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().message.find(c.failure), std::string::npos) << result.error().message;
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    }
    EXPECT_EQ(seen_sni, c.sni);
  }
}

}  // namespace
}  // namespace zqh_common
