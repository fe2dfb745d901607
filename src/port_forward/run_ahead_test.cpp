// test-label: client
// A plain forward's relay stages running ahead of each other on a runtime of several threads:
// chunks read from the local socket and frames opened from the peer reach the sending or
// writing stage whole, once and in order, the end comes only after all of them, a stop from the
// consuming stage ends the relay while the producing one still waits, and the producer is never
// more than its bound ahead.
#include "src/port_forward/port_forward.h"

#include "tests/fixtures/loopback.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace vantor::port_forward {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs `task` on a strand of a runtime of four threads to its end.
template <class T>
T run_on_threads(zqh_common::Task<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  return result.get();
}

zqh_common::Task<void> pause_for(std::chrono::microseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  for (size_t i = 0; i < bytes.size(); i += 4099) bytes[i] ^= static_cast<uint8_t>(i >> 12);
  return bytes;
}

TEST(RunAhead, TheProducerStaysWithinItsBoundAndItemsKeepTheirOrder) {
  constexpr int kItems = 2000;
  constexpr size_t kLimit = 4;
  std::atomic<int> taken = 0;
  std::atomic<int> most_ahead = 0;
  auto produce = [&](AheadQueue<int>& queue) -> zqh_common::Task<void> {
    for (int i = 0; i < kItems; ++i) {
      co_await queue.put(i);
      most_ahead = std::max(most_ahead.load(), i + 1 - taken.load());
    }
    co_await queue.put(-1);
  };
  auto consume = [&](AheadQueue<int>& queue) -> zqh_common::Task<int> {
    for (int expected = 0;; ++expected) {
      const int item = co_await queue.take();
      if (item < 0) co_return expected;
      if (item != expected) co_return -expected - 1;
      ++taken;
      if (item % 7 == 0) co_await pause_for(20us);  // a consumer slower now and then
    }
  };
  const int consumed = run_on_threads([&]() -> zqh_common::Task<int> {
    auto strand = zqh_common::own_strand(co_await asio::this_coro::executor);
    co_return co_await run_ahead<int, int>(strand, kLimit, produce, consume);
  }());
  EXPECT_EQ(consumed, kItems);
  // `taken` is counted just after a take: the producer may see it one behind.
  EXPECT_LE(most_ahead.load(), static_cast<int>(kLimit) + 1);
}

// What the sending stage saw of a local socket's bytes, and how the relay ended.
struct SentChunks {
  std::vector<uint8_t> bytes;
  std::string end;
  size_t bytes_at_end = 0;
};

TEST(SendLocalChunks, EveryChunkIsSentWholeAndInOrderThenTheEnd) {
  const auto sent = pattern(24 * kRelayReadChunk + 12345);
  auto got = run_on_threads([](const std::vector<uint8_t>& sent) -> zqh_common::Task<SentChunks> {
    using namespace asio::experimental::awaitable_operators;
    auto [writer, reader] = co_await testing::socket_pair();
    reader.non_blocking(true);
    SentChunks got;
    auto send = [&got](std::span<const uint8_t> bytes) -> zqh_common::Task<std::optional<std::string>> {
      if (bytes.empty()) co_return "empty chunk";
      got.bytes.insert(got.bytes.end(), bytes.begin(), bytes.end());
      if (got.bytes.size() % 3 == 0) co_await pause_for(200us);  // the reader gets ahead
      co_return std::nullopt;
    };
    auto end = [&got](const boost::system::error_code& ec) -> std::string {
      got.bytes_at_end = got.bytes.size();
      return ec == asio::error::eof ? "eof" : ec.message();
    };
    auto write = [](asio::ip::tcp::socket& socket, const std::vector<uint8_t>& sent) -> zqh_common::Task<void> {
      for (size_t at = 0; at < sent.size(); at += 100'000) {
        const size_t n = std::min<size_t>(100'000, sent.size() - at);
        co_await asio::async_write(socket, asio::buffer(sent.data() + at, n), asio::use_awaitable);
      }
      socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    };
    std::string ended = co_await (send_local_chunks<std::string>(reader, send, end) && write(writer, sent));
    got.end = ended;
    co_return got;
  }(sent));
  EXPECT_EQ(got.end, "eof");
  EXPECT_EQ(got.bytes_at_end, sent.size());
  EXPECT_TRUE(got.bytes == sent);
}

TEST(SendLocalChunks, AStopFromTheSenderEndsTheRelayWhileTheSocketStaysOpen) {
  auto ended = run_on_threads([]() -> zqh_common::Task<std::string> {
    auto [writer, reader] = co_await testing::socket_pair();
    reader.non_blocking(true);
    const auto some = pattern(1000);
    co_await asio::async_write(writer, asio::buffer(some), asio::use_awaitable);
    auto send = [](std::span<const uint8_t>) -> zqh_common::Task<std::optional<std::string>> { co_return "stopped"; };
    auto end = [](const boost::system::error_code& ec) -> std::string { return "ended: " + ec.message(); };
    // The reader waits for more in its next read meanwhile: the stop must not wait for it.
    co_return co_await send_local_chunks<std::string>(reader, send, end);
  }());
  EXPECT_EQ(ended, "stopped");
}

TEST(DeliverPeerFrames, EveryFrameIsDeliveredWholeAndInOrderThenTheEnd) {
  struct Delivered {
    std::vector<std::vector<uint8_t>> frames;
    std::string end;
    size_t frames_at_end = 0;
  };
  std::vector<std::vector<uint8_t>> sent;
  for (size_t size : {size_t{1}, size_t{300'000}, size_t{70'000}, size_t{5}, kRelayReadChunk}) {
    for (int i = 0; i < 8; ++i) sent.push_back(pattern(size + i));
  }
  auto got = run_on_threads([](const std::vector<std::vector<uint8_t>>& sent) -> zqh_common::Task<Delivered> {
    using namespace asio::experimental::awaitable_operators;
    auto pair = co_await testing::loopback_pair();
    // Sealed, as a forward's stream is: frames are read ahead and opened.
    const zqh_common::SecretKey key;
    pair.client->set_shared_key(key);
    pair.server->set_shared_key(key);
    Delivered got;
    auto deliver = [&got](zqh_common::Bytes& frame) -> zqh_common::Task<std::optional<std::string>> {
      got.frames.push_back(std::move(frame));
      if (got.frames.size() % 3 == 0) co_await pause_for(200us);  // the opener gets ahead
      co_return std::nullopt;
    };
    auto end = [&got](const zqh_common::NextFrame& frame) -> std::string {
      got.frames_at_end = got.frames.size();
      return frame ? "end of stream" : frame.error().message;
    };
    auto send = [](zqh_common::PacketStream& stream,
                   const std::vector<std::vector<uint8_t>>& sent) -> zqh_common::Task<void> {
      for (const auto& frame : sent) {
        if (!co_await stream.send_bytes(frame)) co_return;
      }
      co_await stream.flush();
      stream.close();
    };
    std::string ended =
        co_await (deliver_peer_frames<std::string>(*pair.server, deliver, end) && send(*pair.client, sent));
    got.end = ended;
    co_return got;
  }(sent));
  EXPECT_EQ(got.end, "end of stream");
  EXPECT_EQ(got.frames_at_end, sent.size());
  ASSERT_EQ(got.frames.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got.frames[i] == sent[i]) << "frame " << i;
}

}  // namespace
}  // namespace vantor::port_forward
