// test-label: transport
#include "libs/zqh_common/src/tcp/packet_stream.h"

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sodium.h>

namespace zqh_common {
namespace {

using vantor::testing::loopback_pair;
using vantor::testing::raw_pair;
using vantor::testing::run_task;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

KeyExchangeTranscript transcript(uint32_t chosen) {
  return {Bytes(32, 1), Bytes(32, 2), 1, chosen};
}

SecretKey key_of(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  return SecretKey(k);
}

TEST(PacketStream, PlainFramesBothWays) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    EXPECT_TRUE((co_await pair.client->send_bytes(bytes_of("hello"))));
    EXPECT_TRUE((co_await pair.client->send_bytes(Bytes{})));
    auto a = co_await pair.server->next();
    EXPECT_EQ(a.value(), bytes_of("hello"));
    auto b = co_await pair.server->next();
    EXPECT_EQ(b.value(), Bytes{});
    EXPECT_TRUE((co_await pair.server->send_bytes(bytes_of("back"))));
    EXPECT_EQ((co_await pair.client->next()).value(), bytes_of("back"));
  }());
}

TEST(PacketStream, SealedFramesWithDirectionalKeys) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    EXPECT_TRUE(pair.client->set_key(key_of(7), true, transcript(1)));
    EXPECT_TRUE(pair.server->set_key(key_of(7), false, transcript(1)));
    EXPECT_TRUE(pair.client->is_secured());
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE((co_await pair.client->send_bytes(bytes_of("ping"))));
      EXPECT_EQ((co_await pair.server->next()).value(), bytes_of("ping"));
      EXPECT_TRUE((co_await pair.server->send_bytes(bytes_of("pong"))));
      EXPECT_EQ((co_await pair.client->next()).value(), bytes_of("pong"));
    }
  }());
}

TEST(PacketStream, UnsupportedKeyVersionKeepsTheStreamPlain) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    auto r = pair.client->set_key(key_of(7), true, transcript(2));
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unsupported key exchange version 2");
    EXPECT_FALSE(pair.client->is_secured());
  }());
}

TEST(PacketStream, PeerClosingMidFrameGivesOneErrorThenEnd) {
  run_task([]() -> Task<void> {
    auto pair = co_await raw_pair();
    const uint8_t half[] = {0x14, 'a', 'b'};  // announces 5 bytes, sends 2
    co_await boost::asio::async_write(pair.raw, boost::asio::buffer(half), boost::asio::use_awaitable);
    pair.raw.close();
    auto first = co_await pair.stream->next();
    CO_ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "bytes remaining on stream");
    auto second = co_await pair.stream->next();
    CO_ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }());
}

TEST(PacketStream, TamperedFrameEndsTheStream) {
  run_task([]() -> Task<void> {
    auto pair = co_await raw_pair();
    pair.stream->set_shared_key(key_of(3));
    SessionCipher sender;
    sender.set_shared_key(key_of(3));
    Bytes sealed = sender.encrypt(bytes_of("payload"));
    sealed[20] ^= 1;
    Bytes wire;
    EXPECT_TRUE(append_frame_header(sealed.size(), wire));
    wire.insert(wire.end(), sealed.begin(), sealed.end());
    co_await boost::asio::async_write(pair.raw, boost::asio::buffer(wire), boost::asio::use_awaitable);
    auto first = co_await pair.stream->next();
    CO_ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), Error::other("decryption error"));
    auto second = co_await pair.stream->next();
    CO_ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }());
}

TEST(PacketStream, UnsecuredStreamRefusesLargeFrames) {
  run_task([]() -> Task<void> {
    auto pair = co_await raw_pair();
    Bytes header;
    EXPECT_TRUE(append_frame_header(kUnsecuredMaxFrame + 1, header));
    co_await boost::asio::async_write(pair.raw, boost::asio::buffer(header), boost::asio::use_awaitable);
    auto r = co_await pair.stream->next();
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::invalid_data("Too big packet"));
  }());
}

TEST(PacketStream, NextTimeoutGivesNothingAndLosesNoFrame) {
  boost::asio::io_context io;
  ManualClock manual;
  ScopedClock scoped(manual);
  std::unique_ptr<vantor::testing::StreamPair> pair;
  pair = std::make_unique<vantor::testing::StreamPair>(run_task(io, loopback_pair()));
  auto waiting = boost::asio::co_spawn(io, pair->server->next_timeout(18'000), boost::asio::use_future);
  io.poll();
  EXPECT_EQ(manual.sleepers(), 1u);
  manual.advance(std::chrono::seconds(18));
  while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  auto timed_out = waiting.get();
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
  // A frame sent after the abandoned read still arrives whole.
  run_task(io, pair->client->send_bytes(bytes_of("late")));
  auto frame = run_task(io, pair->server->next_timeout(18'000));
  EXPECT_EQ(frame.value(), bytes_of("late"));
}

TEST(PacketStream, ConnectFailureNamesTheTarget) {
  auto r = run_task(PacketStream::connect("127.0.0.1:1", std::nullopt, 2000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to connect to 127.0.0.1:1");
}

}  // namespace
}  // namespace zqh_common
