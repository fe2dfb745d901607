#pragma once
// Audio format choice, the silence gate of the audio sender, and the voice-call messages.

#include "proto/message.pb.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace base::media {

// The encoded stream's format for a capture device: 1 or 2 channels, and the device's rate
// snapped down to 8000, 12000, 16000, 24000 or 48000.
zqh::AudioFormat audio_format_for_device(std::uint32_t device_channels,
                                         std::uint32_t device_sample_rate);

// Drops long silence: the first 801 all-zero chunks in a row are sent, later ones are not,
// until a chunk with sound restarts the count.
class SilenceGate {
 public:
  static constexpr std::uint32_t kMaxSilentChunks = 800;
  // Whether to send this chunk.
  bool pass(std::span<const float> chunk);
  // Whether the last chunk was the first one dropped (for a single log line).
  bool dropping_started() const { return first_drop_; }

 private:
  std::uint32_t silent_ = 0;  // consecutive silent chunks, stops one past the limit
  bool first_drop_ = false;
};

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t epoch_millis(std::chrono::system_clock::time_point now);

// A Message carrying a voice-call request stamped with `now`.
zqh::Message make_voice_call_request(bool is_connect,
                                     std::chrono::system_clock::time_point now =
                                         std::chrono::system_clock::now());
// A Message answering the request stamped `req_timestamp`.
zqh::Message make_voice_call_response(std::int64_t req_timestamp, bool accepted,
                                      std::chrono::system_clock::time_point now =
                                          std::chrono::system_clock::now());

}  // namespace base::media
