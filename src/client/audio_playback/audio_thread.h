#pragma once

// An audio decoder thread: takes the peer's AudioFormat and AudioFrame messages, decodes Opus,
// converts to the output device's rate and channel count and queues the samples for playback.
// The controlling side runs one per session, the controlled side one per voice call. Failures
// are logged and the message dropped; the thread ends only when its owner drops it.

#include "src/client/audio_playback/playback.h"
#include "src/client/blocking_channel.h"
#include "src/client/video_decoder.h"

#include <memory>
#include <mutex>
#include <thread>

namespace vantor::client {

// What may wait for the thread: seconds of audio, so that only a thread held by the sound server
// falls that far behind. A frame past it is dropped; a format drops what waits before it.
inline constexpr size_t kAudioBacklog = 512;

class AudioDecoderThread {
 public:
  explicit AudioDecoderThread(std::shared_ptr<AudioDevices> devices = pulse_audio_devices());
  ~AudioDecoderThread();  // drops what is still queued and waits for the thread
  AudioDecoderThread(const AudioDecoderThread&) = delete;
  AudioDecoderThread& operator=(const AudioDecoderThread&) = delete;

  // Called by one sender at a time (the session loop, or the voice call's owner).
  void send(DecoderMessage message);
  // Samples taken by the output stream so far (0 while nothing plays).
  uint64_t samples_played() const;

  struct Handler;

 private:
  std::shared_ptr<BlockingChannel<DecoderMessage>> channel_;
  zqh_common::RateLimiter backlog_reports_{std::chrono::seconds(5)};  // frames dropped past the backlog
  struct Current {
    std::mutex mutex;
    std::shared_ptr<PlaybackShared> shared;  // of the stream that plays now
  };
  std::shared_ptr<Current> current_;
  std::thread thread_;
};

}  // namespace vantor::client
