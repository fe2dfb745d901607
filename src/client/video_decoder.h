#pragma once

// Decoding of remote displays on the controlling side: one thread per display, fed by the
// session loop through a bounded frame queue and a message channel, handing each picture to
// the session's sink. Key frames skip the queue so that a full queue never drops one; they have
// a bound of their own, so a peer cannot pile up key frames faster than they decode.

#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/record.h"
#include "proto/message.pb.h"
#include "src/client/blocking_channel.h"
#include "src/client/io_loop/status_tick.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace vantor::client {

class Session;

namespace decoder_message {
struct VideoQueued {};
struct VideoFrame {
  std::unique_ptr<zqh::VideoFrame> frame;
};
struct AudioFrame {
  zqh::AudioFrame frame;
};
struct AudioFormat {
  zqh::AudioFormat format;
};
struct VideoReset {};
struct RecordScreen {
  bool start = false;
};
}  // namespace decoder_message
using DecoderMessage = std::variant<decoder_message::VideoQueued, decoder_message::VideoFrame,
                                    decoder_message::AudioFrame, decoder_message::AudioFormat,
                                    decoder_message::VideoReset, decoder_message::RecordScreen>;

inline constexpr size_t kVideoQueueCapacity = 120;
// Key frames sent to a display's thread and not yet taken by it.
inline constexpr size_t kKeyFramesInFlight = 120;
// Displays of one session that get a decoder thread: the peer's list of displays says how many
// it has, and nothing bounds that list but the frame size.
inline constexpr size_t kMaxDecodedDisplays = 64;

// How fast a display's decoder thread can finish frames: frames per second of the time it spent
// decoding and delivering them, over windows of at least one second. A screen that changes
// rarely still reports what its decoder could do, so frame-rate control, which keeps the peer
// below this rate, never reads a quiet screen as a slow decoder.
class DecodeRateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // Notes one finished frame that kept the thread busy for `busy`; the new rate when a window
  // closed at `now`.
  std::optional<int32_t> add(Clock::duration busy, Clock::time_point now);

 private:
  std::optional<Clock::time_point> window_start_;
  uint64_t frames_ = 0;
  Clock::duration busy_{};
};

// What a display's decoder thread shares with the session loop.
struct VideoThreadShared {
  // False when the queue is full (the frame is dropped).
  bool push(zqh::VideoFrame frame);
  std::optional<zqh::VideoFrame> pop();
  size_t queue_len();

  // Key frames on their way through the channel: the loop reserves a place before it sends one
  // (false when kKeyFramesInFlight are already there), the thread gives it back on receipt.
  bool reserve_key_frame();
  void key_frame_taken();

  // Raised with every refresh asked of the peer and when the handle is dropped: frames taken
  // from the queue are dropped undecoded until a key frame arrives, which lowers it.
  std::atomic<bool> refresh_pending{false};
  std::atomic<uint64_t> decoded_count{0};
  std::atomic<int32_t> decode_fps{-1};  // what the decoder can finish per second (DecodeRateMeter); -1: not measured yet
  std::atomic<uint64_t> frame_count{0};  // frames decoded since the loop's last status tick
  std::shared_ptr<std::atomic<int32_t>> chroma;  // per session: -1 none, 0 I420, 1 I444

 private:
  std::mutex mutex_;
  std::deque<zqh::VideoFrame> queue_;
  std::atomic<size_t> key_frames_{0};
};

// A display's decoders, its picture buffer and its recording.
class VideoDecodeHandler {
 public:
  VideoDecodeHandler(grabix::VideoCodecKind codec, int32_t display);
  // New decoders for `codec` (the current one when nothing is given).
  void reset(std::optional<grabix::VideoCodecKind> codec = std::nullopt);

  grabix::VideoCodecKind codec() const { return decoder_.format(); }
  // False when no decoder for the codec could be made.
  bool valid() const { return decoder_.valid(); }
  // True when a picture was produced; it is then in image().
  grabix::Result<bool> decode(const zqh::VideoFrame& frame, grabix::Chroma& chroma);
  const grabix::RgbImage& image() const { return image_; }
  grabix::RgbImage& image() { return image_; }
  // The sink exchanged image().data for other pixels: the next picture is converted whole.
  void pixels_exchanged() { converted_.forget(); }

  uint32_t failures = 0;
  bool first_frame = true;
  bool record = false;
  std::unique_ptr<grabix::Recorder> recorder;

 private:
  int32_t display_;
  grabix::Decoder decoder_;
  grabix::RgbImage image_;
  // The picture stays in image_ between frames (a sink reads it or exchanges it), so a new one
  // rewrites only the rows that changed.
  grabix::ConvertedRows converted_;
};

// The session loop's end of a display's decoder thread; dropping it ends the thread once the
// frame in hand is done, throwing away what is still queued.
class DecoderThreadHandle {
 public:
  // `camera`: the session views the peer's cameras (recordings are named after the camera).
  DecoderThreadHandle(std::shared_ptr<Session> session, int32_t display, bool camera,
                      std::shared_ptr<std::atomic<int32_t>> chroma);
  ~DecoderThreadHandle();
  DecoderThreadHandle(const DecoderThreadHandle&) = delete;
  DecoderThreadHandle& operator=(const DecoderThreadHandle&) = delete;

  void send(DecoderMessage message) { channel_->send(std::move(message)); }
  // Hands a key frame to the thread ahead of the queue; false (the frame is dropped) when the
  // thread has not taken the key frames already sent.
  bool send_key_frame(zqh::VideoFrame frame);
  VideoThreadShared& shared() { return *shared_; }
  void raise_refresh_flag() { shared_->refresh_pending.store(true); }

  // Kept by the loop's frame-rate control.
  DisplayRateState rate;

 private:
  std::shared_ptr<BlockingChannel<DecoderMessage>> channel_;
  std::shared_ptr<VideoThreadShared> shared_;
  std::thread thread_;
};

// The codec of a received video message.
grabix::VideoCodecKind frame_codec(const zqh::VideoFrame& frame);
// Whether a video message holds a key frame.
bool has_key_frame(const zqh::VideoFrame& frame);

}  // namespace vantor::client
