#include "libs/base/src/wire/media_rules.h"

#include <algorithm>

namespace base::media {

zqh::AudioFormat audio_format_for_device(std::uint32_t device_channels,
                                         std::uint32_t device_sample_rate) {
  zqh::AudioFormat format;
  format.set_channels(device_channels < 2 ? 1 : 2);
  std::uint32_t rate = 48000;
  if (device_sample_rate < 12000) {
    rate = 8000;
  } else if (device_sample_rate < 16000) {
    rate = 12000;
  } else if (device_sample_rate < 24000) {
    rate = 16000;
  } else if (device_sample_rate < 48000) {
    rate = 24000;
  }
  format.set_sample_rate(rate);
  return format;
}

bool SilenceGate::pass(std::span<const float> chunk) {
  first_drop_ = false;
  const bool silent = std::all_of(chunk.begin(), chunk.end(), [](float s) { return s == 0.0f; });
  if (!silent) {
    silent_ = 0;
    return true;
  }
  if (silent_ <= kMaxSilentChunks) {
    ++silent_;
    return true;
  }
  first_drop_ = silent_ == kMaxSilentChunks + 1;
  silent_ = kMaxSilentChunks + 2;
  return false;
}

std::int64_t epoch_millis(std::chrono::system_clock::time_point now) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

zqh::Message make_voice_call_request(bool is_connect, std::chrono::system_clock::time_point now) {
  zqh::Message message;
  auto* request = message.mutable_voice_call_request();
  request->set_req_timestamp(epoch_millis(now));
  request->set_is_connect(is_connect);
  return message;
}

zqh::Message make_voice_call_response(std::int64_t req_timestamp, bool accepted,
                                      std::chrono::system_clock::time_point now) {
  zqh::Message message;
  auto* response = message.mutable_voice_call_response();
  response->set_accepted(accepted);
  response->set_req_timestamp(req_timestamp);
  response->set_ack_timestamp(epoch_millis(now));
  return message;
}

}  // namespace base::media
