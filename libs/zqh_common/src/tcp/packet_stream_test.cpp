// test-label: transport
#include "libs/zqh_common/src/tcp/packet_stream.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sodium.h>

#include <thread>
#include <vector>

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

// Sealed frames of every header length, an empty message and frames larger than one read,
// sent back to back, so several frames (or a part of one) sit in the receive buffer at once.
TEST(PacketStream, SealedFramesOfEverySizeArriveInOrder) {
  run_task([]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(3));
    pair.server->set_shared_key(key_of(3));
    static const std::vector<size_t> sizes = {0, 1, 47, 48, 0x3FFF - 16, 0x3FFF, 70'000, 300'000, 5, 0};
    auto message = [](size_t i) {
      Bytes m(sizes[i]);
      for (size_t j = 0; j < m.size(); ++j) m[j] = static_cast<uint8_t>(i * 31 + j * 7);
      return m;
    };
    auto send_all = [](Stream& out, auto make) -> Task<bool> {
      for (size_t i = 0; i < sizes.size(); ++i)
        if (!co_await out.send_bytes(make(i))) co_return false;
      co_return true;
    };
    auto receive_all = [](Stream& in, auto make) -> Task<void> {
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto frame = co_await in.next();
        EXPECT_TRUE(frame && *frame && **frame == make(i)) << "frame " << i << " of " << sizes[i] << " bytes";
      }
    };
    bool sent = co_await (send_all(*pair.client, message) && receive_all(*pair.server, message));
    EXPECT_TRUE(sent);
  }());
}

// Frames queued from several threads at once, beside sends of the stream's own task: each
// arrives whole, opens under its frame counter, and each sender's frames keep their order.
TEST(PacketStream, FramesQueuedFromSeveralThreadsArriveWholeAndInOrder) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(9));
    pair.server->set_shared_key(key_of(9));
    constexpr int kSenders = 3;
    constexpr int kFrames = 300;
    // Sender, sequence number, then a body whose length and bytes follow from both.
    auto frame_of = [](int sender, int seq) {
      Bytes m(2 + static_cast<size_t>((seq * 977 + sender * 131) % 20'000));
      m[0] = static_cast<uint8_t>(sender);
      m[1] = static_cast<uint8_t>(seq);
      for (size_t j = 2; j < m.size(); ++j) m[j] = static_cast<uint8_t>(sender * 7 + seq * 3 + j);
      return m;
    };
    auto* client = dynamic_cast<PacketStream*>(pair.client.get());
    std::vector<std::thread> threads;
    for (int sender = 0; sender < kSenders - 1; ++sender) {
      threads.emplace_back([&, sender] {
        for (int seq = 0; seq < kFrames; ++seq) EXPECT_TRUE(client->queue_bytes(frame_of(sender, seq)));
      });
    }
    auto own_task_sends = [&]() -> Task<void> {
      for (int seq = 0; seq < kFrames; ++seq) EXPECT_TRUE((co_await client->send_bytes(frame_of(kSenders - 1, seq))));
    };
    auto receive_all = [&]() -> Task<void> {
      std::vector<int> next(kSenders, 0);
      for (int i = 0; i < kSenders * kFrames; ++i) {
        auto frame = co_await pair.server->next();
        if (!frame || !*frame || (*frame)->size() < 2) {
          ADD_FAILURE() << "frame " << i << " missing or not opened";
          co_return;
        }
        const Bytes& got = **frame;
        const int sender = got[0];
        if (sender >= kSenders) {
          ADD_FAILURE() << "frame " << i << " from no sender";
          co_return;
        }
        EXPECT_EQ(got, frame_of(sender, next[sender])) << "sender " << sender;
        ++next[sender];
      }
    };
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (own_task_sends() && receive_all());
    for (auto& t : threads) t.join();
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
  const std::vector<Bytes> cut_frames = {
      {0x14, 'a', 'b'},  // announces 5 bytes, sends 2
      {0x14},            // announces 5 bytes, sends none of them
      {0x01},            // half of a two-byte header
  };
  for (const auto& cut : cut_frames) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    run_task([](Bytes cut) -> Task<void> {
      auto pair = co_await raw_pair();
      co_await boost::asio::async_write(pair.raw, boost::asio::buffer(cut), boost::asio::use_awaitable);
      pair.raw.close();
      auto first = co_await pair.stream->next();
      CO_ASSERT_FALSE(first);
      EXPECT_EQ(first.error().message, "bytes remaining on stream");
      auto second = co_await pair.stream->next();
      CO_ASSERT_TRUE(second);
      EXPECT_FALSE(*second);
    }(cut));
  }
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

// A read raced first against a notification that is already given (a request queued while
// the frames came in): whichever leg wins, every frame arrives once and in order, those
// already read ahead included.
TEST(PacketStream, ANextRacedFirstAgainstAGivenNotifyLosesNoFrame) {
  run_task([]() -> Task<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(5));
    pair.server->set_shared_key(key_of(5));
    constexpr int kFrames = 200;
    for (int i = 0; i < kFrames; ++i) EXPECT_TRUE((co_await pair.client->send_bytes(bytes_of(std::to_string(i)))));
    Notify request(co_await boost::asio::this_coro::executor);
    int received = 0;
    int requests = 0;
    while (received < kFrames && requests < 10 * kFrames) {
      request.notify_one();
      auto event = co_await (pair.server->next() || request.wait());
      if (event.index() == 1) {
        ++requests;
        continue;
      }
      auto& frame = std::get<0>(event);
      CO_ASSERT_TRUE(frame && *frame);
      EXPECT_EQ(**frame, bytes_of(std::to_string(received))) << "a frame was dropped before " << received;
      if (**frame != bytes_of(std::to_string(received))) break;
      ++received;
    }
    EXPECT_EQ(received, kFrames);
  }());
}

