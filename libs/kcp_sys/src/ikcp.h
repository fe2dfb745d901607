// The KCP ARQ core: turns an unreliable datagram path into a reliable, ordered byte or message
// stream for one conversation. It owns no socket, thread or clock: the owner feeds received
// datagrams, queues data, drives time through ikcp_tick and receives every outgoing datagram
// through the output callback. Not thread-safe: the owner serialises all calls on one block.
//
// Wire format of a segment (24-byte header, little-endian, then `len` payload bytes):
//   conv:4 cmd:1 frag:1 window:2 ts:4 sn:4 una:4 len:4
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace kcp_sys {

inline constexpr uint32_t KCP_OVERHEAD = 24;
inline constexpr uint8_t CMD_PUSH = 81;
inline constexpr uint8_t CMD_ACK = 82;
inline constexpr uint8_t CMD_WINDOW_PROBE = 83;
inline constexpr uint8_t CMD_WINDOW_SIZE = 84;
inline constexpr uint32_t PROBE_ASK = 1;
inline constexpr uint32_t PROBE_TELL = 2;

struct KcpControlBlock;

// Called with one datagram; the return value is ignored by the core.
using KcpOutputFn = int (*)(const uint8_t* data, int len, KcpControlBlock* kcp, void* user);
using KcpLogFn = void (*)(const char* line, KcpControlBlock* kcp, void* user);

// Log classes of KcpControlBlock::log_mask.
inline constexpr int KCP_LOG_OUTPUT = 1;
inline constexpr int KCP_LOG_INPUT = 2;
inline constexpr int KCP_LOG_RECV = 8;
inline constexpr int KCP_LOG_IN_DATA = 16;
inline constexpr int KCP_LOG_IN_ACK = 32;
inline constexpr int KCP_LOG_IN_PROBE = 64;
inline constexpr int KCP_LOG_IN_WINS = 128;

struct KcpSegment {
  uint32_t conv = 0;
  uint8_t cmd = 0;
  uint8_t frag = 0;
  uint16_t window = 0;
  uint32_t ts = 0;
  uint32_t sn = 0;
  uint32_t una = 0;
  uint32_t resend_at = 0;
  uint32_t rto = 0;
  uint32_t skip_count = 0;
  uint32_t send_count = 0;
  bool acked = false;    // send buffer only: acknowledged, awaiting removal from the front
  bool present = false;  // receive buffer only: this slot holds a segment
  std::vector<uint8_t> data;
};

struct KcpControlBlock {
  uint32_t conv = 0;
  uint32_t mtu = 1400;
  uint32_t mss = 1400 - KCP_OVERHEAD;
  uint32_t state = 0;
  uint32_t snd_una = 0;
  uint32_t snd_nxt = 0;
  uint32_t rcv_nxt = 0;
  uint32_t ssthresh = 2;
  int32_t rttvar = 0;
  int32_t srtt = 0;
  int32_t rto_now = 200;
  int32_t min_rto = 100;
  uint32_t send_window = 32;
  uint32_t recv_window = 128;
  uint32_t remote_window = 128;
  uint32_t cwnd = 0;
  uint32_t probe_flags = 0;
  uint32_t current = 0;
  uint32_t interval = 100;
  uint32_t next_flush = 100;
  uint32_t retransmissions = 0;
  uint32_t recv_buffer_len = 0;
  uint32_t send_buffer_len = 0;
  uint32_t nodelay = 0;
  uint32_t started = 0;
  uint32_t probe_at = 0;
  uint32_t probe_wait = 0;
  uint32_t dead_link_limit = 20;
  uint32_t cwnd_bytes = 0;
  int fast_resend = 0;
  int fast_resend_limit = 5;
  int no_congestion_control = 0;
  int stream_mode = 0;
  int log_mask = 0;

  // Queues ordered by sequence number. The send buffer is indexed from snd_una: acknowledged
  // segments stay as marked slots until everything before them is acknowledged too. The
  // receive buffer is indexed from rcv_nxt with empty slots for segments not yet seen.
  std::deque<KcpSegment> send_queue;
  std::deque<KcpSegment> send_buffer;
  std::deque<KcpSegment> recv_buffer;
  std::deque<KcpSegment> recv_queue;
  std::vector<std::pair<uint32_t, uint32_t>> ack_list;  // (sn, ts) to acknowledge
  std::vector<uint8_t> transmit_buffer;

  void* user = nullptr;
  KcpOutputFn output = nullptr;
  KcpLogFn writelog = nullptr;

  uint32_t recv_queue_len() const { return static_cast<uint32_t>(recv_queue.size()); }
  uint32_t send_queue_len() const { return static_cast<uint32_t>(send_queue.size()); }
};

// Returns nullptr when memory is exhausted.
KcpControlBlock* ikcp_new(uint32_t conv, void* user);
void ikcp_release(KcpControlBlock* kcp);
void ikcp_set_output(KcpControlBlock* kcp, KcpOutputFn output);
// Bytes queued, -1 (negative length) or -2 (message needs 128 segments or more).
int ikcp_send(KcpControlBlock* kcp, const uint8_t* data, int len);
// Bytes delivered; a negative len peeks at most -len bytes without removing them.
// -1 nothing queued, -2 message incomplete, -3 buffer too small.
int ikcp_recv(KcpControlBlock* kcp, uint8_t* buffer, int len);
int ikcp_peeksize(const KcpControlBlock* kcp);
// 0, -1 (short datagram or foreign conv), -2 (bad length), -3 (unknown command).
int ikcp_feed(KcpControlBlock* kcp, const uint8_t* data, long size);
void ikcp_tick(KcpControlBlock* kcp, uint32_t now);
uint32_t ikcp_next_tick(const KcpControlBlock* kcp, uint32_t now);
void ikcp_transmit(KcpControlBlock* kcp);
int ikcp_set_mtu(KcpControlBlock* kcp, int mtu);
int ikcp_set_nodelay(KcpControlBlock* kcp, int nodelay, int interval, int resend, int no_cc);
int ikcp_set_window(KcpControlBlock* kcp, int send_window, int recv_window);
int ikcp_pending_count(const KcpControlBlock* kcp);

}  // namespace kcp_sys
