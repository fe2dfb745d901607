// test-label: transport
#include "libs/zqh_common/src/webrtc/stream_reset_hold.h"

#include <gtest/gtest.h>

namespace zqh_common::webrtc {
namespace {

using namespace std::chrono_literals;
using Clock = StreamResetHold::Clock;

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}

Bytes chunk(uint8_t type, uint8_t flags, const Bytes& body) {
  Bytes c{type, flags};
  put16(c, static_cast<uint16_t>(4 + body.size()));
  c.insert(c.end(), body.begin(), body.end());
  while (c.size() % 4) c.push_back(0);
  return c;
}

Bytes data(uint32_t tsn, uint16_t stream, bool ends = true) {
  Bytes body;
  put32(body, tsn);
  put16(body, stream);
  put16(body, 0);   // stream sequence number
  put32(body, 53);  // binary payload
  body.push_back(0x2A);
  return chunk(0, ends ? 0x3 : 0x2, body);
}

Bytes init(uint32_t initial_tsn) {
  Bytes body;
  put32(body, 0x1234);  // initiate tag
  put32(body, 1 << 20);
  put16(body, 1024);
  put16(body, 1024);
  put32(body, initial_tsn);
  return chunk(1, 0, body);
}

Bytes reset(uint32_t last_tsn, std::vector<uint16_t> streams, uint32_t request = 7) {
  Bytes param;
  put16(param, 13);
  put16(param, static_cast<uint16_t>(16 + 2 * streams.size()));
  put32(param, request);
  put32(param, 0);
  put32(param, last_tsn);
  for (uint16_t s : streams) put16(param, s);
  while (param.size() % 4) param.push_back(0);
  return chunk(130, 0, param);
}

Bytes reset_response(uint32_t request) {
  Bytes param;
  put16(param, 16);
  put16(param, 12);
  put32(param, request);
  put32(param, 1);  // performed
  return chunk(130, 0, param);
}

Bytes forward_tsn(uint32_t tsn) {
  Bytes body;
  put32(body, tsn);
  return chunk(192, 0, body);
}

uint32_t stored_checksum(const Bytes& p) { return p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24; }

Bytes packet(std::initializer_list<Bytes> chunks) {
  Bytes p;
  put16(p, 5000);
  put16(p, 5000);
  put32(p, 0xCAFE);  // verification tag
  put32(p, 0);
  for (const auto& c : chunks) p.insert(p.end(), c.begin(), c.end());
  uint32_t sum = sctp_checksum(p);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(sum >> (8 * i));
  return p;
}

class ResetHold : public ::testing::Test {
 protected:
  StreamResetHold hold{400ms};
  Clock::time_point now = Clock::now();

  StreamResetHold::Verdict in(const Bytes& p) { return hold.incoming(p, now); }
  void hand_on(uint16_t stream, int count) {
    for (int i = 0; i < count; ++i) hold.handed_on(stream);
  }
  size_t ready() { return hold.take_ready(now).size(); }
};

TEST(SctpChecksum, IsTheCrc32cOfThePacketInItsWireByteOrder) {
  // 32 zero bytes: CRC32c 0x8A9136AA, carried as aa 36 91 8a.
  EXPECT_EQ(sctp_checksum(Bytes(32, 0)), 0x8A9136AAu);
  // The checksum field itself counts as zero.
  Bytes p(32, 0);
  p[8] = 0x55;
  p[11] = 0x77;
  EXPECT_EQ(sctp_checksum(p), 0x8A9136AAu);
}

TEST_F(ResetHold, AResetWhoseMessagesWereHandedOnGoesOnAtOnce) {
  in(packet({init(100)}));
  in(packet({data(100, 1), data(101, 1)}));
  hand_on(1, 2);
  EXPECT_FALSE(in(packet({reset(101, {1})})).held);
  EXPECT_FALSE(hold.next_deadline());
}

TEST_F(ResetHold, AResetWaitsUntilTheMessagesBeforeItAreHandedOn) {
  in(packet({init(100)}));
  in(packet({data(100, 1), data(101, 1, false)}));
  in(packet({data(102, 1), data(103, 1)}));
  Bytes r = packet({reset(103, {1})});
  auto verdict = in(r);
  ASSERT_TRUE(verdict.held);
  EXPECT_EQ(verdict.instead, Bytes{});  // nothing else goes on in its place
  EXPECT_EQ(hold.next_deadline(), now + 400ms);
  hand_on(1, 2);
  EXPECT_EQ(ready(), 0u);
  hand_on(1, 1);  // three messages: 101 and 102 are one
  auto released = hold.take_ready(now);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], r);
  EXPECT_FALSE(hold.next_deadline());
}

