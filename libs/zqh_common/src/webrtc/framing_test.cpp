// test-label: transport
#include "libs/zqh_common/src/webrtc/framing.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <deque>

namespace zqh_common::webrtc {
namespace {

// Records written fragments; reads hand out scripted ones.
class ScriptedChannel final : public RawChannel {
 public:
  std::vector<Bytes> written;
  std::deque<Result<Bytes>> to_read;
  size_t fail_write_at = SIZE_MAX;

  Task<Result<Bytes>> read() override {
    if (to_read.empty()) co_return Bytes{};
    auto r = std::move(to_read.front());
    to_read.pop_front();
    co_return r;
  }
  Task<Result<void>> write(std::span<const uint8_t> m) override {
    if (written.size() == fail_write_at) co_return Error::broken_pipe("channel gone");
    written.emplace_back(m.begin(), m.end());
    co_return Result<void>{};
  }
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(WebRtcFraming, CutsMessagesIntoHeaderedFragmentsAndJoinsThem) {
  struct Case {
    size_t size;
    std::vector<size_t> fragments;  // sizes, headers included
  } cases[] = {
      {0, {1}}, {1, {2}}, {60'000, {60'001}}, {60'001, {60'001, 2}}, {120'000, {60'001, 60'001}}, {150'000, {60'001, 60'001, 30'001}},
  };
  for (const auto& c : cases) {
    ScriptedChannel ch;
    Bytes message = pattern(c.size);
    auto out = vantor::testing::run_task(send_fragments(ch, message));
    ASSERT_TRUE(out.result) << c.size;
    ASSERT_EQ(ch.written.size(), c.fragments.size()) << c.size;
    for (size_t i = 0; i < ch.written.size(); ++i) {
      EXPECT_EQ(ch.written[i].size(), c.fragments[i]);
      EXPECT_EQ(ch.written[i][0], i + 1 == ch.written.size() ? kFragEnd : kFragMore);
    }
    for (auto& f : ch.written) ch.to_read.push_back(f);
    FrameAssembler assembler;
    std::atomic<uint64_t> received{0};
    auto back = vantor::testing::run_task(assembler.read(ch, kMaxMessage, received));
    ASSERT_TRUE(back && *back) << c.size;
    EXPECT_EQ(**back, message);
    uint64_t total = 0;
    for (auto n : c.fragments) total += n;
    EXPECT_EQ(received.load(), total);
  }
}

TEST(WebRtcFraming, RefusesOversizedMessagesAndReportsPartialWrites) {
  ScriptedChannel ch;
  static const uint8_t byte = 0;
  // Only the length is looked at before refusing.
  std::span<const uint8_t> huge(&byte, kMaxMessage + 1);
  auto out = vantor::testing::run_task(send_fragments(ch, huge));
  EXPECT_EQ(out.result.error(), Error::invalid_input("Overflow"));
  EXPECT_FALSE(out.partly_written);
  EXPECT_TRUE(ch.written.empty());

  for (size_t fail_at : {0u, 1u}) {
    ScriptedChannel broken;
    broken.fail_write_at = fail_at;
    auto r = vantor::testing::run_task(send_fragments(broken, pattern(100'000)));
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.partly_written, fail_at > 0);
  }
}

TEST(WebRtcFraming, BadFragmentsEndTheMessageWithTheirError) {
  auto frag = [](uint8_t header, size_t payload) {
    Bytes b = pattern(payload);
    b.insert(b.begin(), header);
    return b;
  };
  struct Case {
    std::vector<Bytes> fragments;
    uint64_t max;
    std::string error;  // empty: the channel ended
  } cases[] = {
      {{frag(2, 5)}, kMaxMessage, "WebRTC fragment header 2 is neither FRAG_END nor FRAG_MORE"},
      {{frag(1, 3), frag(255, 0)}, kMaxMessage, "WebRTC fragment header 255 is neither FRAG_END nor FRAG_MORE"},
      {{frag(1, 0)}, kMaxMessage, "WebRTC FRAG_MORE fragment carries no payload"},
      {{frag(1, 6), frag(0, 5)}, 10, "WebRTC reassembled message exceeded maximum frame size"},
      {{frag(0, 11)}, 10, "WebRTC reassembled message exceeded maximum frame size"},
      {{frag(1, 6)}, kMaxMessage, ""},  // ended in the middle of a message
  };
  for (const auto& c : cases) {
    ScriptedChannel ch;
    for (auto& f : c.fragments) ch.to_read.push_back(f);
    FrameAssembler assembler;
    std::atomic<uint64_t> received{0};
    auto r = vantor::testing::run_task(assembler.read(ch, c.max, received));
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), Error::invalid_data(c.error));
    }
  }
  // Exactly at the limit passes; a read error drops the partial message.
  ScriptedChannel ch;
  ch.to_read = {frag(1, 5), frag(0, 5), frag(1, 4), Result<Bytes>(Error::other("reset")), frag(0, 2)};
  FrameAssembler assembler;
  std::atomic<uint64_t> received{0};
  EXPECT_EQ(vantor::testing::run_task(assembler.read(ch, 10, received)).value()->size(), 10u);
  EXPECT_EQ(vantor::testing::run_task(assembler.read(ch, 10, received)).error().message, "data channel read error: reset");
  EXPECT_EQ(vantor::testing::run_task(assembler.read(ch, 10, received)).value()->size(), 2u);
}

// Hands out fragments as they are pushed, waiting in between, as the stack's channel does.
class QueuedChannel final : public RawChannel {
 public:
  explicit QueuedChannel(Executor ex) : fragments(std::move(ex)) {}
  WaitQueue<Bytes> fragments;