TEST(PacketStream, ConnectFailureNamesTheTarget) {
  auto r = run_task(PacketStream::connect("127.0.0.1:1", std::nullopt, 2000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to connect to 127.0.0.1:1");
}

}  // namespace
}  // namespace zqh_common

namespace zqh_common {
namespace {

TEST(PacketStream, RawModeKeepsTheCipherOnASecuredStream) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    EXPECT_TRUE(pair.client->set_key(key_of(5), true, transcript(1)));
    EXPECT_TRUE(pair.server->set_key(key_of(5), false, transcript(1)));
    pair.client->set_raw();
    pair.server->set_raw();
    EXPECT_TRUE(pair.client->is_secured());
    const Bytes forwarded{'G', 'E', 'T', ' ', '/'};
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(forwarded)));
    EXPECT_EQ((co_await pair.server->next()).value(), forwarded);
  }());
}

TEST(PacketStream, RawModeOnAPlainStreamDropsFraming) {
  run_task([]() -> Task<void> {
    auto pair = co_await raw_pair();
    pair.stream->set_raw();
    const std::array<uint8_t, 3> bytes{0x14, 1, 2};  // would be a header in framed mode
    co_await boost::asio::async_write(pair.raw, boost::asio::buffer(bytes), boost::asio::use_awaitable);
    const Bytes expected(bytes.begin(), bytes.end());
    auto frame = co_await pair.stream->next();
    EXPECT_EQ(frame.value(), expected);
  }());
}

TEST(PacketStream, HeartbeatUnderAKeyIsSkipped) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(1));
    pair.server->set_shared_key(key_of(1));
    const Bytes empty, one_byte(1, 'x');
    CO_ASSERT_TRUE((co_await pair.client->send_raw(empty)));  // an unsealed empty frame
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(bytes_of("after"))));
    EXPECT_EQ((co_await pair.server->next()).value(), bytes_of("after"));
    // A one-byte unsealed frame is not let through.
    CO_ASSERT_TRUE((co_await pair.client->send_raw(one_byte)));
    auto r = co_await pair.server->next();
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::other("decryption error"));
  }());
}

TEST(PacketStream, FrameLimits) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    pair.server->set_max_frame_size(10);
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(10, 1))));
    EXPECT_EQ((co_await pair.server->next()).value(), Bytes(10, 1));
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(11, 1))));
    EXPECT_EQ((co_await pair.server->next()).error(), Error::invalid_data("Too big packet"));
  }());
  run_task([]() -> Task<void> {
    // Installing a key lifts the pre-handshake limit.
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(2));
    pair.server->set_shared_key(key_of(2));
    const Bytes big(kUnsecuredMaxFrame * 2, 7);
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(big)));
    EXPECT_EQ((co_await pair.server->next()).value(), big);
  }());
  // Under a key the limit counts the frames the owner sends and gets, as on a WebSocket stream:
  // the seal is the stream's own, whether the limit came before the key (the accept path) or
  // after it.
  for (bool limit_first : {true, false}) {
    SCOPED_TRACE(limit_first ? "limit before the key" : "limit after the key");
    run_task([](bool limit_first) -> Task<void> {
      auto pair = co_await loopback_pair();
      if (limit_first) pair.server->set_max_frame_size(10);
      pair.client->set_shared_key(key_of(3));
      pair.server->set_shared_key(key_of(3));
      if (!limit_first) pair.server->set_max_frame_size(10);
      CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(10, 1))));
      auto at_limit = co_await pair.server->next();
      EXPECT_TRUE(at_limit) << at_limit.error().message;
      CO_ASSERT_TRUE(at_limit);
      EXPECT_EQ(*at_limit, Bytes(10, 1));
      CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(11, 1))));
      EXPECT_EQ((co_await pair.server->next()).error(), Error::invalid_data("Too big packet"));
    }(limit_first));
  }
}

