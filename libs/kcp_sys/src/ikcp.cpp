/*
 * Turns a byte stream or messages into numbered segments, resends the ones that get lost and hands
 * the peer's segments over in order. Outgoing data waits in send_queue after ikcp_send, moves to
 * send_buffer in ikcp_transmit and stays there until acknowledged. Incoming datagrams go through
 * ikcp_feed, which handles acknowledgements and places data in recv_buffer; gap-free data moves on
 * to recv_queue, where ikcp_recv takes it. ikcp_tick supplies the clock and triggers transmission,
 * so the output callback must be set before the first tick. Nothing here locks: callers must
 * serialize calls on one control block.
 */
#include "libs/kcp_sys/src/ikcp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kcp_sys {
namespace {

// Limits the estimate rto_now; a segment's own rto starts from that and grows with each timeout.
constexpr uint32_t RTO_MAX = 60000;
// ikcp_send refuses a count that reaches this, so 127 segments is the most one call can queue:
// 149352 bytes at an mss of 1176.
constexpr uint32_t MAX_FRAGMENTS = 128;
// Leaves room in recv_queue for all 127 fragments of the largest message ikcp_send produces;
// ikcp_peeksize reports a message only once all of it is queued.
constexpr uint32_t MIN_RECV_WINDOW = 128;
// First wait before asking a peer with a closed window; later waits grow by half up to
// PROBE_LIMIT: 5000, 7500, 11250 and so on.
constexpr uint32_t PROBE_INIT = 5000;
constexpr uint32_t PROBE_LIMIT = 120000;
constexpr uint32_t SSTHRESH_MIN = 2;
// If the clock is this far from the planned flush, the schedule restarts at the current time
// instead of catching up or stalling.
constexpr int32_t CLOCK_JUMP = 10000;

// Programming and memory errors only: nothing a peer sends can reach them.
[[noreturn]] void assert_failed(const char* operation, const char* condition) {
  std::fprintf(stderr, "%s: assertion failed: %s\n", operation, condition);
  std::abort();
}
// Unlike assert, this stays active when NDEBUG is defined. The do/while makes it a single
// statement, so it can sit in an unbraced if.
#define KCP_CHECK(cond, operation) \
  do {                             \
    if (!(cond)) assert_failed(operation, #cond); \
  } while (0)

// Sequence numbers and times compare by their signed 32-bit difference (wrap-around safe).
int32_t diff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

// Little-endian whatever the host's byte order: 1024 becomes 00 04 00 00.
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the fixed header that ikcp_feed reads back at the same offsets, and returns the position
// after it. The caller must have made room; len is passed separately because control segments
// carry no payload.
uint8_t* encode_header(uint8_t* p, const KcpSegment& seg, uint32_t len) {
  put32(p, seg.conv);
  p[4] = seg.cmd;
  p[5] = seg.frag;
  p[6] = static_cast<uint8_t>(seg.window);
  p[7] = static_cast<uint8_t>(seg.window >> 8);
  put32(p + 8, seg.ts);
  put32(p + 12, seg.sn);
  put32(p + 16, seg.una);
  put32(p + 20, len);
  return p + KCP_OVERHEAD;
}

// The mask is tested before formatting, so disabled logging costs little. Longer lines are cut to
// fit the buffer.
void log_line(KcpControlBlock* kcp, int mask, const char* fmt, ...) {
  if ((kcp->log_mask & mask) == 0 || kcp->writelog == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  kcp->writelog(line, kcp, kcp->user);
}

// The callback is checked before the length, so a missing one aborts even on an idle flush, where
// len is 0.
void output(KcpControlBlock* kcp, const uint8_t* data, int len) {
  KCP_CHECK(kcp->output != nullptr, "ikcp_output");
  if (len == 0) return;
  log_line(kcp, KCP_LOG_OUTPUT, "[RO] %ld bytes", static_cast<long>(len));
  kcp->output(data, len, kcp, kcp->user);
}

// Free places in recv_queue, as advertised to the peer. Out-of-order segments in recv_buffer are
// not subtracted.
uint16_t unused_window(const KcpControlBlock* kcp) {
  if (kcp->recv_queue_len() >= kcp->recv_window) return 0;
  return static_cast<uint16_t>(kcp->recv_window - kcp->recv_queue_len());
}

// In 64 bits: the peer chooses the timestamp its ACK echoes, so a sample may be up to 2^31 - 1
// and the weighted sums would overflow 32 bits. The averages themselves always fit.
void update_rtt(KcpControlBlock* kcp, int32_t rtt) {
  // srtt 0 means no sample yet. A first sample of 100 gives srtt 100 and rttvar 50; a second of 60
  // gives rttvar (150 + 40) / 4 = 47 and srtt (700 + 60) / 8 = 95.
  if (kcp->srtt == 0) {
    kcp->srtt = rtt;
    kcp->rttvar = rtt / 2;
  } else {
    int64_t delta = std::abs(int64_t{rtt} - kcp->srtt);
    kcp->rttvar = static_cast<int32_t>((3 * int64_t{kcp->rttvar} + delta) / 4);
    kcp->srtt = static_cast<int32_t>((7 * int64_t{kcp->srtt} + rtt) / 8);
    // Keeps a real average from falling to 0, which would read as "no sample yet".
    if (kcp->srtt < 1) kcp->srtt = 1;
  }
  // The margin is at least one flush interval, since the peer's timing and ours are that coarse.
  // With srtt 95, rttvar 47 and an interval of 10 this is 95 + 188 = 283.
  int64_t rto = int64_t{kcp->srtt} + std::max<int64_t>(kcp->interval, 4 * int64_t{kcp->rttvar});
  kcp->rto_now = static_cast<int32_t>(std::clamp<int64_t>(rto, kcp->min_rto, RTO_MAX));
}

// Drops acknowledged segments from the front of the send buffer and recomputes snd_una.
void shrink_send_buffer(KcpControlBlock* kcp) {
  while (!kcp->send_buffer.empty() && kcp->send_buffer.front().acked) kcp->send_buffer.pop_front();
  // With nothing outstanding, the oldest unacknowledged number is the next one to be assigned.
  kcp->snd_una = kcp->send_buffer.empty() ? kcp->snd_nxt : kcp->send_buffer.front().sn;
}

// Handles the cumulative acknowledgement: the peer holds everything before una, so una 5 drops 3
// and 4. Segments already acknowledged singly have left send_buffer_len, hence the test before
// decrementing.
void acknowledge_below(KcpControlBlock* kcp, uint32_t una) {
  while (!kcp->send_buffer.empty() && diff(una, kcp->send_buffer.front().sn) > 0) {
    if (!kcp->send_buffer.front().acked) --kcp->send_buffer_len;
    kcp->send_buffer.pop_front();
  }
  shrink_send_buffer(kcp);
}

// Marks the segment instead of erasing it, because the buffer must stay contiguous for lookup by
// index. The caller follows with shrink_send_buffer to remove marked segments from the front.
void acknowledge_one(KcpControlBlock* kcp, uint32_t sn) {
  if (diff(sn, kcp->snd_una) < 0 || diff(sn, kcp->snd_nxt) >= 0) return;
  if (kcp->send_buffer.empty()) return;
  // Numbers in the buffer are consecutive: with 7 at the front, segment 9 is at index 2.
  uint32_t index = sn - kcp->send_buffer.front().sn;
  if (index >= kcp->send_buffer.size()) return;
  KcpSegment& seg = kcp->send_buffer[index];
  // A repeated ACK must not lower the count twice. The payload is released at once, as it will not
  // be resent.
  if (!seg.acked) {
    seg.acked = true;
    seg.data = {};
    --kcp->send_buffer_len;
  }
}

// Counts evidence of loss for the fast resend in ikcp_transmit: unacknowledged segments older than
// sn were overtaken. A segment whose latest copy left after ts is spared, since that copy may
// still be on its way. ikcp_feed calls this once per datagram, so many ACKs in one datagram count
// as one skip.
void count_skips(KcpControlBlock* kcp, uint32_t sn, uint32_t ts) {
  if (diff(sn, kcp->snd_una) < 0 || diff(sn, kcp->snd_nxt) >= 0) return;
  for (KcpSegment& seg : kcp->send_buffer) {
    if (diff(seg.sn, sn) >= 0) break;
    if (!seg.acked && diff(ts, seg.ts) >= 0) ++seg.skip_count;
  }
}

// Moves in-order segments from the receive buffer to the receive queue.
void deliver_in_order(KcpControlBlock* kcp) {
  // Slot 0 of recv_buffer stands for rcv_nxt, so popping it and advancing rcv_nxt must go
  // together. When recv_queue is full the rest stays buffered until ikcp_recv makes room and calls
  // this again.
  while (!kcp->recv_buffer.empty() && kcp->recv_buffer.front().present &&
         kcp->recv_queue_len() < kcp->recv_window) {
    kcp->recv_queue.push_back(std::move(kcp->recv_buffer.front()));
    kcp->recv_buffer.pop_front();
    --kcp->recv_buffer_len;
    ++kcp->rcv_nxt;
  }
}

// Stores a segment at its distance from rcv_nxt: with rcv_nxt 10, segment 13 goes to index 3 and
// slots 0 to 2 are placeholders that are not present. The window check bounds how far the buffer
// can grow; a duplicate leaves the stored copy alone.
void accept_segment(KcpControlBlock* kcp, KcpSegment&& seg) {
  if (diff(seg.sn, kcp->rcv_nxt + kcp->recv_window) >= 0 || diff(seg.sn, kcp->rcv_nxt) < 0) return;
  uint32_t index = seg.sn - kcp->rcv_nxt;
  if (kcp->recv_buffer.size() <= index) kcp->recv_buffer.resize(index + 1);
  KcpSegment& slot = kcp->recv_buffer[index];
  if (!slot.present) {
    slot = std::move(seg);
    slot.present = true;
    ++kcp->recv_buffer_len;
  }
  deliver_in_order(kcp);
}

}  // namespace

// Returns null when memory runs out. The caller owns the block and frees it with ikcp_release;
// user is handed back to the output and log callbacks.
KcpControlBlock* ikcp_new(uint32_t conv, void* user) {
  auto* kcp = new (std::nothrow) KcpControlBlock;
  if (kcp == nullptr) return nullptr;
  try {
    kcp->transmit_buffer.resize((kcp->mtu + KCP_OVERHEAD) * 3);
    kcp->ack_list.reserve(8);
  } catch (const std::bad_alloc&) {
    delete kcp;
    return nullptr;
  }
  kcp->conv = conv;
  kcp->user = user;
  kcp->next_flush = kcp->interval;
  return kcp;
}

void ikcp_release(KcpControlBlock* kcp) {
  KCP_CHECK(kcp != nullptr, "ikcp_release");
  delete kcp;
}

void ikcp_set_output(KcpControlBlock* kcp, KcpOutputFn fn) { kcp->output = fn; }

// Only queues data; ikcp_transmit sends it. Returns the number of bytes taken, -1 for a negative
// length or -2 for too many fragments.
int ikcp_send(KcpControlBlock* kcp, const uint8_t* data, int len) {
  KCP_CHECK(kcp != nullptr && kcp->mss > 0, "ikcp_send");
  if (len < 0) return -1;
  int sent = 0;
  if (kcp->stream_mode != 0) {
    // Segments in send_queue have no number yet, so the last can still grow. With an mss of 1176,
    // a 1000-byte tail and 500 new bytes, 176 fill the tail and 324 start another segment.
    if (!kcp->send_queue.empty() && kcp->send_queue.back().data.size() < kcp->mss) {
      auto& last = kcp->send_queue.back().data;
      int extend = std::min<int>(len, static_cast<int>(kcp->mss - last.size()));
      last.insert(last.end(), data, data + extend);
      data += extend;
      len -= extend;
      sent = extend;
    }
    if (len <= 0) return sent;
  }
  // Rounds up: 100000 bytes at an mss of 1176 make 86 segments. Outside stream mode a length of 0
  // still queues one empty segment.
  uint32_t count = static_cast<uint32_t>(len) <= kcp->mss ? 1 : (len + kcp->mss - 1) / kcp->mss;
  // Bytes that topped up the tail are already queued, so they are reported as a short count; the
  // caller must offer the rest again.
  if (count >= MAX_FRAGMENTS) return (kcp->stream_mode != 0 && sent > 0) ? sent : -2;
  for (uint32_t i = 0; i < count; ++i) {
    int size = std::min<int>(len, static_cast<int>(kcp->mss));
    KcpSegment seg;
    seg.data.assign(data, data + size);
    // Counts the fragments still to follow: three fragments carry 2, 1, 0. In stream mode each
    // segment is 0 and can be read by itself.
    seg.frag = kcp->stream_mode == 0 ? static_cast<uint8_t>(count - i - 1) : 0;
    kcp->send_queue.push_back(std::move(seg));
    data += size;
    len -= size;
    sent += size;
  }
  return sent;
}

// Size of the next message, or -1 if none is complete: a first frag of 2 needs three queued
// segments.
int ikcp_peeksize(const KcpControlBlock* kcp) {
  KCP_CHECK(kcp != nullptr, "ikcp_peeksize");
  if (kcp->recv_queue.empty()) return -1;
  const KcpSegment& first = kcp->recv_queue.front();
  if (first.frag == 0) return static_cast<int>(first.data.size());
  if (kcp->recv_queue.size() < static_cast<size_t>(first.frag) + 1) return -1;
  int size = 0;
  for (const KcpSegment& seg : kcp->recv_queue) {
    size += static_cast<int>(seg.data.size());
    if (seg.frag == 0) break;
  }
  return size;
}

// Takes one message, or one segment in stream mode. A negative len peeks with capacity -len and
// removes nothing; a null buffer skips the copy but still consumes. Returns -1 for an empty queue,
// -2 for an incomplete message and -3 for a buffer too small, leaving the data queued.
int ikcp_recv(KcpControlBlock* kcp, uint8_t* buffer, int len) {
  KCP_CHECK(kcp != nullptr, "ikcp_recv");
  bool peek = len < 0;
  if (kcp->recv_queue.empty()) return -1;
  if (peek) len = -len;
  int size = ikcp_peeksize(kcp);
  if (size < 0) return -2;
  if (size > len) return -3;
  // Must be read before the removal below, which changes the queue length.
  bool was_full = kcp->recv_queue_len() >= kcp->recv_window;

  int copied = 0;
  size_t taken = 0;
  for (const KcpSegment& seg : kcp->recv_queue) {
    if (buffer != nullptr && !seg.data.empty()) std::memcpy(buffer + copied, seg.data.data(), seg.data.size());
    copied += static_cast<int>(seg.data.size());
    ++taken;
    log_line(kcp, KCP_LOG_RECV, "recv sn=%lu", static_cast<unsigned long>(seg.sn));
    if (seg.frag == 0) break;
  }
  if (!peek) kcp->recv_queue.erase(kcp->recv_queue.begin(), kcp->recv_queue.begin() + taken);
  KCP_CHECK(copied == size, "ikcp_recv");

  deliver_in_order(kcp);
  // A full queue may have been advertised as window 0, so the peer is told about the space unless
  // buffered segments filled it again.
  if (was_full && kcp->recv_queue_len() < kcp->recv_window) kcp->probe_flags |= PROBE_TELL;
  return copied;
}

// Processes each segment packed in one datagram. Returns -1 for short input or a foreign conv, -2
// for a truncated payload, -3 for an unknown command. Segments ahead of a bad one have already
// taken effect, but an early return skips the skip counting and window growth at the end.
int ikcp_feed(KcpControlBlock* kcp, const uint8_t* data, long size) {
  if (data == nullptr || size < static_cast<long>(KCP_OVERHEAD)) return -1;
  log_line(kcp, KCP_LOG_INPUT, "[RI] %d bytes", static_cast<int>(size));
  uint32_t prev_una = kcp->snd_una;
  bool ack_seen = false;
  uint32_t max_ack = 0;
  uint32_t latest_ts = 0;

  while (size >= static_cast<long>(KCP_OVERHEAD)) {
    uint32_t conv = get32(data);
    if (conv != kcp->conv) return -1;
    uint8_t cmd = data[4];
    uint8_t frag = data[5];
    uint16_t window = static_cast<uint16_t>(data[6] | data[7] << 8);
    uint32_t ts = get32(data + 8);
    uint32_t sn = get32(data + 12);
    uint32_t una = get32(data + 16);
    uint32_t len = get32(data + 20);
    data += KCP_OVERHEAD;
    size -= KCP_OVERHEAD;
    // The sign test comes first because a length of 2^31 or more could turn negative where long
    // has 32 bits and pass the size comparison.
    if (static_cast<int32_t>(len) < 0 || size < static_cast<long>(len)) return -2;
    if (cmd < CMD_PUSH || cmd > CMD_WINDOW_SIZE) return -3;

    // Each segment carries the peer's window and una, whatever its command, so both are applied
    // before the switch.
    kcp->remote_window = window;
    acknowledge_below(kcp, una);

    switch (cmd) {
      case CMD_ACK: {
        // ts is our own send time echoed back. current dates from the last ikcp_tick, so samples
        // are as coarse as the ticks; a ts ahead of it gives no sample.
        int32_t rtt = diff(kcp->current, ts);
        if (rtt >= 0) update_rtt(kcp, rtt);
        acknowledge_one(kcp, sn);
        shrink_send_buffer(kcp);
        if (!ack_seen) {
          ack_seen = true;
          max_ack = sn;
          latest_ts = ts;
        } else if (diff(sn, max_ack) > 0 && diff(ts, latest_ts) > 0) {
          max_ack = sn;
          latest_ts = ts;
        }
        log_line(kcp, KCP_LOG_IN_ACK, "input ack: sn=%lu rtt=%ld rto=%ld", static_cast<unsigned long>(sn),
                 static_cast<long>(rtt), static_cast<long>(kcp->rto_now));
        break;
      }
      case CMD_PUSH:
        log_line(kcp, KCP_LOG_IN_DATA, "input psh: sn=%lu ts=%lu", static_cast<unsigned long>(sn),
                 static_cast<unsigned long>(ts));
        if (diff(sn, kcp->rcv_nxt + kcp->recv_window) < 0) {
          // Duplicates below rcv_nxt are acknowledged too: the earlier ACK may have been lost, and
          // the peer would keep resending. Data beyond the window gets no ACK, so it will be sent
          // again.
          kcp->ack_list.emplace_back(sn, ts);
          KCP_CHECK(!kcp->ack_list.empty(), "ikcp_ack_push");
          if (diff(sn, kcp->rcv_nxt) >= 0) {
            KcpSegment seg;
            seg.conv = conv;
            seg.cmd = cmd;
            seg.frag = frag;
            seg.window = window;
            seg.ts = ts;
            seg.sn = sn;
            seg.una = una;
            seg.data.assign(data, data + len);
            accept_segment(kcp, std::move(seg));
          }
        }
        break;
      case CMD_WINDOW_PROBE:
        // The answer leaves with the next ikcp_transmit.
        kcp->probe_flags |= PROBE_TELL;
        log_line(kcp, KCP_LOG_IN_PROBE, "input probe");
        break;
      case CMD_WINDOW_SIZE:
        log_line(kcp, KCP_LOG_IN_WINS, "input wins: %lu", static_cast<unsigned long>(window));
        break;
    }
    data += len;
    size -= static_cast<long>(len);
  }

  if (ack_seen) count_skips(kcp, max_ack, latest_ts);

  // The congestion window grows only when una moved, at most one step per datagram.
  if (diff(kcp->snd_una, prev_una) > 0 && kcp->cwnd < kcp->remote_window) {
    uint32_t mss = kcp->mss;
    if (kcp->cwnd < kcp->ssthresh) {
      ++kcp->cwnd;
      kcp->cwnd_bytes += mss;
    } else {
      // Avoids dividing by zero. Past ssthresh growth is slow: with an mss of 1176 and 11760
      // bytes, one step adds 117 + 73, and cwnd stays 10 until cwnd_bytes reaches 12936.
      kcp->cwnd_bytes = std::max(kcp->cwnd_bytes, mss);
      kcp->cwnd_bytes += mss * mss / kcp->cwnd_bytes + mss / 16;
      if ((kcp->cwnd + 1) * mss <= kcp->cwnd_bytes) kcp->cwnd = (kcp->cwnd_bytes + mss - 1) / mss;
    }
    if (kcp->cwnd > kcp->remote_window) {
      kcp->cwnd = kcp->remote_window;
      kcp->cwnd_bytes = kcp->remote_window * mss;
    }
  }
  return 0;
}

// Packs ACKs, window probes and data, in that order, into datagrams of at most mtu bytes. Does
// nothing before the first ikcp_tick, as there is no valid time to stamp.
void ikcp_transmit(KcpControlBlock* kcp) {
  if (kcp->started == 0) return;
  uint8_t* const buffer = kcp->transmit_buffer.data();
  uint8_t* ptr = buffer;
  // Sends what is collected when the next piece would not fit: with an mtu of 1200, 50 bare
  // headers fill a datagram and the 51st opens a new one.
  auto make_room = [&](uint32_t need) {
    if (static_cast<uint32_t>(ptr - buffer) + need > kcp->mtu) {
      output(kcp, buffer, static_cast<int>(ptr - buffer));
      ptr = buffer;
    }
  };

  KcpSegment control;
  control.conv = kcp->conv;
  control.cmd = CMD_ACK;
  control.window = unused_window(kcp);
  control.una = kcp->rcv_nxt;

  for (auto [sn, ts] : kcp->ack_list) {
    make_room(KCP_OVERHEAD);
    control.sn = sn;
    control.ts = ts;
    ptr = encode_header(ptr, control, 0);
  }
  kcp->ack_list.clear();

  // A closed window is reopened by a message that may get lost, so the peer is asked at growing
  // intervals; otherwise both sides could wait forever.
  if (kcp->remote_window == 0) {
    if (kcp->probe_wait == 0) {
      kcp->probe_wait = PROBE_INIT;
      kcp->probe_at = kcp->current + kcp->probe_wait;
    } else if (diff(kcp->current, kcp->probe_at) >= 0) {
      kcp->probe_wait = std::max(kcp->probe_wait, PROBE_INIT);
      kcp->probe_wait += kcp->probe_wait / 2;
      kcp->probe_wait = std::min(kcp->probe_wait, PROBE_LIMIT);
      kcp->probe_at = kcp->current + kcp->probe_wait;
      kcp->probe_flags |= PROBE_ASK;
    }
  } else {
    kcp->probe_at = 0;
    kcp->probe_wait = 0;
  }
  if (kcp->probe_flags & PROBE_ASK) {
    control.cmd = CMD_WINDOW_PROBE;
    make_room(KCP_OVERHEAD);
    ptr = encode_header(ptr, control, 0);
  }
  if (kcp->probe_flags & PROBE_TELL) {
    control.cmd = CMD_WINDOW_SIZE;
    make_room(KCP_OVERHEAD);
    ptr = encode_header(ptr, control, 0);
  }
  kcp->probe_flags = 0;

  uint32_t window = std::min(kcp->send_window, kcp->remote_window);
  if (kcp->no_congestion_control == 0) window = std::min(kcp->cwnd, window);

  // Gives numbers to queued segments while they fit the window: with snd_una 100 and a window of
  // 8, 100 to 107 may be outstanding.
  while (diff(kcp->snd_nxt, kcp->snd_una + window) < 0 && !kcp->send_queue.empty()) {
    KcpSegment seg = std::move(kcp->send_queue.front());
    kcp->send_queue.pop_front();
    seg.conv = kcp->conv;
    seg.cmd = CMD_PUSH;
    seg.window = control.window;
    seg.ts = kcp->current;
    seg.sn = kcp->snd_nxt++;
    seg.una = kcp->rcv_nxt;
    seg.resend_at = kcp->current;
    seg.rto = static_cast<uint32_t>(kcp->rto_now);
    seg.skip_count = 0;
    seg.send_count = 0;
    kcp->send_buffer.push_back(std::move(seg));
    ++kcp->send_buffer_len;
  }

  // When fast resend is off, the threshold is a count that skips will not reach in practice.
  const uint32_t resend = kcp->fast_resend > 0 ? static_cast<uint32_t>(kcp->fast_resend) : 0xffffffffu;
  const uint32_t rto_extra = kcp->nodelay == 0 ? static_cast<uint32_t>(kcp->rto_now >> 3) : 0;
  bool fast_resent = false;
  bool lost = false;

  for (KcpSegment& seg : kcp->send_buffer) {
    if (seg.acked) continue;
    bool send = false;
    if (seg.send_count == 0) {
      send = true;
      seg.rto = static_cast<uint32_t>(kcp->rto_now);
      seg.resend_at = kcp->current + seg.rto + rto_extra;
    } else if (diff(kcp->current, seg.resend_at) >= 0) {
      send = true;
      ++kcp->retransmissions;
      // Backs off by mode. Starting from 200 with rto_now 200, mode 0 gives 400 then 800, mode 1
      // gives 300 then 450, and others add 100 each time.
      if (kcp->nodelay == 0)
        seg.rto += std::max(seg.rto, static_cast<uint32_t>(kcp->rto_now));
      else if (kcp->nodelay == 1)
        seg.rto += seg.rto / 2;
      else
        seg.rto += static_cast<uint32_t>(kcp->rto_now) / 2;
      seg.resend_at = kcp->current + seg.rto;
      lost = true;
    } else if (seg.skip_count >= resend &&
               (static_cast<int>(seg.send_count) <= kcp->fast_resend_limit || kcp->fast_resend_limit <= 0)) {
      // A fast resend restarts the timer without raising rto, since later ACKs show the path still
      // works.
      send = true;
      seg.skip_count = 0;
      seg.resend_at = kcp->current + seg.rto;
      fast_resent = true;
    }
    if (!send) continue;
    ++seg.send_count;
    // Refreshed on each copy, so the echoed ts measures this copy and the peer gets the current
    // window and una.
    seg.ts = kcp->current;
    seg.window = control.window;
    seg.una = kcp->rcv_nxt;
    make_room(KCP_OVERHEAD + static_cast<uint32_t>(seg.data.size()));
    ptr = encode_header(ptr, seg, static_cast<uint32_t>(seg.data.size()));
    if (!seg.data.empty()) {
      std::memcpy(ptr, seg.data.data(), seg.data.size());
      ptr += seg.data.size();
    }
    // Just flags the link as dead; sending goes on, and the owner has to act on state.
    if (seg.send_count >= kcp->dead_link_limit) kcp->state = 0xffffffffu;
  }
  output(kcp, buffer, static_cast<int>(ptr - buffer));

  // These changes apply from the next pass, as window was computed above. With 20 in flight and a
  // threshold of 2, ssthresh becomes 10 and cwnd 12.
  if (fast_resent) {
    uint32_t in_flight = kcp->snd_nxt - kcp->snd_una;
    kcp->ssthresh = std::max(in_flight / 2, SSTHRESH_MIN);
    kcp->cwnd = kcp->ssthresh + resend;
    kcp->cwnd_bytes = kcp->cwnd * kcp->mss;
  }
  // Comes after the fast-resend case so that a timeout, the stronger sign of congestion, overrides
  // it.
  if (lost) {
    kcp->ssthresh = std::max(window / 2, SSTHRESH_MIN);
    kcp->cwnd = 1;
    kcp->cwnd_bytes = kcp->mss;
  }
  if (kcp->cwnd < 1) {
    kcp->cwnd = 1;
    kcp->cwnd_bytes = kcp->mss;
  }
}

// current is updated on each call, even when no flush is due, because ikcp_feed measures round
// trips against it.
void ikcp_tick(KcpControlBlock* kcp, uint32_t now) {
  kcp->current = now;
  if (kcp->started == 0) {
    kcp->started = 1;
    kcp->next_flush = now;
  }
  int32_t slap = diff(now, kcp->next_flush);
  if (slap >= CLOCK_JUMP || slap < -CLOCK_JUMP) {
    kcp->next_flush = now;
    slap = 0;
  }
  if (slap >= 0) {
    kcp->next_flush += kcp->interval;
    // Keeps the regular rhythm unless a whole interval was missed: with an interval of 20 and a
    // flush due at 1020, a call at 1050 schedules 1070 rather than 1040.
    if (diff(now, kcp->next_flush) >= 0) kcp->next_flush = now + kcp->interval;
    ikcp_transmit(kcp);
  }
}

// Returns an absolute time, at most one interval ahead: the sooner of the next flush and the
// nearest resend deadline. At 1000, with a flush at 1040, a resend at 1015 and an interval of 100,
// it is 1015.
uint32_t ikcp_next_tick(const KcpControlBlock* kcp, uint32_t now) {
  if (kcp->started == 0) return now;
  uint32_t next_flush = kcp->next_flush;
  int32_t slap = diff(now, next_flush);
  if (slap >= CLOCK_JUMP || slap < -CLOCK_JUMP) next_flush = now;
  if (diff(now, next_flush) >= 0) return now;
  uint32_t wait = static_cast<uint32_t>(diff(next_flush, now));
  for (const KcpSegment& seg : kcp->send_buffer) {
    if (seg.acked) continue;
    int32_t until = diff(seg.resend_at, now);
    if (until <= 0) return now;
    wait = std::min(wait, static_cast<uint32_t>(until));
  }
  return now + std::min(wait, kcp->interval);
}

int ikcp_set_mtu(KcpControlBlock* kcp, int mtu) {
  if (mtu < 50 || mtu < static_cast<int>(KCP_OVERHEAD)) return -1;
  try {
    // Allocated before anything changes, so a failure returns -2 with the old settings intact.
    // Segments already queued are not cut again to the new mss.
    std::vector<uint8_t> buffer((static_cast<size_t>(mtu) + KCP_OVERHEAD) * 3);
    kcp->transmit_buffer.swap(buffer);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  kcp->mtu = static_cast<uint32_t>(mtu);
  kcp->mss = kcp->mtu - KCP_OVERHEAD;
  return 0;
}

// A negative argument leaves its setting unchanged. The new min_rto affects rto_now at the next
// round-trip sample.
int ikcp_set_nodelay(KcpControlBlock* kcp, int nodelay, int interval, int resend, int no_cc) {
  if (nodelay >= 0) {
    kcp->nodelay = static_cast<uint32_t>(nodelay);
    kcp->min_rto = nodelay != 0 ? 30 : 100;
  }
  if (interval >= 0) kcp->interval = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
  if (resend >= 0) kcp->fast_resend = resend;
  if (no_cc >= 0) kcp->no_congestion_control = no_cc;
  return 0;
}

// Zero or negative values change nothing; a receive window of 8 is raised to 128.
int ikcp_set_window(KcpControlBlock* kcp, int send_window, int recv_window) {
  if (send_window > 0) kcp->send_window = static_cast<uint32_t>(send_window);
  if (recv_window > 0) kcp->recv_window = std::max(static_cast<uint32_t>(recv_window), MIN_RECV_WINDOW);
  return 0;
}

// Counts segments, not bytes. Those acknowledged singly are excluded even while they still occupy
// send_buffer.
int ikcp_pending_count(const KcpControlBlock* kcp) {
  return static_cast<int>(kcp->send_buffer_len + kcp->send_queue_len());
}

}  // namespace kcp_sys
