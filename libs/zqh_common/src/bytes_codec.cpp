#include "libs/zqh_common/src/bytes_codec.h"

#include <algorithm>

namespace zqh_common {

Result<void> append_frame_header(size_t len, Bytes& out) {
  uint32_t header;
  size_t header_len;
  if (len <= 0x3F) {
    header = static_cast<uint32_t>(len << 2);
    header_len = 1;
  } else if (len <= 0x3FFF) {
    header = static_cast<uint32_t>((len << 2) | 1);
    header_len = 2;
  } else if (len <= 0x3F'FFFF) {
    header = static_cast<uint32_t>((len << 2) | 2);
    header_len = 3;
  } else if (len <= kMaxFramePayload) {
    header = static_cast<uint32_t>((len << 2) | 3);
    header_len = 4;
  } else {
    return Error::invalid_input("Overflow");
  }
  for (size_t i = 0; i < header_len; ++i) out.push_back(static_cast<uint8_t>(header >> (8 * i)));
  return {};
}

Result<std::optional<size_t>> FrameCodec::decode_length(BytesMut& buf) {
  if (raw_) {
    if (buf.empty()) return std::optional<size_t>{};
    return std::optional<size_t>{buf.size()};
  }
  if (!awaiting_payload_) {
    if (buf.empty()) return std::optional<size_t>{};
    size_t header_len = (buf[0] & 3u) + 1;
    if (buf.size() < header_len) return std::optional<size_t>{};
    uint32_t header = 0;
    for (size_t i = 0; i < header_len; ++i) header |= static_cast<uint32_t>(buf[i]) << (8 * i);
    size_t len = header >> 2;
    if (len > max_frame_length_) return Error::invalid_data("Too big packet");
    buf.advance(header_len);
    size_t missing = len > buf.size() ? len - buf.size() : 0;
    buf.reserve(std::min(missing, kFrameReserveStep));
    awaiting_payload_ = len;
  }
  if (buf.size() < *awaiting_payload_) return std::optional<size_t>{};
  size_t len = *awaiting_payload_;
  awaiting_payload_.reset();
  return std::optional<size_t>{len};
}

Result<std::optional<Bytes>> FrameCodec::decode(BytesMut& buf) {
  auto len = decode_length(buf);
  if (!len) return len.error();
  if (!*len) return std::optional<Bytes>{};
  return std::optional<Bytes>{buf.split_to(**len)};
}

Result<void> FrameCodec::encode_header(size_t len, Bytes& out) const {
  if (raw_) return {};
  return append_frame_header(len, out);
}

Result<void> FrameCodec::encode(std::span<const uint8_t> payload, Bytes& out) const {
  auto header = encode_header(payload.size(), out);
  if (!header) return header;
  out.reserve(out.size() + payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return {};
}

}  // namespace zqh_common