// Socket buffers far smaller than a gathered write, so frames stay queued until the peer reads.
void shrink_socket_buffers(PacketStream& sender, PacketStream& receiver) {
  dynamic_cast<TcpByteStream&>(sender.byte_stream()).socket().set_option(asio::socket_base::send_buffer_size(32 * 1024));
  dynamic_cast<TcpByteStream&>(receiver.byte_stream()).socket().set_option(asio::socket_base::receive_buffer_size(32 * 1024));
}

// A sender that finds the output idle writes on its own thread what the socket takes: with small
// socket buffers and nobody reading yet, most of each frame is left over for the writer, behind
// which later frames queue. Every frame arrives whole and in order once the peer reads.
TEST(PacketStream, FramesTheSocketTakesInPartArriveWholeAndInOrder) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    pair.client->set_shared_key(key_of(4));
    pair.server->set_shared_key(key_of(4));
    auto* client = dynamic_cast<PacketStream*>(pair.client.get());
    auto* server = dynamic_cast<PacketStream*>(pair.server.get());
    CO_ASSERT_TRUE(client && server);
    shrink_socket_buffers(*client, *server);
    auto frame_of = [](int i) {
      Bytes m(100'000 + static_cast<size_t>(i) * 7'001);
      for (size_t j = 0; j < m.size(); ++j) m[j] = static_cast<uint8_t>(i * 13 + j * 5);
      return m;
    };
    constexpr int kFrames = 8;
    for (int i = 0; i < kFrames; ++i) CO_ASSERT_TRUE(client->queue_bytes(frame_of(i)));
    for (int i = 0; i < kFrames; ++i) {
      auto frame = co_await server->next_timeout(5000);
      if (!frame || !*frame) {
        ADD_FAILURE() << "frame " << i << " lost";
        co_return;
      }
      EXPECT_EQ(**frame, frame_of(i)) << "frame " << i;
    }
    EXPECT_TRUE((co_await client->flush()));
  }());
}

// Written at once on the sender's thread, a frame the socket refuses fails the stream just as
// one the writer task writes: the failure shows at a later send and at flush.
TEST(PacketStream, ASocketFailureOfAWriteAtOnceSurfacesLater) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    pair.server.reset();  // the peer's socket is gone: it answers with a reset
    Result<void> sent;
    for (int i = 0; i < 100 && sent; ++i) {
      sent = co_await pair.client->send_bytes(bytes_of("anyone there?"));
      co_await sleep_ms(5);
    }
    if (sent) {
      ADD_FAILURE() << "every send was reported as written";
      co_return;
    }
    auto flushed = co_await pair.client->flush();
    EXPECT_FALSE(flushed);
    EXPECT_FALSE((co_await pair.client->send_bytes(bytes_of("more"))));
  }());
}

TEST(PacketStream, SendTimeoutFailsAStuckWriteAndStopsSending) {
  boost::asio::io_context io;
  ManualClock manual;
  ScopedClock scoped(manual);
  auto pair = run_task(io, loopback_pair());
  pair.client->set_send_timeout(1000);
  // Nobody reads: the socket buffers fill up and a write blocks.
  auto stuck = boost::asio::co_spawn(io, [](PacketStream& s) -> Task<Result<void>> {
    const Bytes chunk(1 << 20, 0);
    for (;;) {
      auto r = co_await s.send_bytes(chunk);
      if (!r) co_return r;
    }
  }(*pair.client), boost::asio::use_future);
  while (manual.sleepers() == 0 || io.poll() > 0) io.poll();
  manual.advance(std::chrono::milliseconds(1000));
  while (stuck.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  auto r = stuck.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::deadline_elapsed());
  auto after = run_task(io, pair.client->send_bytes(Bytes{1}));
  EXPECT_FALSE(after) << "a frame was cut off; nothing more may follow it";
}

