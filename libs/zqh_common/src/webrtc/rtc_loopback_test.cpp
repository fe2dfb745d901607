// test-label: transport
// Two of our streams in one process, gathering on loopback only.
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/framing.h"
#include "libs/zqh_common/src/webrtc/session.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

namespace zqh_common::webrtc {
namespace {

using namespace std::chrono_literals;

class WebRtcLoopback : public ::testing::Test {
 protected:
  void SetUp() override { set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"}); }
  void TearDown() override { set_ice_local_addresses_for_test(std::nullopt); }
};

// Hands each side's candidates to the other until gathering ends.
Task<void> pump(std::unique_ptr<CandidateReceiver> from, RtcChannelStream to) {
  while (auto candidate = co_await from->next()) {
    auto added = co_await to.add_ice_candidate(*candidate);
    EXPECT_TRUE(added) << added.error().message;
  }
}

Task<std::pair<RtcChannelStream, RtcChannelStream>> connect_pair() {
  auto offerer = co_await RtcChannelStream::create("", 18'000, false);
  if (!offerer) throw std::runtime_error(offerer.error().message);
  auto answerer = co_await RtcChannelStream::create(offerer->local_endpoint(), 18'000, false);
  if (!answerer) throw std::runtime_error(answerer.error().message);
  auto set = co_await offerer->set_remote_sdp(answerer->local_endpoint());
  if (!set) throw std::runtime_error(set.error().message);
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, pump(offerer->take_local_candidates(), *answerer), asio::detached);
  asio::co_spawn(ex, pump(answerer->take_local_candidates(), *offerer), asio::detached);
  for (auto* s : {&*offerer, &*answerer}) {
    auto open = co_await s->wait_connected(15'000);
    if (!open) throw std::runtime_error(open.error().message);
  }
  co_return std::pair{*offerer, *answerer};
}

Bytes message_for(size_t i, size_t size) {
  Bytes b(size);
  for (size_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(i * 31 + k);
  return b;
}

size_t size_of(size_t i) {
  static const size_t edges[] = {0, 1, 59'999, 60'000, 60'001, 65'536, 120'001};
  if (i % 5000 == 4999) return 5 * 1024 * 1024;
  if (i % 50 == 0) return edges[(i / 50) % std::size(edges)];
  return (i * 37) % 2000;
}

Task<void> send_all(RtcChannelStream s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto sent = co_await s.send(message_for(i, size_of(i)));
    CO_ASSERT_TRUE(sent);
  }
}

Task<void> read_all(RtcChannelStream s, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto got = co_await s.read_data_channel_frames();
    CO_ASSERT_TRUE(got && *got);
    if (**got != message_for(i, size_of(i))) {
      ADD_FAILURE() << "message " << i << " differs (" << (*got)->size() << " bytes)";
      co_return;
    }
  }
}

TEST_F(WebRtcLoopback, SwapsMessagesBothWaysInOrder) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto connected = co_await connect_pair();
    auto a = connected.first;
    auto b = connected.second;
    EXPECT_EQ(a.fingerprint(true).value(), b.fingerprint(false).value());
    EXPECT_EQ(b.fingerprint(true).value(), a.fingerprint(false).value());
    EXPECT_EQ(a.uses_relay(), std::optional<bool>(false));
    auto pair = a.selected_candidate_pair();
    CO_ASSERT_TRUE(pair);
    EXPECT_NE(pair->find("(local) udp host 127.0.0.1:"), std::string::npos) << *pair;
    constexpr size_t kCount = 10'000;
    using namespace asio::experimental::awaitable_operators;
    co_await (send_all(a, kCount) && read_all(b, kCount) && send_all(b, kCount) && read_all(a, kCount));
    co_await a.close_and_wait(5'000);
    co_await b.close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLoopback, APeerThatGoesAwayEndsTheOtherSide) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto connected = co_await connect_pair();
    auto a = connected.first;
    auto b = connected.second;
    b.close();
    auto got = co_await a.read_data_channel_frames();
    EXPECT_TRUE(!got || !*got);  // an error or the end, not a hang
    for (int i = 0; i < 200 && a.state().kind != RtcSessionState::Kind::Closed; ++i) co_await sleep_for(50ms);
    EXPECT_EQ(a.state().kind, RtcSessionState::Kind::Closed);
    Bytes small(3, 7);
    auto sent = co_await a.send(small);
    CO_ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().message.starts_with("WebRTC connection closed: ")) << sent.error().message;
    co_await b.close_and_wait(5'000);
  }());
}

// a sends `count` messages of `size` bytes and closes; b reads them all, in order, then the end
// (once the close has reached b, when `read_after_close`).
Task<void> send_close_and_read(RtcChannelStream a, RtcChannelStream b, size_t count, size_t size,
                               bool read_after_close) {
  for (size_t i = 0; i < count; ++i) {
    auto sent = co_await a.send(message_for(i, size));
    CO_ASSERT_TRUE(sent);
  }
  a.close();
  if (read_after_close) {
    for (int i = 0; i < 200 && b.state().kind != RtcSessionState::Kind::Closed; ++i) co_await sleep_for(50ms);
    EXPECT_EQ(b.state().kind, RtcSessionState::Kind::Closed);
  }
  for (size_t i = 0; i < count; ++i) {
    auto got = co_await b.read_data_channel_frames();
    if (!got || !*got) {
      ADD_FAILURE() << "message " << i << ": " << (got ? "the stream ended" : got.error().message);
      co_return;
    }
    EXPECT_TRUE(**got == message_for(i, size)) << "message " << i << " differs";
  }
  auto end = co_await b.read_data_channel_frames();
  EXPECT_TRUE(!end || !*end) << "a message after the last one";
  co_await b.close_and_wait(5'000);
}

// What was sent before a close reaches the peer's reader, also when it reads only after the
// close has reached it. The messages are small enough to leave the sender within its close's
// grace period on a loaded machine (what is still unsent when that ends is dropped), and still
// two fragments each.
TEST_F(WebRtcLoopback, MessagesSentBeforeACloseArrive) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto [a, b] = co_await connect_pair();
    co_await send_close_and_read(a, b, 4, kFragmentPayload + 1000, true);
  }());
}

