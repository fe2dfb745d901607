// What the fuzz targets that play a peer share: their input cut into frames, logging switched
// off, and the base of an in-process peer stream whose other end is the target itself.
#pragma once

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::fuzz {

inline constexpr size_t kMaxFrames = 64;

// The input as at most kMaxFrames frames, each a 2-byte little-endian length and that many
// bytes (the last one takes what is left when the input is shorter).
inline std::vector<zqh_common::Bytes> split_frames(const uint8_t* data, size_t size) {
  std::vector<zqh_common::Bytes> frames;
  while (size > 0 && frames.size() < kMaxFrames) {
    size_t length = data[0];
    if (size > 1) length |= size_t{data[1]} << 8;
    const size_t header = size > 1 ? 2 : 1;
    length = std::min(length, size - header);
    frames.emplace_back(data + header, data + header + length);
    data += header + length;
    size -= header + length;
  }
  return frames;
}

inline void quiet_logs() {
  zqh_common::log::Filter quiet;
  quiet.default_level = spdlog::level::off;
  zqh_common::log::set_filter(quiet);
}

// A stream with no wire under it: no key exchange, and frames never larger than the input.
// The target's side of the conversation is what derived classes add.
class InProcessStream : public zqh_common::Stream {
 public:
  explicit InProcessStream(zqh_common::Executor ex) : ex_(std::move(ex)) {}

  zqh_common::Executor get_executor() override { return ex_; }
  zqh_common::Result<void> set_key(zqh_common::SecretKey, bool, const zqh_common::KeyExchangeTranscript&) override {
    return zqh_common::Error::other("no key exchange in process");
  }
  void set_max_frame_size(uint64_t) override {}
  void set_send_timeout(uint64_t) override {}

 protected:
  zqh_common::Executor ex_;
};

}  // namespace vantor::fuzz
