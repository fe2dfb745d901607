// test-label: kcp
#include "libs/kcp_sys/src/ikcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures/lossy_link.h"

namespace kcp_sys {
namespace {

struct Header {
  uint32_t conv = 7;
  uint8_t cmd = CMD_PUSH;
  uint8_t frag = 0;
  uint16_t window = 128;
  uint32_t ts = 0;
  uint32_t sn = 0;
  uint32_t una = 0;
  uint32_t len = 0;
};

void append(std::vector<uint8_t>& out, const Header& h, const std::string& payload = {}) {
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(h.conv, 4);
  put(h.cmd, 1);
  put(h.frag, 1);
  put(h.window, 2);
  put(h.ts, 4);
  put(h.sn, 4);
  put(h.una, 4);
  put(h.len, 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<Header> parse(const std::vector<uint8_t>& datagram) {
  std::vector<Header> out;
  size_t off = 0;
  auto get = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(datagram[at + i]) << (8 * i);
    return v;
  };
  while (off + KCP_OVERHEAD <= datagram.size()) {
    Header h{get(off, 4), uint8_t(get(off + 4, 1)), uint8_t(get(off + 5, 1)), uint16_t(get(off + 6, 2)),
             get(off + 8, 4), get(off + 12, 4), get(off + 16, 4), get(off + 20, 4)};
    out.push_back(h);
    off += KCP_OVERHEAD + h.len;
  }
  return out;
}

// A control block whose output lands in `datagrams`.
struct Core {
  explicit Core(uint32_t conv = 7) : kcp(ikcp_new(conv, this), ikcp_release) {
    ikcp_set_output(kcp.get(), [](const uint8_t* data, int len, KcpControlBlock*, void* user) {
      static_cast<Core*>(user)->datagrams.emplace_back(data, data + len);
      return 0;
    });
  }
  std::vector<Header> sent_segments() {
    std::vector<Header> all;
    for (auto& d : datagrams)
      for (auto& h : parse(d)) all.push_back(h);
    datagrams.clear();
    return all;
  }
  int feed(const std::vector<uint8_t>& d) { return ikcp_feed(kcp.get(), d.data(), static_cast<long>(d.size())); }
  int send(const std::string& s) {
    return ikcp_send(kcp.get(), reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
  }

  std::unique_ptr<KcpControlBlock, void (*)(KcpControlBlock*)> kcp;
  std::vector<std::vector<uint8_t>> datagrams;
};

TEST(KcpCoreFeed, ReturnCodesByDatagramShape) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    int expected;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> ack;
    append(ack, {.cmd = CMD_ACK});
    cases.push_back({"lone ack of 24 bytes", ack, 0});
    cases.push_back({"23 bytes", std::vector<uint8_t>(ack.begin(), ack.end() - 1), -1});
  }
  {
    std::vector<uint8_t> d;
    append(d, {.len = 5}, "abcd");
    cases.push_back({"len past the end", d, -2});
  }
  {
    std::vector<uint8_t> d;
    append(d, {.len = 0x80000000u});
    cases.push_back({"negative len", d, -2});
  }
  for (uint8_t cmd : {uint8_t(80), uint8_t(85)}) {
    std::vector<uint8_t> d;
    append(d, {.cmd = cmd});
    cases.push_back({"unknown command", d, -3});
  }
  {
    std::vector<uint8_t> d;
    append(d, {.conv = 8, .cmd = CMD_ACK});
    cases.push_back({"foreign conv", d, -1});
  }
  for (const auto& c : cases) {
    Core core;
    EXPECT_EQ(core.feed(c.datagram), c.expected) << c.name;
  }
  Core core;
  EXPECT_EQ(ikcp_feed(core.kcp.get(), nullptr, 24), -1);
}

TEST(KcpCoreFeed, ForeignConvInSecondSegmentKeepsTheFirst) {
  Core core;
  std::vector<uint8_t> d;
  append(d, {.sn = 0, .len = 5}, "hello");
  append(d, {.conv = 99, .sn = 1, .len = 5}, "world");
  EXPECT_EQ(core.feed(d), -1);
  char buf[16];
  EXPECT_EQ(ikcp_recv(core.kcp.get(), reinterpret_cast<uint8_t*>(buf), sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(KcpCoreFeed, ReceiveWindowEdges) {
  Core core;
  ikcp_tick(core.kcp.get(), 0);
  std::vector<uint8_t> first;
  append(first, {.sn = 0, .len = 1}, "a");
  ASSERT_EQ(core.feed(first), 0);
  uint8_t buf[8];
  ASSERT_EQ(ikcp_recv(core.kcp.get(), buf, sizeof buf), 1);  // rcv_nxt is now 1
  ikcp_transmit(core.kcp.get());
  core.sent_segments();

  std::vector<uint8_t> outside, stale;
  append(outside, {.sn = 1 + 128, .len = 1}, "x");  // rcv_nxt + recv_window
  append(stale, {.ts = 42, .sn = 0, .len = 1}, "a");
  EXPECT_EQ(core.feed(outside), 0);
  EXPECT_EQ(core.kcp->recv_buffer_len, 0u);
  EXPECT_EQ(core.feed(stale), 0);
  EXPECT_EQ(core.kcp->recv_buffer_len, 0u);
  EXPECT_EQ(ikcp_peeksize(core.kcp.get()), -1);
  ikcp_transmit(core.kcp.get());
  auto acks = core.sent_segments();
  ASSERT_EQ(acks.size(), 1u);  // only the stale segment is acknowledged again
  EXPECT_EQ(acks[0].cmd, CMD_ACK);
  EXPECT_EQ(acks[0].sn, 0u);
  EXPECT_EQ(acks[0].ts, 42u);
  EXPECT_EQ(acks[0].una, 1u);
}

TEST(KcpCoreSend, SegmentCountsAndStreamCoalescing) {
  {
    Core core;  // mss 1376: 127 segments fit, 128 do not
    EXPECT_EQ(core.send(std::string(127 * 1376, 'x')), 127 * 1376);
    EXPECT_EQ(core.send(std::string(127 * 1376 + 1, 'x')), -2);
    EXPECT_EQ(ikcp_send(core.kcp.get(), nullptr, -1), -1);
    EXPECT_EQ(core.send(""), 0);  // an empty message still takes one segment
    EXPECT_EQ(core.kcp->send_queue_len(), 128u);
    EXPECT_EQ(core.kcp->send_queue.front().frag, 126);
  }
  {
    Core core;
    core.kcp->stream_mode = 1;
    ikcp_set_nodelay(core.kcp.get(), -1, -1, -1, 1);
    EXPECT_EQ(core.send(std::string(10, 'a')), 10);
    EXPECT_EQ(core.send(std::string(10, 'b')), 10);
    ikcp_tick(core.kcp.get(), 0);
    auto segs = core.sent_segments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].len, 20u);
    EXPECT_EQ(segs[0].frag, 0);
  }
  {
    Core core;  // stream mode: a too-large send still reports the bytes that topped up the tail
    core.kcp->stream_mode = 1;
    core.send("abc");
    EXPECT_EQ(core.send(std::string(200 * 1376, 'x')), 1373);
  }
}

TEST(KcpCoreRecv, PeekAndErrorCodes) {
  Core core;
  std::vector<uint8_t> d;
  append(d, {.frag = 1, .sn = 0, .len = 3}, "abc");
  ASSERT_EQ(core.feed(d), 0);
  uint8_t buf[16];
  EXPECT_EQ(ikcp_peeksize(core.kcp.get()), -1);
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, sizeof buf), -2);  // second fragment missing
  d.clear();
  append(d, {.frag = 0, .sn = 1, .len = 2}, "de");
  ASSERT_EQ(core.feed(d), 0);
  EXPECT_EQ(ikcp_peeksize(core.kcp.get()), 5);
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, 4), -3);
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, -16), 5);
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, -16), 5);  // peeking leaves it queued
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, 16), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");
  EXPECT_EQ(ikcp_recv(core.kcp.get(), buf, 16), -1);
}