// The close waits for the last message on its way to the SCTP layer: with every message held
// there a while, the close comes while the last one is still being handed on.
TEST_F(WebRtcLoopback, TheLastMessageStillOnItsWayWhenTheCloseComesArrives) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    set_webrtc_send_delay_for_test(30ms);
    auto [a, b] = co_await connect_pair();
    set_webrtc_send_delay_for_test(0ms);
    co_await send_close_and_read(a, b, 3, 1000, false);
  }());
}

// The peer's close overtakes messages that the receiving side's SCTP layer has taken in but
// not yet handed on: with every incoming message held there a while, the close arrives while
// most of them still wait. They all reach the reader, in order, before the end.
TEST_F(WebRtcLoopback, MessagesTheReceiverStillHoldsWhenTheCloseArrivesAreRead) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    set_webrtc_receive_delay_for_test(25ms);
    auto [a, b] = co_await connect_pair();
    set_webrtc_receive_delay_for_test(0ms);
    co_await send_close_and_read(a, b, 6, 1000, false);
  }());
}

// The network loses the packet of the last message before a close: the SCTP layer sends it
// again once its retransmission timer runs out, and the close waits for that.
TEST_F(WebRtcLoopback, TheLastMessageLostOnTheWayBeforeACloseIsSentAgain) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto [a, b] = co_await connect_pair();
    auto sent = co_await a.send(message_for(0, 1000));
    CO_ASSERT_TRUE(sent);
    auto first = co_await b.read_data_channel_frames();
    CO_ASSERT_TRUE(first && *first);
    drop_webrtc_sent_packets_for_test(1);
    sent = co_await a.send(message_for(1, 1000));
    CO_ASSERT_TRUE(sent);
    a.close();
    auto got = co_await timeout(10'000, b.read_data_channel_frames());
    drop_webrtc_sent_packets_for_test(0);
    if (!got || !*got) {
      ADD_FAILURE() << "the last message: " << (got ? "the stream ended" : got.error().message);
    } else {
      EXPECT_TRUE(**got == message_for(1, 1000)) << "the last message differs";
    }
    co_await b.close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLoopback, AStalledReaderEndsWithTheQueueErrorInsteadOfGrowing) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto connected = co_await connect_pair();
    auto a = connected.first;
    auto b = connected.second;
    // b reads nothing while a floods: the incoming queue stops at its bound.
    Bytes chunk(60'000, 5);
    size_t sent = 0;
    while (sent < 64u * 1024 * 1024) {
      if (!co_await a.send(chunk)) break;
      ++sent;
    }
    size_t read = 0;
    std::optional<Error> error;
    while (true) {
      auto got = co_await b.read_data_channel_frames();
      if (!got) {
        error = got.error();
        break;
      }
      if (!*got) break;
      ++read;
    }
    CO_ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "data channel read error: WebRTC incoming queue full: the reader fell behind");
    EXPECT_LE(read * 60'001, 32u * 1024 * 1024 + 60'001);
    EXPECT_LT(read, sent);
    // Both ends close; nothing hangs.
    auto closed = [](const RtcChannelStream& s) { return s.state().kind == RtcSessionState::Kind::Closed; };
    for (int i = 0; i < 200 && !(closed(a) && closed(b)); ++i) co_await sleep_for(50ms);
    EXPECT_TRUE(closed(a));
    EXPECT_TRUE(closed(b));
  }());
}

