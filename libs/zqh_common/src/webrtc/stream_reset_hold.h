#pragma once

// Keeps a peer's stream reset behind the messages it sent before it. The stack's SCTP
// decoder queues each stream's incoming messages for a task of its own to hand on, and drops
// that queue the moment it processes the peer's reset of the stream, although the SCTP layer
// orders the reset after every message sent before it. So the SCTP packet that carries such a
// reset (a RE-CONFIG chunk with an outgoing reset request) is held back until the decoder has
// handed on every complete message of the reset streams up to the request's last TSN, or
// until a time bound passes, so that a count that never completes cannot stall the close. The
// other chunks of a held packet go on at once, in a packet of their own.
//
// Packets are SCTP packets as the DTLS layer hands them to the decoder. `incoming` runs on the
// decoder's streaming thread, `handed_on` on its stream tasks, the rest anywhere: every call
// takes one short lock. Nothing here sends anything: what is held goes on through the caller.

#include "libs/zqh_common/src/bytes.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace zqh_common::webrtc {

class StreamResetHold {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StreamResetHold(Clock::duration bound) : bound_(bound) {}

  // What becomes of an incoming packet: nothing held, it goes on as it is; held, `instead`
  // goes on in its place (nothing, when the packet was the reset alone).
  struct Verdict {
    bool held = false;
    std::optional<Bytes> instead;
  };
  Verdict incoming(std::span<const uint8_t> packet, Clock::time_point now);
  // The decoder handed on one message of `stream`.
  void handed_on(uint16_t stream);
  // The held packets that may go on now, oldest first; a held packet waits for those before it.
  std::vector<Bytes> take_ready(Clock::time_point now);
  // When the oldest held packet runs out of time; nothing while none is held.
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Request {
    uint32_t last_tsn;
    std::vector<uint16_t> streams;  // empty: every stream
  };
  struct Held {
    Bytes packet;
    std::vector<Request> requests;
    Clock::time_point deadline;
  };
  struct Chunk {
    uint16_t stream;
    bool ends_message;
  };
  void track_data(uint32_t tsn, uint16_t stream, bool ends_message);
  void forward_to(uint32_t tsn);
  void advance();
  bool ready(const Held& held) const;

  const Clock::duration bound_;
  mutable std::mutex mu_;
  // Every TSN up to `cumulative_` has been seen, once `base_known_`; those above it wait in
  // `ahead_` for the gap before them to close.
  bool base_known_ = false;
  uint32_t cumulative_ = 0;
  std::unordered_map<uint32_t, Chunk> ahead_;
  // Per stream: messages complete up to `cumulative_`, and messages the decoder handed on.
  std::unordered_map<uint16_t, uint64_t> complete_;
  std::unordered_map<uint16_t, uint64_t> handed_;
  std::deque<Held> held_;
};

// The CRC32c checksum of an SCTP packet, computed with its checksum field as zero, in the
// byte order the packet carries it.
uint32_t sctp_checksum(std::span<const uint8_t> packet);

}  // namespace zqh_common::webrtc