TEST(KcpCoreTimers, RetransmissionTimeoutGrowth) {
  struct Case {
    int nodelay;
    std::vector<uint32_t> rtos;
  };
  for (const Case& c : {Case{0, {200, 400, 800}}, Case{1, {200, 300, 450}}}) {
    Core core;
    ikcp_set_nodelay(core.kcp.get(), c.nodelay, 10, 0, 1);
    core.send("x");
    std::vector<uint32_t> seen;
    for (uint32_t now = 0; now < 3000 && seen.size() < c.rtos.size(); ++now) {
      ikcp_tick(core.kcp.get(), now);
      if (!core.sent_segments().empty()) seen.push_back(core.kcp->send_buffer.front().rto);
    }
    EXPECT_EQ(seen, c.rtos) << "nodelay " << c.nodelay;
    EXPECT_EQ(core.kcp->retransmissions, 2u);
  }
}

TEST(KcpCoreTimers, FastResendAfterSkippedAcks) {
  auto setup = [](Core& core) {
    ikcp_set_nodelay(core.kcp.get(), 1, 10, 2, 1);
    for (int i = 0; i < 4; ++i) core.send("m");
    ikcp_tick(core.kcp.get(), 0);
    core.sent_segments();
  };
  auto ack = [](Core& core, uint32_t sn, uint32_t ts) {
    std::vector<uint8_t> d;
    append(d, {.cmd = CMD_ACK, .ts = ts, .sn = sn});
    core.feed(d);
  };
  {
    Core core;
    setup(core);
    ack(core, 1, 0);
    ack(core, 2, 0);
    ikcp_tick(core.kcp.get(), 10);
    auto segs = core.sent_segments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].sn, 0u);
  }
  {
    Core core;  // a segment sent 6 times is past the fast-resend limit of 5
    setup(core);
    core.kcp->send_buffer.front().send_count = 6;
    ack(core, 1, 0);
    ack(core, 2, 0);
    ikcp_tick(core.kcp.get(), 10);
    EXPECT_TRUE(core.sent_segments().empty());
  }
  {
    Core core;  // ACKs older than the segment's transmission do not count as skips
    setup(core);
    core.kcp->send_buffer.front().ts = 5;
    ack(core, 1, 0);
    ack(core, 2, 0);
    ikcp_tick(core.kcp.get(), 10);
    EXPECT_TRUE(core.sent_segments().empty());
  }
}