// The incoming queue holds fragments, not messages: a message larger than the queue reaches a
// reader that keeps reading.
TEST_F(WebRtcLoopback, AMessageLargerThanTheIncomingQueueArrivesWhole) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto connected = co_await connect_pair();
    auto a = connected.first;
    auto b = connected.second;
    const Bytes big = message_for(7, 40u * 1024 * 1024);
    auto send = [](RtcChannelStream s, const Bytes& message) -> Task<void> {
      auto sent = co_await s.send(message);
      EXPECT_TRUE(sent) << sent.error().message;
    };
    auto read = [](RtcChannelStream s, const Bytes& message) -> Task<void> {
      auto got = co_await s.read_data_channel_frames();
      if (!got || !*got) {
        ADD_FAILURE() << (got ? "the stream ended" : got.error().message);
        co_return;
      }
      EXPECT_EQ((*got)->size(), message.size());
      EXPECT_TRUE(**got == message);
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (send(a, big) && read(b, big));
    co_await a.close_and_wait(5'000);
    co_await b.close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLoopback, RefusesCandidateTextsThatWouldEndTheCandidates) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto offerer = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offerer);
    for (std::string bad : std::vector<std::string>{R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0})",
                            R"({"candidate":"end-of-candidates","sdpMLineIndex":0})",
                            R"({"sdpMid":"0"})", "not json", R"({"candidate":"candidate:1","sdpMLineIndex":70000})"}) {
      EXPECT_FALSE(co_await offerer->add_ice_candidate(bad)) << bad;
    }
    EXPECT_TRUE(co_await offerer->add_ice_candidate(
        R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})"));
    co_await offerer->close_and_wait(5'000);
  }());
}