Task<void> yield_once() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// A byte stream whose every write fails with `failure`; like a socket's, a write completes
// later, never inside the call that starts it.
class FailingWrites final : public ByteStream {
 public:
  FailingWrites(Executor ex, Error failure) : ex_(std::move(ex)), failure_(std::move(failure)) {}
  Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t>) override { co_return size_t{0}; }
  Task<Result<void>> write_all(std::span<const uint8_t>) override {
    co_await yield_once();
    co_return failure_;
  }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}

 private:
  Executor ex_;
  Error failure_;
};

TEST(PacketStream, WriteFailureSurfacesAtTheNextSendOrAtFlush) {
  const Error reset{ErrorKind::BrokenPipe, "Connection reset by peer"};
  struct Case {
    const char* name;
    bool flush_first;
  };
  for (const Case& c : {Case{"next send", false}, Case{"flush", true}}) {
    SCOPED_TRACE(c.name);
    run_task([&]() -> Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      PacketStream stream(std::make_unique<FailingWrites>(ex, reset), {});
      // Queued: the write has not been tried yet.
      EXPECT_TRUE((co_await stream.send_bytes(bytes_of("last words"))));
      if (c.flush_first) {
        auto flushed = co_await stream.flush();
        CO_ASSERT_FALSE(flushed);
        EXPECT_EQ(flushed.error(), reset);
      } else {
        co_await yield_once();
      }
      auto next = co_await stream.send_bytes(bytes_of("more"));
      CO_ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), reset);
      // Nothing is written after a failed write, and the failure stays.
      auto again = co_await stream.flush();
      EXPECT_FALSE(again);
    }());
  }
}

TEST(PacketStream, FlushAfterGoodWritesSucceeds) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    for (int i = 0; i < 100; ++i) CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(1000, uint8_t(i)))));
    EXPECT_TRUE((co_await pair.client->flush()));
    for (int i = 0; i < 100; ++i) EXPECT_EQ((co_await pair.server->next()).value(), Bytes(1000, uint8_t(i)));
  }());
}

// More than one gathered write over small socket buffers, so frames are still queued when the
// stream goes (nobody reads before then: more would leave the sender waiting for room).
TEST(PacketStream, QueuedFramesArriveWhenTheStreamIsClosedOrDestroyed) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    run_task([destroy]() -> Task<void> {
      auto pair = co_await loopback_pair();
      EXPECT_TRUE(pair.client->set_key(key_of(3), true, transcript(1)));
      EXPECT_TRUE(pair.server->set_key(key_of(3), false, transcript(1)));
      auto* client = dynamic_cast<PacketStream*>(pair.client.get());
      auto* server = dynamic_cast<PacketStream*>(pair.server.get());
      CO_ASSERT_TRUE(client && server);
      shrink_socket_buffers(*client, *server);
      constexpr int kFrames = 4;
      for (int i = 0; i < kFrames; ++i)
        CO_ASSERT_TRUE((co_await pair.client->send_bytes(Bytes(64 * 1024, uint8_t(i)))));
      if (destroy) {
        pair.client.reset();
      } else {
        pair.client->close();
      }
      for (int i = 0; i < kFrames; ++i) {
        auto frame = co_await pair.server->next_timeout(5000);
        CO_ASSERT_TRUE(frame && *frame);
        EXPECT_EQ(**frame, Bytes(64 * 1024, uint8_t(i))) << "frame " << i;
      }
      auto end = co_await pair.server->next_timeout(5000);
      CO_ASSERT_TRUE(end);
      EXPECT_FALSE(*end);
    }());
  }
}

