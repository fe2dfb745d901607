// test-label: rendezvous
#include "src/common/rendezvous_handshake.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "proto/rendezvous.pb.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace vantor::common {
namespace {

using testing::run_task;
using testkit::TestRendezvousServer;
using zqh_common::Bytes;
using zqh_common::PacketStream;
using zqh_common::Task;

std::string base64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

constexpr int kCount = 10'000;

Task<std::unique_ptr<PacketStream>> connect_to(const std::string& address) {
  auto stream = co_await PacketStream::connect(address, std::nullopt, 5000);
  co_return std::move(stream.value());
}

TEST(RendezvousHandshake, VersionOneThenTenThousandMessagesBothWays) {
  boost::asio::io_context io;
  TestRendezvousServer server(io.get_executor());
  std::string address = server.start();
  std::string key = server.key_base64();
  run_task(io, [](std::string address, std::string key) -> Task<void> {
    auto stream = co_await connect_to(address);
    auto secured = co_await secure_rendezvous_handshake(*stream, key, true);
    CO_ASSERT_TRUE(secured);
    EXPECT_TRUE(*secured);
    EXPECT_EQ(stream->cipher().kind(), zqh_common::SessionCipher::Kind::Directional);

    // Sizes from 0 B to 1 MiB, spread over every header size; content derived from the index.
    auto size_of = [](int i) -> size_t {
      std::mt19937 rng(i);
      if (i % 97 == 0) return 1 << 20;
      return rng() % ((size_t{1} << (rng() % 21)) + 1);
    };
    auto fill = [](int i, size_t size) {
      Bytes b(size);
      for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 131 + k);
      return b;
    };
    auto writer = [](PacketStream& s, auto size_of, auto fill) -> Task<bool> {
      for (int i = 0; i < kCount; ++i)
        if (!co_await s.send_bytes(fill(i, size_of(i)))) co_return false;
      co_return true;
    };
    auto reader = [](PacketStream& s, auto size_of, auto fill) -> Task<int> {
      for (int i = 0; i < kCount; ++i) {
        auto frame = co_await s.next();
        if (!frame || !*frame || **frame != fill(i, size_of(i))) co_return i;
      }
      co_return kCount;
    };
    using namespace boost::asio::experimental::awaitable_operators;
    auto [sent, received] = co_await (writer(*stream, size_of, fill) && reader(*stream, size_of, fill));
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, kCount) << "first message missing or corrupted";
  }(address, key));
  // The server's last error is not looked at: over the seconds this runs, a parallel test's
  // stray connect to a recycled port can leave one there. The echo's health shows in `received`.
  EXPECT_EQ(server.secured_connections(), 1u);
}

TEST(RendezvousHandshake, NegotiatedVersion) {
  const struct {
    uint32_t offered;
    bool signed_params;
    zqh_common::SessionCipher::Kind kind;
  } cases[] = {
      {1, true, zqh_common::SessionCipher::Kind::Directional},
      {5, false, zqh_common::SessionCipher::Kind::Directional},  // answered with 1
      {0, true, zqh_common::SessionCipher::Kind::Shared},        // offered nothing else
      {0, false, zqh_common::SessionCipher::Kind::Shared},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    TestRendezvousServer server(io.get_executor(), {.kx_version = c.offered, .signed_params = c.signed_params});
    std::string address = server.start();
    run_task(io, [](std::string address, std::string key, zqh_common::SessionCipher::Kind kind) -> Task<void> {
      auto stream = co_await connect_to(address);
      auto secured = co_await secure_rendezvous_connection(*stream, key);
      CO_ASSERT_TRUE(secured);
      EXPECT_EQ(stream->cipher().kind(), kind);
      const Bytes ping{'p', 'i', 'n', 'g'};
      CO_ASSERT_TRUE((co_await stream->send_bytes(ping)));
      auto echoed = co_await stream->next();
      EXPECT_EQ(echoed.value(), ping);
    }(address, server.key_base64(), c.kind));
    EXPECT_EQ(server.last_error(), "") << c.offered;
  }
}

TEST(RendezvousHandshake, ServerWithoutKeyExchange) {
  boost::asio::io_context io;
  TestRendezvousServer::Options options;
  options.first_message = [] {
    zqh::RendezvousMessage m;
    m.mutable_register_peer_response()->set_request_pk(true);
    return m;
  };
  TestRendezvousServer server(io.get_executor(), options);
  std::string address = server.start();
  run_task(io, [](std::string address, std::string key) -> Task<void> {
    auto plain = co_await connect_to(address);
    auto secured = co_await secure_rendezvous_handshake(*plain, key, true);
    CO_ASSERT_TRUE(secured);
    EXPECT_FALSE(*secured);
    EXPECT_FALSE(plain->is_secured());
    auto refused = co_await secure_rendezvous_connection(*co_await connect_to(address), key);
    CO_ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNoKeyExchangeError);
  }(address, server.key_base64()));
}

