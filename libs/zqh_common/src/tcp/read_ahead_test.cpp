// test-label: transport tsan
#include "libs/zqh_common/src/tcp/read_ahead.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/sanitizer.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zqh_common {
namespace {

using vantor::testing::run_task;

SecretKey key_of(uint8_t fill) {
  std::array<uint8_t, 32> k;
  k.fill(fill);
  return SecretKey(k);
}

Bytes message(size_t size, size_t seed) {
  Bytes m(size);
  for (size_t j = 0; j < m.size(); ++j) m[j] = static_cast<uint8_t>(seed * 31 + j * 7);
  return m;
}

// What a sealed sender puts on the wire for `sizes`, frame after frame.
Bytes sealed_wire(const std::vector<size_t>& sizes, const SecretKey& key) {
  SessionCipher sender;
  sender.set_shared_key(key);
  Bytes wire;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes sealed = sender.encrypt(message(sizes[i], i));
    EXPECT_TRUE(append_frame_header(sealed.size(), wire));
    wire.insert(wire.end(), sealed.begin(), sealed.end());
  }
  return wire;
}

// A byte stream whose reads hand out `pieces` one per call (later, like a socket's), then end
// or fail with `failure`; or, with `endless`, a piece of that size for ever. It counts reads.
class ScriptedReads final : public ByteStream {
 public:
  ScriptedReads(Executor ex, std::vector<Bytes> pieces, std::optional<Error> failure = {}, size_t endless = 0)
      : ex_(std::move(ex)), pieces_(std::move(pieces)), failure_(std::move(failure)), endless_(endless) {}
  Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    co_await asio::post(ex_, asio::use_awaitable);
    ++reads_;
    if (endless_ > 0) {
      size_t n = std::min(endless_, buf.size());
      std::fill_n(buf.data(), n, uint8_t{0});
      co_return n;
    }
    if (next_ == pieces_.size()) {
      if (failure_) co_return *failure_;
      co_return size_t{0};
    }
    Bytes& piece = pieces_[next_];
    size_t n = std::min(piece.size() - offset_, buf.size());
    std::copy_n(piece.data() + offset_, n, buf.data());
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    co_return n;
  }
  Task<Result<void>> write_all(std::span<const uint8_t>) override { co_return Result<void>{}; }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}

  size_t reads() const { return reads_; }

 private:
  Executor ex_;
  std::vector<Bytes> pieces_;
  std::optional<Error> failure_;
  size_t endless_;
  size_t next_ = 0;
  size_t offset_ = 0;
  std::atomic<size_t> reads_ = 0;
};

// `wire` cut before each offset in `cuts`.
std::vector<Bytes> cut(const Bytes& wire, std::vector<size_t> cuts) {
  std::vector<Bytes> pieces;
  size_t from = 0;
  cuts.push_back(wire.size());
  for (size_t to : cuts) {
    pieces.emplace_back(wire.begin() + from, wire.begin() + to);
    from = to;
  }
  return pieces;
}

