#pragma once

// Frames on a byte stream: a 1 to 4 byte little-endian header whose low 2 bits hold the
// header length minus one and whose upper bits hold the payload length, then the payload.
// In raw mode there is no header: whatever bytes arrived form one frame.

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace zqh_common {

// The largest payload a header can announce (30 bits).
inline constexpr size_t kMaxFramePayload = 0x3FFF'FFFF;
// Spare room reserved at a time for an announced payload, so a forged length cannot force one
// huge allocation.
inline constexpr size_t kFrameReserveStep = 256 * 1024;

class FrameCodec {
 public:
  // Splits the next complete frame off the front of `buf`: a frame, nothing (more bytes
  // needed) or "Too big packet" (invalid data) when the header announces more than
  // max_frame_length.
  Result<std::optional<Bytes>> decode(BytesMut& buf);
  // Like decode, but leaves the complete payload at the front of `buf` and returns its length,
  // so the caller can take it without a copy (and must `advance` past it before the next call).
  Result<std::optional<size_t>> decode_length(BytesMut& buf);

  // The payload bytes `buf` still lacks for the frame whose header was read, when one was.
  std::optional<size_t> missing(const BytesMut& buf) const {
    if (!awaiting_payload_ || *awaiting_payload_ <= buf.size()) return std::nullopt;
    return *awaiting_payload_ - buf.size();
  }

  // Appends one frame carrying `payload` to `out`; "Overflow" (invalid input, nothing
  // appended) when the payload cannot be announced by a header.
  Result<void> encode(std::span<const uint8_t> payload, Bytes& out) const;

  // Header only: appends the header for a payload of `len` bytes (nothing in raw mode).
  Result<void> encode_header(size_t len, Bytes& out) const;

  void set_max_frame_length(size_t max) { max_frame_length_ = max; }
  size_t max_frame_length() const { return max_frame_length_; }
  void set_raw() { raw_ = true; }
  bool raw() const { return raw_; }

 private:
  std::optional<size_t> awaiting_payload_;
  size_t max_frame_length_ = std::numeric_limits<size_t>::max();
  bool raw_ = false;
};

// The header bytes for a payload of `len` bytes (shortest form), or "Overflow".
Result<void> append_frame_header(size_t len, Bytes& out);

}  // namespace zqh_common