TEST(KcpCoreTimers, ClockJumpFlushesAndRebases) {
  Core core;
  ikcp_set_nodelay(core.kcp.get(), 1, 100, 0, 1);
  ikcp_tick(core.kcp.get(), 1000);
  EXPECT_EQ(core.kcp->next_flush, 1100u);
  core.send("x");
  ikcp_tick(core.kcp.get(), 1050);
  EXPECT_TRUE(core.sent_segments().empty());  // not due yet
  EXPECT_EQ(ikcp_next_tick(core.kcp.get(), 1050), 1100u);
  EXPECT_EQ(ikcp_next_tick(core.kcp.get(), 1050 + 10000), 1050u + 10000);
  ikcp_tick(core.kcp.get(), 1050 + 10000);
  EXPECT_EQ(core.sent_segments().size(), 1u);
  EXPECT_EQ(core.kcp->next_flush, 1050u + 10000 + 100);
  // Backwards by more than 10 s re-bases as well.
  ikcp_tick(core.kcp.get(), 100);
  EXPECT_EQ(core.kcp->next_flush, 200u);
}

// The peer chooses the timestamp an ACK echoes, so a sample can be as large as 2^31 - 1 ms:
// the estimate must saturate at the largest time-out, sample after sample.
TEST(KcpCoreTimers, ForgedAckTimestampSaturatesTheTimeout) {
  Core core;
  ikcp_set_nodelay(core.kcp.get(), 1, 10, 0, 1);
  constexpr uint32_t now = 0x7FFFFFFF;
  ikcp_tick(core.kcp.get(), now);
  for (int sample = 0; sample < 3; ++sample) {
    std::vector<uint8_t> d;
    append(d, {.cmd = CMD_ACK, .ts = 0, .sn = 0});
    ASSERT_EQ(core.feed(d), 0);
    EXPECT_EQ(core.kcp->rto_now, 60000) << "sample " << sample;
    EXPECT_GT(core.kcp->srtt, 0) << "sample " << sample;
    EXPECT_GE(core.kcp->rttvar, 0) << "sample " << sample;
  }
}

