// What the fuzz targets that play a peer share: their input cut into frames, logging switched
// off, and the bases of an in-process peer stream whose other end is the target itself.
#pragma once

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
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

// An in-process stream that hands out `frames` one by one, each after a turn of the executor
// (what else is ready runs first, as it would while a peer pauses), then reads as ended; a close
// ends it at once. `delivered` sees each frame as it goes.
class ScriptedFramesStream : public InProcessStream {
 public:
  ScriptedFramesStream(zqh_common::Executor ex, std::vector<zqh_common::Bytes> frames)
      : InProcessStream(std::move(ex)), inbound_(frames.begin(), frames.end()) {}

  zqh_common::Task<zqh_common::NextFrame> next() override {
    co_await boost::asio::post(ex_, boost::asio::use_awaitable);
    if (inbound_.empty() || closed_) co_return std::optional<zqh_common::Bytes>{};
    auto frame = std::move(inbound_.front());
    inbound_.pop_front();
    delivered(frame);
    co_return std::optional<zqh_common::Bytes>(std::move(frame));
  }
  void close() override { closed_ = true; }

 protected:
  virtual void delivered(const zqh_common::Bytes&) {}

 private:
  std::deque<zqh_common::Bytes> inbound_;
  bool closed_ = false;
};

}  // namespace vantor::fuzz
