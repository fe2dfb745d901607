// test-label: transport
//
// Sealed, framed messages to and from the test rendezvous server over every route the core can
// take: direct TCP, SOCKS5 (with and without authentication), HTTP and HTTPS proxies,
// ws:// and wss://, and wss:// through each proxy. Each route runs the rendezvous key exchange
// first, then echoes 1,000 messages.

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/common/rendezvous_handshake.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/proxies.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using namespace vantor::testkit;
using vantor::testing::run_task;
using zqh_common::config::Config;
using zqh_common::config::Socks5Server;

constexpr int kMessages = 1000;

zqh_common::Task<void> roundtrip(std::string target, std::string key, bool expect_secured = true) {
  auto stream = co_await zqh_common::open_stream(target, 5000);
  CO_ASSERT_TRUE(stream.has_value());
  auto secured = co_await vantor::common::secure_rendezvous_connection(**stream, key);
  if (!secured) ADD_FAILURE() << secured.error().message;
  CO_ASSERT_TRUE(secured.has_value());
  EXPECT_EQ((*stream)->is_secured(), expect_secured);
  std::mt19937 rng(7);
  for (int i = 0; i < kMessages; ++i) {
    zqh::RendezvousMessage message;
    std::string id(1 + rng() % 900, '\0');  // below the relays' buffer sizes, so no Nagle waits inside them
    for (auto& c : id) c = static_cast<char>('a' + rng() % 26);
    message.mutable_register_peer()->set_id(id);
    message.mutable_register_peer()->set_serial(i);
    auto sent = co_await (*stream)->send(message);
    CO_ASSERT_TRUE(sent.has_value());
    auto frame = co_await (*stream)->next();
    CO_ASSERT_TRUE(frame.has_value() && frame->has_value());
    zqh::RendezvousMessage echoed;
    CO_ASSERT_TRUE(!base::parse_into(**frame, echoed));
    CO_ASSERT_TRUE(echoed.register_peer().id() == id && echoed.register_peer().serial() == i);
  }
}

zqh_common::Task<zqh_common::Result<void>> handshake_only(std::string target, std::string key) {
  auto stream = co_await zqh_common::open_stream(target, 5000);
  if (!stream) co_return stream.error();
  // The echo server waits for a first message; the client then waits for the key exchange.
  std::vector<uint8_t> hello{1, 2, 3};
  auto sent = co_await (*stream)->send_bytes(hello);
  if (!sent) co_return sent.error();
  co_return co_await vantor::common::secure_rendezvous_connection(**stream, key);
}

class TransportRoundtrip : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    zqh_common::reset_tls_cache();
    server_ = std::make_unique<TestRendezvousServer>(
        TestRendezvousServer::Options{.cert_file = pki_.server_cert, .key_file = pki_.server_key});
    Config::set_option("key", server_->key_base64());
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    zqh_common::reset_tls_cache();
  }

  std::string tcp_target() const { return "127.0.0.1:" + std::to_string(server_->tcp_port()); }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(server_->ws_port()) + "/ws/id"; }
  std::string wss_url() const { return "wss://localhost:" + std::to_string(server_->wss_port()) + "/ws/id"; }

  // Runs the direct TCP route and wss:// through the proxy described by `settings`.
  void through_proxy(const Socks5Server& settings) {
    Config::set_socks(settings);
    run_task(roundtrip(tcp_target(), server_->key_base64()));
    run_task(roundtrip(wss_url(), server_->key_base64()));
    Config::set_socks(std::nullopt);
  }

  TempConfigHome home_;
  TempDir dir_;
  TestPki pki_;
  std::unique_ptr<TestRendezvousServer> server_;
};

TEST_F(TransportRoundtrip, DirectTcpWebSocketAndSecureWebSocket) {
  run_task(roundtrip(tcp_target(), server_->key_base64()));
  run_task(roundtrip(ws_url(), server_->key_base64()));
  run_task(roundtrip(wss_url(), server_->key_base64()));
  EXPECT_EQ(server_->tcp_accepted(), 1u);
  EXPECT_EQ(server_->ws_accepted(), 1u);
}

TEST_F(TransportRoundtrip, Socks5WithoutAuthentication) {
  auto proxy = start_microsocks();
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  through_proxy({"socks5://127.0.0.1:" + std::to_string(proxy.port), "", ""});
}

TEST_F(TransportRoundtrip, Socks5WithAuthentication) {
  auto proxy = start_microsocks("alice", "s3cret");
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  through_proxy({"socks5://127.0.0.1:" + std::to_string(proxy.port), "alice", "s3cret"});
  // Credentials in the URL, percent-encoded.
  through_proxy({"socks5://alice:s3%63ret@127.0.0.1:" + std::to_string(proxy.port), "", ""});
}

TEST_F(TransportRoundtrip, HttpProxyWithBasicAuth) {
  auto proxy = start_tinyproxy(dir_.path(), "bob", "pass123");
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  through_proxy({"http://127.0.0.1:" + std::to_string(proxy.port), "bob", "pass123"});
}

TEST_F(TransportRoundtrip, HttpsProxy) {
  auto proxy = start_https_proxy(dir_.path(), pki_.server_cert, pki_.server_key, "carol", "pw");
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  through_proxy({"https://localhost:" + std::to_string(proxy.port), "carol", "pw"});
  // The standalone stack does not know the test CA; the platform stack (SSL_CERT_FILE) does.
  EXPECT_EQ(zqh_common::get_cached_tls_type("https://localhost:" + std::to_string(proxy.port)),
            zqh_common::TlsType::PlatformTls);
}

TEST_F(TransportRoundtrip, ProxyRefusingCredentialsFailsWithItsStatus) {
  auto proxy = start_tinyproxy(dir_.path(), "bob", "right");
  if (!proxy) VANTOR_SKIP_UNLESS_CI(proxy.skip_reason);
  Config::set_socks(Socks5Server{"http://127.0.0.1:" + std::to_string(proxy.port), "bob", "wrong"});
  auto stream = run_task(zqh_common::open_stream(tcp_target(), 5000));
  Config::set_socks(std::nullopt);
  ASSERT_FALSE(stream.has_value());
  // tinyproxy refuses with 401 rather than 407; both are carried as the status.
  EXPECT_EQ(stream.error().message, "The HTTP code is not equal 200: 401");
}

TEST_F(TransportRoundtrip, ServerWithoutKeyExchangeIsRefused) {
  TestRendezvousServer plain(TestRendezvousServer::Options{.key_exchange = false});
  auto result = run_task(handshake_only("127.0.0.1:" + std::to_string(plain.tcp_port()), server_->key_base64()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, vantor::common::kNoKeyExchangeError);
}

}  // namespace