TEST(KcpCoreSettings, MtuAndWindows) {
  Core core;
  EXPECT_EQ(ikcp_set_mtu(core.kcp.get(), 49), -1);
  ASSERT_EQ(ikcp_set_mtu(core.kcp.get(), 1200), 0);
  EXPECT_EQ(core.kcp->mss, 1176u);
  ikcp_set_window(core.kcp.get(), 256, 16);
  EXPECT_EQ(core.kcp->send_window, 256u);
  EXPECT_EQ(core.kcp->recv_window, 128u);  // never below 128
  ikcp_set_window(core.kcp.get(), 0, -1);
  EXPECT_EQ(core.kcp->send_window, 256u);
  ikcp_set_nodelay(core.kcp.get(), 1, 1, 2, 1);
  EXPECT_EQ(core.kcp->interval, 10u);
  EXPECT_EQ(core.kcp->min_rto, 30);

  // Many ACKs and data segments in one flush: no datagram exceeds the MTU.
  core.kcp->remote_window = 256;
  for (uint32_t sn = 0; sn < 100; ++sn) {
    std::vector<uint8_t> d;
    append(d, {.sn = sn, .len = 1}, "z");
    core.feed(d);
  }
  core.send(std::string(50 * 1176 + 3, 'q'));
  ikcp_tick(core.kcp.get(), 0);
  ASSERT_FALSE(core.datagrams.empty());
  for (auto& d : core.datagrams) EXPECT_LE(d.size(), 1200u);
}

TEST(KcpCoreWindow, ZeroWindowProbeAndReopen) {
  Core sender;
  ikcp_set_nodelay(sender.kcp.get(), 1, 10, 0, 1);
  ikcp_tick(sender.kcp.get(), 0);
  std::vector<uint8_t> closed;
  append(closed, {.cmd = CMD_WINDOW_SIZE, .window = 0});
  sender.feed(closed);
  sender.send("x");
  ikcp_tick(sender.kcp.get(), 10);
  EXPECT_TRUE(sender.sent_segments().empty());  // nothing may go out into a closed window
  ikcp_tick(sender.kcp.get(), 5010);
  auto segs = sender.sent_segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].cmd, CMD_WINDOW_PROBE);
  EXPECT_EQ(sender.kcp->probe_wait, 7500u);

  // A receiver whose queue was full advertises the reopened window after a read.
  Core receiver;
  ikcp_tick(receiver.kcp.get(), 0);
  for (uint32_t sn = 0; sn < 128; ++sn) {
    std::vector<uint8_t> d;
    append(d, {.sn = sn, .len = 1}, "r");
    receiver.feed(d);
  }
  uint8_t byte;
  ASSERT_EQ(ikcp_recv(receiver.kcp.get(), &byte, 1), 1);
  ikcp_tick(receiver.kcp.get(), 100);
  bool told = false;
  for (auto& h : receiver.sent_segments()) told |= h.cmd == CMD_WINDOW_SIZE && h.window == 1;
  EXPECT_TRUE(told);
}