// Sealed frames reach the owner whole however the reads cut them: inside a header, right
// after one, in the middle of a payload larger than a chunk, and in many small reads that
// the reader gathers into one chunk.
TEST(ReadAhead, SealedFramesCutAnywhereByTheReadsOpenWhole) {
  const std::vector<size_t> sizes = {5, 300'000, 0x3FFF, 1, 70'000};
  const SecretKey key = key_of(3);
  const Bytes wire = sealed_wire(sizes, key);
  const size_t first_end = 1 + 5 + kSealOverhead;
  std::vector<size_t> every_7;
  for (size_t at = 7; at < wire.size() && every_7.size() < 2000; at += 7) every_7.push_back(at);
  struct Case {
    const char* name;
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {"one read", {}},
      {"inside the second header", {first_end + 1, first_end + 2}},
      {"right after a header", {first_end + 3}},
      {"across the large payload", {first_end + 3 + 1000, first_end + 3 + 200'000, wire.size() - 10}},
      {"reads of 7 bytes", every_7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_task([&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      PacketStream stream(std::make_unique<ScriptedReads>(ex, cut(wire, c.cuts)), {});
      stream.set_shared_key(key);
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto frame = co_await stream.next();
        SCOPED_TRACE(i);
        CO_ASSERT_TRUE(frame && *frame);
        EXPECT_EQ(**frame, message(sizes[i], i));
      }
      auto end = co_await stream.next();
      CO_ASSERT_TRUE(end);
      EXPECT_FALSE(*end);
    }());
  }
}

// The end of the byte stream, or its failure, shows only after every frame read before it.
TEST(ReadAhead, EndAndFailureShowAfterTheFramesBeforeThem) {
  const SecretKey key = key_of(4);
  const Bytes wire = sealed_wire({10, 200'000}, key);
  const Error reset{ErrorKind::BrokenPipe, "Connection reset by peer"};
  struct Case {
    const char* name;
    Bytes wire;
    std::optional<Error> failure;
    size_t frames;
    std::optional<Error> expected;  // none: the end
  };
  const Case cases[] = {
      {"end", wire, {}, 2, {}},
      {"failure", wire, reset, 2, reset},
      {"end inside a frame", Bytes(wire.begin(), wire.end() - 1), {}, 1, Error::other("bytes remaining on stream")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_task([&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      PacketStream stream(std::make_unique<ScriptedReads>(ex, cut(c.wire, {3, 50'000}), c.failure), {});
      stream.set_shared_key(key);
      for (size_t i = 0; i < c.frames; ++i) {
        auto frame = co_await stream.next();
        SCOPED_TRACE(i);
        CO_ASSERT_TRUE(frame && *frame);
      }
      auto last = co_await stream.next();
      if (c.expected) {
        CO_ASSERT_FALSE(last);
        EXPECT_EQ(last.error(), *c.expected);
      } else {
        CO_ASSERT_TRUE(last);
        EXPECT_FALSE(*last);
      }
    }());
  }
}

// An owner that takes nothing holds the reader back after a few chunks, and once the owner
// is gone the reader ends and lets go of the byte stream.
TEST(ReadAhead, ReaderWaitsForAnOwnerThatTakesNothingAndEndsWithIt) {
  asio::io_context io;
  auto endless = std::make_shared<ScriptedReads>(io.get_executor(), std::vector<Bytes>{}, std::nullopt, ReadAhead::kChunkBytes);
  std::weak_ptr<ByteStream> held = endless;
  auto ahead = ReadAhead::create(endless);
  endless.reset();
  BytesMut taken;
  auto first = run_task(io, ahead->take(taken, std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ReadAhead::kChunkBytes);
  io.poll();
  auto reads = static_cast<ScriptedReads&>(*held.lock()).reads();
  EXPECT_LE(reads, ReadAhead::kQueuedChunks + 2) << "the reader ran on without the owner";
  ahead->stop();
  ahead.reset();
  io.poll();
  EXPECT_TRUE(held.expired()) << "the reader still holds the byte stream";
}

// A wait for frames that loses a race (and is cancelled) loses nothing: frames that arrive
// afterwards reach the next call, on a sealed stream as on a plain one.
TEST(ReadAhead, ANextThatLosesARaceLosesNoFrame) {
  run_task([]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto pair = co_await vantor::testing::loopback_pair();
    pair.client->set_shared_key(key_of(5));
    pair.server->set_shared_key(key_of(5));
    for (int round = 0; round < 3; ++round) {
      auto lost = co_await (pair.server->next() || sleep_ms(20));
      EXPECT_EQ(lost.index(), 1u) << "nothing was sent yet";
      CO_ASSERT_TRUE((co_await pair.client->send_bytes(message(100, round))));
      auto frame = co_await pair.server->next_timeout(5000);
      SCOPED_TRACE(round);
      CO_ASSERT_TRUE(frame && *frame);
      EXPECT_EQ(**frame, message(100, round));
    }
  }());
}

// Both ends of a sealed connection on a runtime of four threads, sending and reading at once
// in both directions, each task on a strand as the system runs them.
TEST(ReadAhead, SealedExchangeBothWaysOnAMultiThreadedRuntime) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  const auto strand = own_strand(io.get_executor());
  auto done = asio::co_spawn(strand, []() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto pair = co_await vantor::testing::loopback_pair();
    pair.client->set_shared_key(key_of(6));
    pair.server->set_shared_key(key_of(6));
    constexpr size_t kFrames = 300;
    auto size_of = [](size_t i) { return (i * 7919) % 150'000; };
    auto send_all = [size_of](PacketStream& out) -> Task<bool> {
      for (size_t i = 0; i < kFrames; ++i)
        if (!co_await out.send_bytes(message(size_of(i), i))) co_return false;
      co_return true;
    };
    auto receive_all = [size_of](PacketStream& in) -> Task<bool> {
      for (size_t i = 0; i < kFrames; ++i) {
        auto frame = co_await in.next();
        if (!frame || !*frame || **frame != message(size_of(i), i)) co_return false;
      }
      co_return true;
    };
    auto [a, b, c, d] = co_await (send_all(*pair.client) && receive_all(*pair.server) && send_all(*pair.server) &&
                                  receive_all(*pair.client));
    EXPECT_TRUE(a && b && c && d);
  }(), asio::use_future);
  done.get();
  work.reset();
  for (auto& t : threads) t.join();
}


// The owner closes its stream while the reader, on a strand of its own and so on another thread,
// keeps starting reads of the frames the peer streams in: the close must never pull the socket
// from under a read being started.
TEST(ReadAhead, CloseWhileTheReaderStartsReadsOnAnotherThread) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  // The crash this guards against shows about once in a few hundred rounds; a sanitizer sees the
  // race itself in far fewer, at ten times the cost of each.
  const int rounds = vantor::testkit::kUnderSanitizer ? 40 : 400;
  for (int round = 0; round < rounds; ++round) {
    // The coroutines take what they use as parameters: a lambda's captures go with the lambda.
    auto done = asio::co_spawn(own_strand(io.get_executor()), [](int round) -> Task<void> {
      auto pair = co_await vantor::testing::loopback_pair();
      pair.client->set_shared_key(key_of(8));
      pair.server->set_shared_key(key_of(8));
      std::shared_ptr<PacketStream> client = std::move(pair.client);
      asio::co_spawn(own_strand(client->get_executor()), [](std::shared_ptr<PacketStream> client) -> Task<void> {
        for (size_t i = 0; co_await client->send_bytes(message(64, i)); ++i) {
        }
      }(client), asio::detached);
      for (int i = 0; i < round % 5; ++i) EXPECT_TRUE(co_await pair.server->next());
      pair.server->close();
      client->close();
    }(round), asio::use_future);
    done.get();
  }
  work.reset();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace zqh_common