// The DATA chunks bundled with a reset go on at once, the reset once they are handed on; both
// packets carry valid checksums.
TEST_F(ResetHold, TheMessagesBundledWithAResetGoOnBeforeIt) {
  in(packet({init(100)}));
  in(packet({data(100, 1)}));
  auto verdict = in(packet({reset(101, {1}), data(101, 1)}));
  ASSERT_TRUE(verdict.held);
  ASSERT_TRUE(verdict.instead);
  EXPECT_EQ(*verdict.instead, packet({data(101, 1)}));
  EXPECT_EQ(stored_checksum(*verdict.instead), sctp_checksum(*verdict.instead));
  hand_on(1, 1);
  EXPECT_EQ(ready(), 0u);
  hand_on(1, 1);
  auto released = hold.take_ready(now);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], packet({reset(101, {1})}));
}

// A reset that overtook a lost packet waits for its retransmission: the SCTP layer would hand
// on what the retransmission completes and reset the stream in one go.
TEST_F(ResetHold, AResetThatOvertookALostMessageWaitsForItsRetransmission) {
  in(packet({init(100)}));
  in(packet({data(100, 1)}));
  in(packet({data(102, 1)}));
  ASSERT_TRUE(in(packet({reset(102, {1})})).held);
  hand_on(1, 1);
  EXPECT_EQ(ready(), 0u);
  in(packet({data(101, 1)}));
  in(packet({data(101, 1)}));  // a duplicate counts once
  hand_on(1, 1);
  EXPECT_EQ(ready(), 0u);
  hand_on(1, 1);
  EXPECT_EQ(ready(), 1u);
}

TEST_F(ResetHold, OnlyTheStreamsAResetNamesHoldIt) {
  in(packet({init(100)}));
  in(packet({data(100, 2), data(101, 1)}));
  hand_on(1, 1);
  EXPECT_FALSE(in(packet({reset(101, {1})})).held);
  // An empty list resets every stream.
  ASSERT_TRUE(in(packet({reset(101, {}, 8)})).held);
  hand_on(2, 1);
  EXPECT_EQ(ready(), 1u);
}

TEST_F(ResetHold, AHeldResetGoesOnWhenItsTimeRunsOutAndTheNextWaitsForIt) {
  in(packet({init(100)}));
  in(packet({data(100, 1), data(101, 2)}));
  hand_on(2, 1);
  ASSERT_TRUE(in(packet({reset(100, {1}, 7)})).held);
  // Ready itself, but a reset never overtakes one held before it.
  ASSERT_TRUE(in(packet({reset(101, {2}, 8)})).held);
  EXPECT_EQ(hold.take_ready(now + 399ms).size(), 0u);
  EXPECT_EQ(hold.take_ready(now + 400ms).size(), 2u);
}

TEST_F(ResetHold, AForwardTsnClosesTheGapOfWhatTheSenderGaveUp) {
  in(packet({init(100)}));
  in(packet({data(102, 1)}));
  in(packet({forward_tsn(101)}));
  hand_on(1, 1);
  EXPECT_FALSE(in(packet({reset(102, {1})})).held);
}

TEST_F(ResetHold, PacketsWithoutAnOutgoingResetGoOnUntouched) {
  in(packet({init(100)}));
  in(packet({data(100, 1)}));
  struct Case {
    const char* name;
    Bytes packet;
  };
  Bytes truncated = packet({reset(100, {1})});
  truncated.resize(truncated.size() - 6);
  const std::vector<Case> cases = {
      {"a reset response", packet({reset_response(7)})},
      {"a truncated chunk", truncated},
      {"a common header alone", packet({})},
  };
  for (const auto& c : cases) EXPECT_FALSE(in(c.packet).held) << c.name;
  // What does not parse is not counted either: stream 1 still has one message outstanding.
  Bytes bad_data = packet({data(101, 1)});
  bad_data[14] = 0xFF;  // chunk length past the end
  in(bad_data);
  hand_on(1, 1);
  EXPECT_FALSE(in(packet({reset(100, {1})})).held);
}

}  // namespace
}  // namespace zqh_common::webrtc