// Two cores over a simulated lossy link, driven in simulated milliseconds.
struct Pair {
  explicit Pair(vantor::testkit::LossyLinkConfig link, bool stream)
      : a_to_b(link), b_to_a([&] { link.seed += 1000; return link; }()) {
    for (Core* c : {&a, &b}) {
      c->kcp->stream_mode = stream ? 1 : 0;
      ikcp_set_mtu(c->kcp.get(), 1200);
      ikcp_set_window(c->kcp.get(), 1024, 1024);
      ikcp_set_nodelay(c->kcp.get(), 1, 10, 2, 1);
    }
  }
  void step() {
    for (auto& d : a.datagrams) a_to_b.send(d.data(), d.size(), now);
    for (auto& d : b.datagrams) b_to_a.send(d.data(), d.size(), now);
    a.datagrams.clear();
    b.datagrams.clear();
    for (auto& d : a_to_b.take_due(now)) ASSERT_EQ(b.feed(d), 0);
    for (auto& d : b_to_a.take_due(now)) ASSERT_EQ(a.feed(d), 0);
    ikcp_tick(a.kcp.get(), static_cast<uint32_t>(now));
    ikcp_tick(b.kcp.get(), static_cast<uint32_t>(now));
    ++now;
  }
  Core a{0x1234}, b{0x1234};
  vantor::testkit::LossyLink a_to_b, b_to_a;
  uint64_t now = 0;
};

constexpr vantor::testkit::LossyLinkConfig kBadNetwork{
    .drop = 0.10, .duplicate = 0.05, .reorder = 0.10, .delay_ms = 30, .reorder_ms = 15, .seed = 42};

TEST(KcpCoreTransfer, StreamModeFiftyMegabytesByteExact) {
  Pair pair(kBadNetwork, true);
  constexpr size_t total = 50u << 20;
  std::mt19937 produce(7), verify(7);
  size_t queued = 0, received = 0;
  std::vector<uint8_t> chunk(64 * 1024), in(256 * 1024);
  while (received < total) {
    while (queued < total && ikcp_pending_count(pair.a.kcp.get()) < 2048) {
      size_t n = std::min(chunk.size(), total - queued);
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(produce());
      ASSERT_EQ(ikcp_send(pair.a.kcp.get(), chunk.data(), static_cast<int>(n)), static_cast<int>(n));
      queued += n;
    }
    pair.step();
    int got;
    while ((got = ikcp_recv(pair.b.kcp.get(), in.data(), static_cast<int>(in.size()))) > 0) {
      for (int i = 0; i < got; ++i) ASSERT_EQ(in[i], static_cast<uint8_t>(verify())) << "at byte " << received + i;
      received += static_cast<size_t>(got);
    }
    ASSERT_LT(pair.now, 3'600'000u) << "stalled at " << received;
  }
  EXPECT_GT(pair.a_to_b.dropped(), 0u);
}

TEST(KcpCoreTransfer, MessageModeTenThousandMessagesIntact) {
  Pair pair(kBadNetwork, false);
  std::mt19937 sizes(3);
  auto message = [&](uint32_t index) {
    std::string m(1 + sizes() % 20000, '\0');
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(index * 31 + i);
    std::memcpy(m.data(), &index, std::min(sizeof index, m.size()));
    return m;
  };
  std::vector<std::string> expected;
  uint32_t sent = 0, got = 0;
  std::vector<uint8_t> in(128 * 1376);
  while (got < 10000) {
    while (sent < 10000 && ikcp_pending_count(pair.a.kcp.get()) < 2048) {
      expected.push_back(message(sent++));
      ASSERT_EQ(pair.a.send(expected.back()), static_cast<int>(expected.back().size()));
    }
    pair.step();
    int n;
    while ((n = ikcp_recv(pair.b.kcp.get(), in.data(), static_cast<int>(in.size()))) >= 0) {
      ASSERT_EQ(std::string(reinterpret_cast<char*>(in.data()), n), expected[got]) << "message " << got;
      expected[got++].clear();
    }
    ASSERT_LT(pair.now, 3'600'000u);
  }
}

}  // namespace
}  // namespace kcp_sys