// The closer leaves what the peer sent unread and closes right after its last frames, which the
// peer reads late (one small frame, or far more than the socket buffers hold): the peer still
// gets every frame, then the end.
TEST(PacketStream, ThePeerGetsTheLastFramesThoughTheCloserLeftInputUnread) {
  for (int frames : {1, 256}) {
    SCOPED_TRACE(frames);
    run_task([frames]() -> Task<void> {
      auto pair = co_await loopback_pair();
      EXPECT_TRUE(pair.client->set_key(key_of(5), true, transcript(1)));
      EXPECT_TRUE(pair.server->set_key(key_of(5), false, transcript(1)));
      CO_ASSERT_TRUE((co_await pair.server->send_bytes(bytes_of("never read"))));
      CO_ASSERT_TRUE((co_await pair.server->flush()));
      co_await sleep_ms(50);  // it waits in the closer's socket
      auto closer = [](std::unique_ptr<PacketStream> s, int frames) -> Task<void> {
        for (int i = 0; i < frames; ++i) CO_ASSERT_TRUE((co_await s->send_bytes(Bytes(64 * 1024, uint8_t(i)))));
        CO_ASSERT_TRUE((co_await s->send_bytes(bytes_of("last words"))));
        s->close();
      };
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, closer(std::move(pair.client), frames),
                            boost::asio::detached);
      co_await sleep_ms(100);  // the peer is behind
      for (int i = 0; i < frames; ++i) {
        auto frame = co_await pair.server->next_timeout(5000);
        if (!frame || !*frame) {
          ADD_FAILURE() << "frame " << i << " of " << frames << " lost: "
                        << (frame ? std::string("the end") : frame.error().message);
          co_return;
        }
        EXPECT_EQ(**frame, Bytes(64 * 1024, uint8_t(i))) << "frame " << i;
      }
      auto last = co_await pair.server->next_timeout(5000);
      CO_ASSERT_TRUE(last && *last);
      EXPECT_EQ(**last, bytes_of("last words"));
      auto end = co_await pair.server->next_timeout(5000);
      if (!end) {
        ADD_FAILURE() << "the peer's end: " << end.error().message;
        co_return;
      }
      EXPECT_FALSE(*end);
    }());
  }
}