  Task<Result<Bytes>> read() override {
    auto r = co_await fragments.pop();
    if (!r) co_return r.error();
    if (!*r) co_return Bytes{};
    co_return std::move(**r);
  }
  Task<Result<void>> write(std::span<const uint8_t>) override { co_return Result<void>{}; }
};

// A bounded read whose deadline passes in the same turn as its message completes: the message
// must come out of this read or the next one, not vanish with the abandoned result.
TEST(WebRtcFraming, AMessageCompletedAsABoundedReadExpiresIsKeptForTheNextRead) {
  using namespace std::chrono_literals;
  ManualClock clock;
  ScopedClock installed{clock};
  asio::io_context io;
  auto settle = [&] {
    for (int quiet = 0; quiet < 3;) {
      io.restart();
      quiet = io.poll() == 0 ? quiet + 1 : 0;
    }
  };
  QueuedChannel channel(io.get_executor());
  FrameAssembler assembler;
  std::atomic<uint64_t> received{0};
  std::vector<Bytes> delivered;
  auto bounded_read = [&]() -> Task<void> {
    auto r = co_await timeout(100, assembler.read(channel, kMaxMessage, received));
    if (r && *r) delivered.push_back(std::move(**r));
  };
  for (const std::vector<Bytes>& fragments : {std::vector<Bytes>{{kFragEnd, 'a'}},
                                              std::vector<Bytes>{{kFragMore, 'b'}, {kFragEnd, 'c'}}}) {
    delivered.clear();
    asio::co_spawn(io, bounded_read(), asio::detached);
    settle();
    clock.advance(100ms);  // the deadline's wake-up is queued first, the fragments' after it
    for (const Bytes& f : fragments) channel.fragments.push(f);
    settle();
    asio::co_spawn(io, bounded_read(), asio::detached);
    settle();
    clock.advance(100ms);
    settle();
    Bytes whole;
    for (const Bytes& f : fragments) whole.insert(whole.end(), f.begin() + 1, f.end());
    EXPECT_EQ(delivered, std::vector<Bytes>{whole}) << fragments.size() << " fragment(s)";
  }
}

}  // namespace
}  // namespace zqh_common::webrtc
