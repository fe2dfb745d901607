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

class AudioDecoderThread {
 public:
  explicit AudioDecoderThread(std::shared_ptr<AudioDevices> devices = pulse_audio_devices());
  ~AudioDecoderThread();  // drops what is still queued and waits for the thread
  AudioDecoderThread(const AudioDecoderThread&) = delete;
  AudioDecoderThread& operator=(const AudioDecoderThread&) = delete;

  void send(DecoderMessage message) { channel_->send(std::move(message)); }
  // Samples taken by the output stream so far (0 while nothing plays).
  uint64_t samples_played() const;

  struct Handler;

 private:
  std::shared_ptr<BlockingChannel<DecoderMessage>> channel_;
  struct Current {
    std::mutex mutex;
    std::shared_ptr<PlaybackShared> shared;  // of the stream that plays now
  };
  std::shared_ptr<Current> current_;
  std::thread thread_;
};

}  // namespace vantor::client
