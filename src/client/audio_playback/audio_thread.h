#pragma once

// The session's audio decoder thread: takes the peer's AudioFormat and AudioFrame messages,
// decodes Opus, converts to the output rate and queues the samples for playback.

#include "src/client/audio_playback/playback.h"
#include "src/client/blocking_channel.h"
#include "src/client/video_decoder.h"

#include <memory>
#include <mutex>
#include <thread>

namespace vantor::client {

// The output rate the stream is opened at; the sound server converts further when needed.
inline constexpr uint32_t kDeviceSampleRate = 48'000;

class AudioDecoderThread {
 public:
  AudioDecoderThread();
  ~AudioDecoderThread();  // closes the channel and waits for the thread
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
    std::shared_ptr<PlaybackStats> stats;  // of the stream that plays now
  };
  std::shared_ptr<Current> current_;
  std::thread thread_;
};

}  // namespace vantor::client
