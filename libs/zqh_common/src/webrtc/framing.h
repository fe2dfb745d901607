#pragma once

// Whole messages over a data channel of limited message size. Each message travels as
// fragments: one header byte (1: more follows, the payload must not be empty; 0: last) and
// at most 60,000 payload bytes. An empty message is the single byte 0. There is no length
// prefix: the channel is ordered, reliable and keeps message boundaries.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <span>

namespace zqh_common::webrtc {

inline constexpr uint8_t kFragEnd = 0;
inline constexpr uint8_t kFragMore = 1;
inline constexpr size_t kFragmentPayload = 60'000;
inline constexpr uint64_t kMaxMessage = 0x3FFFFFFF;

// One data channel, message by message. `read` gives the next channel message; an empty
// one means the channel ended. Driven by one reader and one writer task at a time.
class RawChannel {
 public:
  virtual ~RawChannel() = default;
  virtual Task<Result<Bytes>> read() = 0;
  virtual Task<Result<void>> write(std::span<const uint8_t> message) = 0;
};

struct SendOutcome {
  Result<void> result;
  // A fragment of the message reached the channel before the failure: the peer's reassembly
  // is now out of step, so the caller must close the peer.
  bool partly_written = false;
};

// Writes the fragments of `message`. Over kMaxMessage: "Overflow", nothing written. `wrote`,
// when given, is set once a fragment reached the channel, also for a send that is cancelled.
Task<SendOutcome> send_fragments(RawChannel& channel, std::span<const uint8_t> message, bool* wrote = nullptr);

// Joins fragments into messages. The partial message survives a cancelled `read`, and so does
// a message completed as the read was cancelled: the next `read` returns it.
class FrameAssembler {
 public:
  // One message, or nothing when the channel ended. Every error (and the end) means the
  // caller closes the peer; the partial message is dropped. `received` counts every byte
  // read, headers included.
  Task<Result<std::optional<Bytes>>> read(RawChannel& channel, uint64_t max_message, std::atomic<uint64_t>& received);

 private:
  Bytes partial_;
  std::optional<Bytes> completed_;
};

}  // namespace zqh_common::webrtc
