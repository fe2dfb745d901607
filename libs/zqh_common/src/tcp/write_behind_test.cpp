// test-label: transport
#include "libs/zqh_common/src/tcp/write_behind.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace zqh_common {
namespace {

// Writes wait until the test lets them through.
class HeldStream final : public ByteStream {
 public:
  explicit HeldStream(Executor ex) : ex_(ex), go_(ex) {}
  Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t>) override { co_return size_t{0}; }
  Task<Result<void>> write_all(std::span<const uint8_t> data) override {
    while (!open_) co_await go_.wait();
    written += data.size();
    co_return Result<void>{};
  }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}
  void open() {
    open_ = true;
    go_.notify_one();
  }
  size_t written = 0;

 private:
  Executor ex_;
  Notify go_;
  bool open_ = false;
};

// Takes every write at once, as a socket with room in its buffer does, and keeps what each kind
// of write took, in order.
class EagerStream final : public ByteStream {
 public:
  explicit EagerStream(Executor ex) : ex_(ex) {}
  Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t>) override { co_return size_t{0}; }
  Task<Result<void>> write_all(std::span<const uint8_t> data) override {
    ++writer_writes;
    keep(data);
    co_return Result<void>{};
  }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}
  std::optional<Result<size_t>> write_now(std::span<const uint8_t> data) override {
    ++writes_at_once;
    keep(data);
    return Result<size_t>(data.size());
  }
  size_t written = 0;
  Bytes bytes;
  int writes_at_once = 0;
  int writer_writes = 0;

 private:
  void keep(std::span<const uint8_t> data) {
    written += data.size();
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  Executor ex_;
};

// An output over a held stream, and a way to run the tasks until none has anything left to do.
struct WriteBehindWaiters : ::testing::Test {
  void settle() {
    for (int quiet = 0; quiet < 3;) {
      io.restart();
      quiet = io.poll() == 0 ? quiet + 1 : 0;
    }
  }
  asio::io_context io;
  std::shared_ptr<HeldStream> stream = std::make_shared<HeldStream>(io.get_executor());
  std::shared_ptr<WriteBehind> out = WriteBehind::create(stream);
};

// Several senders may wait for room at once (a WebSocket stream takes sends from any task, and
// its reader queues pongs): each must be let go once the writer has taken its frame, however
// many frames the writer took in one batch.
TEST_F(WriteBehindWaiters, EverySenderWaitingForRoomIsLetGo) {
  const size_t frame = WriteBehind::kBatchBytes + 1;  // every frame fills the output alone
  std::vector<int> done(4, 0);
  auto sender = [&](int i) {
    asio::co_spawn(
        io,
        [](std::shared_ptr<WriteBehind> out, size_t len, int& done, asio::io_context& io) -> Task<void> {
          auto full = out->append(len, [](uint8_t*) {}, [&io] { return Executor(asio::make_strand(io)); });
          if (!full) co_return;
          auto room = co_await out->wait_for_room(*full);
          if (room) done = 1;
        }(out, frame, done[i], io),
        asio::detached);
  };
  // The first frame goes to the writer, whose write is held; three more queue up behind it.
  sender(0);
  settle();
  ASSERT_EQ(done[0], 1);
  for (int i = 1; i < 4; ++i) sender(i);
  settle();
  EXPECT_EQ(done, (std::vector<int>{1, 0, 0, 0}));
  stream->open();
  settle();
  EXPECT_EQ(stream->written, 4 * frame);
  EXPECT_EQ(done, (std::vector<int>{1, 1, 1, 1}));
}

// A full frame that the stream took at once leaves no batch to wait for: the sender goes on in
// the same turn, frame after frame, instead of being resumed through the runtime each time.
TEST(WriteBehindNow, SenderWhoseFrameLeftAtOnceDoesNotWait) {
  asio::io_context io;
  auto stream = std::make_shared<EagerStream>(io.get_executor());
  auto out = WriteBehind::create(stream);
  const size_t frame = WriteBehind::kBatchBytes + 1;
  int sent = 0;
  asio::co_spawn(
      io,
      [](std::shared_ptr<WriteBehind> out, size_t len, int& sent, asio::io_context& io) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
          auto full = out->append(len, [](uint8_t* at) { at[0] = 1; }, [&io] { return Executor(asio::make_strand(io)); });
          if (!full || !*full) co_return;
          if (!co_await out->wait_for_room(*full)) co_return;
          ++sent;
        }
      }(out, frame, sent, io),
      asio::detached);
  io.poll_one();  // the task's first turn
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(stream->written, 3 * frame);
  io.poll();
  EXPECT_EQ(sent, 3);
}

// The first frame of a run goes out on the sender's thread; the frames that follow it back to
// back go to the writer, which gathers them. Every byte arrives once and in order.
TEST(WriteBehindNow, FramesSentBackToBackGoToTheWriterInOrder) {
  asio::io_context io;
  auto stream = std::make_shared<EagerStream>(io.get_executor());
  auto out = WriteBehind::create(stream);
  constexpr int kFrames = 20;
  const size_t frame = 1000;
  bool flushed = false;
  asio::co_spawn(
      io,
      [](std::shared_ptr<WriteBehind> out, size_t len, bool& flushed, asio::io_context& io) -> Task<void> {
        for (int i = 0; i < kFrames; ++i) {
          auto fill = [&](uint8_t* at) {
            for (size_t j = 0; j < len; ++j) at[j] = static_cast<uint8_t>(i * 7 + j);
          };
          auto full = out->append(len, fill, [&io] { return Executor(asio::make_strand(io)); });
          if (!full || !co_await out->wait_for_room(*full)) co_return;
        }
        flushed = static_cast<bool>(co_await out->flush());
      }(out, frame, flushed, io),
      asio::detached);
  io.run();
  ASSERT_TRUE(flushed);
  Bytes want;
  for (int i = 0; i < kFrames; ++i)
    for (size_t j = 0; j < frame; ++j) want.push_back(static_cast<uint8_t>(i * 7 + j));
  EXPECT_EQ(stream->bytes, want);
  EXPECT_GE(stream->writes_at_once, 1);
  EXPECT_GE(stream->writer_writes, 1);
}

// Likewise every task waiting for the output to drain is let go when the writer ends.
TEST_F(WriteBehindWaiters, EveryFlushWaitingIsLetGo) {
  ASSERT_TRUE(out->append(10, [](uint8_t*) {}, [this] { return Executor(asio::make_strand(io)); }));
  std::vector<int> flushed(3, 0);
  for (auto& f : flushed) {
    asio::co_spawn(
        io,
        [](std::shared_ptr<WriteBehind> out, int& flushed) -> Task<void> {
          if (co_await out->flush()) flushed = 1;
        }(out, f),
        asio::detached);
  }
  settle();
  EXPECT_EQ(flushed, (std::vector<int>{0, 0, 0}));
  stream->open();
  settle();
  EXPECT_EQ(stream->written, 10u);
  EXPECT_EQ(flushed, (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace zqh_common
