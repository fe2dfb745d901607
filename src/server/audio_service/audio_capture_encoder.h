#pragma once

// The "audio-encoder" thread: takes the hand-off's packets in order, fades in over every gap
// in their numbers, stops sending after a long run of digital silence, encodes each packet as
// one Opus frame and sends it to every active subscriber of the audio service. Losses of the
// hand-off are reported at most every 5 s and once more when the thread ends.

#include "libs/base/src/wire/media_rules.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"
#include "src/server/audio_service/audio_capture_queue.h"
#include "src/server/service.h"

#include <opus/opus.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace vantor::server::audio_service {

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// An encoder for the rate and channels with the restricted low-delay application.
zqh_common::Result<OpusEncoderPtr> new_opus_encoder(uint32_t rate, uint16_t channels);

// Fades the start of `packet` from `last` (one frame) over min(fade_frames, frames) frames.
void fade_in(std::span<const float> last, std::span<float> packet, uint16_t channels, uint32_t fade_frames);

// The hand-off's losses added up between reports.
class HandoffStats {
 public:
  explicit HandoffStats(zqh_common::Clock::TimePoint start) : last_report_(start) {}
  void add(const HandoffCounters& taken);
  // Logs the figures unless there is nothing to say or, without `force`, the last report is
  // less than 5 s old.
  void report(bool force);

 private:
  HandoffCounters total_;
  zqh_common::Clock::TimePoint last_report_;
};

class AudioCaptureEncoder {
 public:
  // Starts the thread and registers it as the queue's wake thread.
  static zqh_common::Result<std::unique_ptr<AudioCaptureEncoder>> start(std::shared_ptr<AudioCaptureQueue> queue,
                                                                        std::shared_ptr<GenericService> service,
                                                                        OpusEncoderPtr encoder, uint32_t rate,
                                                                        uint16_t channels);
  ~AudioCaptureEncoder() { stop(); }
  // Encodes and sends what is queued, then ends the thread and waits for it.
  void stop();

 private:
  AudioCaptureEncoder() = default;
  std::shared_ptr<AudioCaptureQueue> queue_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  // Why the thread ended early, when it did; read after the join.
  std::shared_ptr<std::string> failure_ = std::make_shared<std::string>();
  std::thread thread_;
};

}  // namespace vantor::server::audio_service