TEST(PacketStream, CloseGivesUpOnAPeerThatReadsNothing) {
  boost::asio::io_context io;
  ManualClock manual;
  ScopedClock scoped(manual);
  auto pair = run_task(io, loopback_pair());
  // No send timeout: only close bounds the wait.
  auto sender = boost::asio::co_spawn(io, [](PacketStream& s) -> Task<Result<void>> {
    const Bytes chunk(1 << 20, 0);
    for (;;) {
      auto r = co_await s.send_bytes(chunk);
      if (!r) co_return r;
    }
  }(*pair.client), boost::asio::use_future);
  // Until the socket buffers are full and the sender waits for room.
  while (io.poll() > 0) {
  }
  pair.client->close();
  while (manual.sleepers() == 0) io.run_one();
  EXPECT_EQ(sender.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the sender still waits";
  manual.advance(std::chrono::seconds(10));
  while (sender.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  EXPECT_FALSE(sender.get()) << "frames that never left are not reported as sent";
  auto after = run_task(io, pair.client->send_bytes(Bytes{1}));
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace zqh_common

namespace zqh_common {
namespace {

TEST(PacketStream, ConnectTriesEachResolvedAddress) {
  run_task([]() -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Listen on IPv4 only; "localhost" also resolves to ::1, which refuses.
    boost::asio::ip::tcp::acceptor v4(ex, {boost::asio::ip::address_v4::loopback(), 0});
    auto port = std::to_string(v4.local_endpoint().port());
    auto stream = co_await PacketStream::connect("localhost:" + port, std::nullopt, 2000);
    CO_ASSERT_TRUE(stream);
    EXPECT_TRUE((*stream)->local_addr()->address().is_v4());
    // An IPv6 remote without a local address binds [::]:0.
    boost::asio::ip::tcp::acceptor v6(ex, {boost::asio::ip::address_v6::loopback(), 0});
    auto six = co_await PacketStream::connect("[::1]:" + std::to_string(v6.local_endpoint().port()), std::nullopt, 2000);
    CO_ASSERT_TRUE(six);
    EXPECT_TRUE((*six)->local_addr()->address().is_v6());
  }());
}

TEST(PacketStream, FrameBeforeTheEndIsStillDelivered) {
  run_task([]() -> Task<void> {
    auto pair = co_await loopback_pair();
    const Bytes last = bytes_of("last words");
    CO_ASSERT_TRUE((co_await pair.client->send_bytes(last)));
    pair.client->close();
    auto frame = co_await pair.server->next_timeout(5000);
    EXPECT_EQ(frame.value(), last);
    auto end = co_await pair.server->next_timeout(5000);
    CO_ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }());
}

// A byte stream that hands over all its bytes in its first read, then its end: every frame
// is in memory by the time the first one is opened.
class AllAtOnce final : public ByteStream {
 public:
  AllAtOnce(Executor ex, Bytes bytes) : ex_(std::move(ex)), bytes_(std::move(bytes)) {}
  Executor get_executor() override { return ex_; }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    const size_t n = std::min(buf.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    co_return n;
  }
  Task<Result<void>> write_all(std::span<const uint8_t>) override { co_return Result<void>{}; }
  Task<Result<void>> shutdown() override { co_return Result<void>{}; }
  void close() override {}

 private:
  Executor ex_;
  Bytes bytes_;
  size_t at_ = 0;
};

// Small frames behind bulk ones are shown to the taker opened ahead of the bulk; what it takes
// is not delivered again, everything else arrives in order, and a look ahead stops at a small
// frame refused (offered once only), at a mid-sized frame and at a frame that does not open.
// Frames are named: "B.." bulk, "M.." mid-sized, "" a heartbeat, "credit" is taken.
TEST(PacketStream, SmallFramesBehindBulkAreOpenedAheadForTheTaker) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> seen;  // "ahead X" offered to the taker, "next X" delivered
    size_t tampered = SIZE_MAX;
  };
  const std::vector<Case> cases = {
      {"behind one bulk frame", {"B1", "credit", "B2"}, {"ahead credit", "next B1", "next B2"}},
      {"behind a heartbeat", {"B1", "", "credit", "B2"}, {"ahead credit", "next B1", "next B2"}},
      {"past several bulk frames", {"B1", "B2", "B3", "credit", "B4"},
       {"ahead credit", "next B1", "next B2", "next B3", "next B4"}},
      {"two in a row", {"B1", "credit", "credit", "B2"}, {"ahead credit", "ahead credit", "next B1", "next B2"}},
      {"behind a refused one", {"B0", "B1", "other", "credit", "B2"},
       {"ahead other", "next B0", "next B1", "next other", "next credit", "next B2"}},
      {"behind a mid-sized one", {"B1", "M1", "credit", "B2"}, {"next B1", "next M1", "next credit", "next B2"}},
      {"not opening", {"B1", "credit", "B2"}, {"next B1", "error decryption error"}, 1},
  };
  auto payload = [](const std::string& name) {
    std::string p = name;
    if (!name.empty() && name[0] == 'B') p.resize(20'000, '.');
    if (!name.empty() && name[0] == 'M') p.resize(1'000, '.');
    return bytes_of(p);
  };
  auto name_of = [](std::span<const uint8_t> bytes) {
    std::string s(bytes.begin(), bytes.end());
    return s.substr(0, s.find('.'));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionCipher sender;
    sender.set_shared_key(key_of(5));
    Bytes wire;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      Bytes sealed = c.frames[i].empty() ? Bytes{} : sender.encrypt(payload(c.frames[i]));
      if (i == c.tampered) sealed[20] ^= 1;
      ASSERT_TRUE(append_frame_header(sealed.size(), wire));
      wire.insert(wire.end(), sealed.begin(), sealed.end());
    }
    run_task([&]() -> Task<void> {
      const Executor ex = co_await boost::asio::this_coro::executor;
      PacketStream in(std::make_unique<AllAtOnce>(ex, wire), {});
      in.set_shared_key(key_of(5));
      std::vector<std::string> seen;
      in.set_ahead_taker([&](std::span<const uint8_t> frame) {
        seen.push_back("ahead " + name_of(frame));
        return name_of(frame) == "credit";
      });
      for (;;) {
        auto frame = co_await in.next();
        if (!frame) {
          seen.push_back("error " + frame.error().message);
          break;
        }
        if (!*frame) break;
        seen.push_back("next " + name_of(**frame));
      }
      EXPECT_EQ(seen, c.seen);
    }());
  }
}

TEST(BindListener, PlainAndReusable) {
  run_task([]() -> Task<void> {
    auto plain = co_await bind_listener("127.0.0.1:0", false);
    CO_ASSERT_TRUE(plain);
    auto port = plain->local_endpoint().port();
    EXPECT_NE(port, 0);
    auto reused = co_await bind_listener("127.0.0.1:" + std::to_string(port), true);
    EXPECT_FALSE(reused) << "the first listener holds the port without reuse";
    auto a = co_await bind_listener("127.0.0.1:0", true);
    CO_ASSERT_TRUE(a);
    auto b = co_await bind_listener("127.0.0.1:" + std::to_string(a->local_endpoint().port()), true);
    EXPECT_TRUE(b) << "two reusing listeners share a port";
  }());
}

}  // namespace
}  // namespace zqh_common