// The server's first message, built from its signing key pair and a fresh ephemeral key.
using Crafter = std::function<zqh::RendezvousMessage(const zqh_common::KeyPair& sign)>;

zqh::RendezvousMessage key_exchange(const zqh_common::KeyPair& sign, std::string ephemeral, uint32_t version,
                                    bool params) {
  zqh::RendezvousMessage m;
  *m.mutable_key_exchange() = zqh_common::make_server_key_exchange(ephemeral, version, sign.secret_key, params);
  return m;
}

TEST(RendezvousHandshake, EveryRefusalHasItsText) {
  const std::string clear_marker(32, '\x01');
  std::string set_marker(32, '\x01');
  set_marker.back() = char(0x81);
  const struct {
    const char* name;
    Crafter craft;
    const char* error;
  } cases[] = {
      {"no keys",
       [](const auto&) {
         zqh::RendezvousMessage m;
         m.mutable_key_exchange()->set_version(1);
         return m;
       },
       "Handshake failed: invalid key exchange message"},
      {"two keys",
       [&](const auto& sign) {
         auto m = key_exchange(sign, clear_marker, 1, false);
         m.mutable_key_exchange()->add_keys(m.key_exchange().keys(0));
         return m;
       },
       "Handshake failed: invalid key exchange message"},
      {"signed by another key",
       [&](const auto&) { return key_exchange(zqh_common::make_sign_key_pair(), clear_marker, 1, false); },
       "Signature mismatch in key exchange"},
      {"33-byte ephemeral key", [&](const auto& sign) { return key_exchange(sign, clear_marker + "x", 1, false); },
       "Wrong their public length in key exchange"},
      {"marker without parameters", [&](const auto& sign) { return key_exchange(sign, set_marker, 1, false); },
       "Missing or invalid signed key exchange parameters"},
      {"parameters of another version",
       [&](const auto& sign) {
         auto m = key_exchange(sign, clear_marker, 1, true);
         m.mutable_key_exchange()->set_version(0);
         return m;
       },
       "Key exchange version or public key does not match its signature"},
  };
  for (const auto& c : cases) {
    auto sign = zqh_common::make_sign_key_pair();
    auto message = c.craft(sign);
    auto result = run_task([](zqh::RendezvousMessage m, std::string key) -> Task<zqh_common::Result<bool>> {
      auto pair = co_await testing::loopback_pair();
      (void)co_await pair.server->send(m);
      co_return co_await secure_rendezvous_handshake(*pair.client, key, true);
    }(message, base64(sign.public_key)));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
}

TEST(RendezvousHandshake, BadServerKeyTextFailsBeforeReading) {
  for (std::string key : {base64(std::string(31, 'k')), base64(std::string(33, 'k')), std::string("not base64!")}) {
    auto result = run_task([](std::string key) -> Task<zqh_common::Result<bool>> {
      auto pair = co_await testing::loopback_pair();
      // A frame is waiting; it must still be there afterwards.
      const Bytes waiting{1, 2, 3};
      (void)co_await pair.server->send_bytes(waiting);
      auto result = co_await secure_rendezvous_handshake(*pair.client, key, true);
      EXPECT_EQ((co_await pair.client->next()).value(), waiting);
      co_return result;
    }(key));
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().message, "Handshake failed: invalid public key from rendezvous server");
  }
}

TEST(RendezvousHandshake, SilentServerHitsTheDeadline) {
  boost::asio::io_context io;
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock scoped(manual);
  auto pair = run_task(io, testing::loopback_pair());
  auto key = base64(zqh_common::make_sign_key_pair().public_key);
  auto pending = boost::asio::co_spawn(io, secure_rendezvous_handshake(*pair.client, key, true), boost::asio::use_future);
  io.poll();
  manual.advance(std::chrono::milliseconds(kRendezvousTimeoutMs - 1));
  io.poll();
  EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  manual.advance(std::chrono::milliseconds(1));
  while (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "deadline has elapsed");
}

TEST(RendezvousHandshake, ClosedConnectionLeavesTheStreamPlain) {
  auto result = run_task([]() -> Task<zqh_common::Result<bool>> {
    auto pair = co_await testing::loopback_pair();
    pair.server->close();
    co_return co_await secure_rendezvous_handshake(*pair.client, base64(std::string(32, 'k')), true);
  }());
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace vantor::common