TEST_F(WebRtcLoopback, ARepeatedOfferGetsTheSameSessionUnlessTheRelayFlagDiffers) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto offerer = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offerer);
    auto other = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(other);
    EXPECT_NE(offerer->session(), other->session());  // one certificate per process, still two offers
    auto first = co_await RtcChannelStream::create(offerer->local_endpoint(), 18'000, false);
    auto again = co_await RtcChannelStream::create(offerer->local_endpoint(), 18'000, false);
    auto relay = co_await RtcChannelStream::create(offerer->local_endpoint(), 18'000, true);
    auto for_other = co_await RtcChannelStream::create(other->local_endpoint(), 18'000, false);
    CO_ASSERT_TRUE(first && again && relay && for_other);
    EXPECT_EQ(first->session(), again->session());
    EXPECT_NE(first->session(), relay->session());
    EXPECT_NE(first->session(), for_other->session());
    EXPECT_EQ(relay->uses_relay(), std::optional<bool>(true));
    EXPECT_FALSE(endpoint_allows_all_candidates(relay->local_endpoint()));
    for (auto* s : {&*offerer, &*other, &*first, &*relay, &*for_other}) co_await s->close_and_wait(5'000);
  }());
}

// A peer's description that the stack cannot use ends the setup (or the call) with an error
// in time: no crash, no setup left waiting.
TEST_F(WebRtcLoopback, RefusesBrokenDescriptionsFromThePeer) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AA:BB\r\n";
    const std::string app = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n";
    const std::string ice = "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n";
    struct Case {
      const char* name;
      std::string type;
      std::string sdp;
    };
    const std::vector<Case> cases = {
        {"no media", "offer", head},
        {"no ICE credentials", "offer", head + app},
        {"audio only", "offer", head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n" + ice},
        {"an answer as offer", "answer", head + app + ice + "a=sctp-port:5000\r\n"},
        {"rollback", "rollback", head + app + ice},
        {"pranswer", "pranswer", head + app + ice},
    };
    for (const auto& c : cases) {
      SessionDescription description{c.type, c.sdp};
      std::string endpoint = encode_endpoint(description, false);
      auto created = co_await timeout(10'000, [](std::string e) -> Task<Result<RtcChannelStream>> {
        co_return co_await RtcChannelStream::create(std::move(e), 18'000, false);
      }(endpoint));
      if (!created) {
        EXPECT_NE(created.error(), Error::deadline_elapsed()) << c.name;
        continue;
      }
      // Set up anyway: the session must still end cleanly.
      co_await created->close_and_wait(5'000);
    }
    auto offerer = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offerer);
    for (const auto& c : cases) {
      SessionDescription description{c.type, c.sdp};
      std::string endpoint = encode_endpoint(description, false);
      auto set = co_await timeout(10'000, offerer->set_remote_sdp(endpoint));
      if (!set) {
        EXPECT_NE(set.error(), Error::deadline_elapsed()) << c.name;
      }
    }
    co_await offerer->close_and_wait(5'000);
  }());
}

// The fingerprint in the description is what the peer identity is bound to: a peer whose
// DTLS certificate is another one never gets an open channel.
TEST_F(WebRtcLoopback, ACertificateThatDiffersFromTheFingerprintIsRefused) {
  vantor::testing::run_task_to_end([]() -> Task<void> {
    auto offerer = co_await RtcChannelStream::create("", 18'000, false);
    CO_ASSERT_TRUE(offerer);
    auto answerer = co_await RtcChannelStream::create(offerer->local_endpoint(), 18'000, false);
    CO_ASSERT_TRUE(answerer);
    auto json = decode_endpoint(answerer->local_endpoint());
    CO_ASSERT_TRUE(json);
    auto answer = parse_session_description(*json);
    CO_ASSERT_TRUE(answer);
    auto real = sdp_fingerprint(answer->sdp);
    CO_ASSERT_TRUE(real);
    std::string forged = *real;
    char& last = forged.back();
    last = last == '0' ? '1' : '0';
    size_t at = answer->sdp.find(*real);
    CO_ASSERT_TRUE(at != std::string::npos);
    answer->sdp.replace(at, real->size(), forged);
    std::string endpoint = encode_endpoint(*answer, false);
    auto set = co_await offerer->set_remote_sdp(endpoint);
    CO_ASSERT_TRUE(set);
    EXPECT_EQ(offerer->fingerprint(false).value(), forged);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump(offerer->take_local_candidates(), *answerer), asio::detached);
    asio::co_spawn(ex, pump(answerer->take_local_candidates(), *offerer), asio::detached);
    auto open = co_await offerer->wait_connected(8'000);
    EXPECT_FALSE(open) << "the channel opened with a certificate the description does not name";
    co_await offerer->close_and_wait(5'000);
    co_await answerer->close_and_wait(5'000);
  }());
}

TEST(WebRtcStack, AMissingElementIsNamed) {
  auto r = require_webrtc_elements_for_test({"webrtcbin", "no-such-element"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "GStreamer element \"no-such-element\" is missing (install gstreamer1.0-plugins-bad and gstreamer1.0-nice)");
  EXPECT_TRUE(require_webrtc_elements_for_test({"webrtcbin", "nicesrc", "dtlsdec", "sctpenc"}));
}

}  // namespace
}  // namespace zqh_common::webrtc
