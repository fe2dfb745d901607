#include "src/client/video_decoder.h"

#include "libs/grabix/src/common/stage_trace.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/log.h"
#include "src/client/recordings_folder.h"
#include "src/client/session.h"

#include <algorithm>

namespace vantor::client {

namespace {

// The display's thread: takes messages until the channel closes.
void run_decoder_thread(std::shared_ptr<Session> session, int32_t display, bool camera,
                        std::shared_ptr<BlockingChannel<DecoderMessage>> channel,
                        std::shared_ptr<VideoThreadShared> shared) {
  std::optional<VideoDecodeHandler> handler;
  std::optional<grabix::Chroma> last_chroma;
  DecodeRateMeter rate;
  const std::string peer_id = session->read([](const SessionLoginState& s) { return s.peer_id; });

  auto start_recording = [&](VideoDecodeHandler& h) {
    grabix::RecorderSetup setup;
    setup.peer_id = peer_id;
    setup.directory = video_save_directory();
    setup.display_index = static_cast<size_t>(std::max(display, 0));
    setup.incoming = false;
    setup.camera = camera;
    setup.events = [session](grabix::RecordEvent e) {
      if (e.kind == grabix::RecordEvent::Kind::FileStarted) {
        session->sink().push_event("record_file", {{"path", e.path}});
      }
    };
    h.recorder = std::make_unique<grabix::Recorder>(std::move(setup));
    h.record = true;
  };

  // A codec whose decoder is missing or failed three times (or on the first frame) is left out
  // of what this side tells the peer it decodes, once per session; the peer then switches.
  auto drop_failing_codec = [&] {
    if (handler->valid() && handler->failures < 3) return;
    const bool marked = session->write([&](SessionLoginState& s) {
      const auto codec = handler->codec();
      if (std::find(s.unsupported_codecs.begin(), s.unsupported_codecs.end(), codec) != s.unsupported_codecs.end()) {
        return false;
      }
      s.unsupported_codecs.push_back(codec);
      std::string all;
      for (auto c : s.unsupported_codecs) all += std::string(all.empty() ? "" : ", ") + std::string(grabix::codec_name(c));
      client_log()->info("mark {} decoder as unsupported, valid:{}, fail_counter:{}, all unsupported:[{}]",
                         grabix::codec_name(codec), handler->valid(), handler->failures, all);
      return true;
    });
    if (marked) session->send_message(session->read([](const SessionLoginState& s) { return s.supported_decodings_message(); }));
  };

  auto decode = [&](const zqh::VideoFrame& frame) {
    const auto started = std::chrono::steady_clock::now();
    const auto codec = frame_codec(frame);
    if (!handler) {
      handler.emplace(codec, display);
      const bool record = session->read([](const SessionLoginState& s) { return s.record_requested && s.recording_permission; });
      if (record) start_recording(*handler);
    }
    // A message without encoded frames (none at all, or raw pixels these decoders do not read)
    // is no change of codec: new decoders would have lost the key frame the next frames follow.
    if (codec == grabix::VideoCodecKind::Unknown && handler->codec() != codec) {
      if (frame.union_case() != zqh::VideoFrame::UNION_NOT_SET) {
        client_log()->error("handle video frame error, unsupported video frame type!");
      }
      return;
    }
    if (handler->codec() != codec) handler->reset(codec);
    if (frame.union_case() == zqh::VideoFrame::UNION_NOT_SET) return;
    grabix::Chroma chroma = grabix::Chroma::I420;
    grabix::stage_trace::mark(grabix::stage_trace::Stage::DecodeStarted, frame);
    auto decoded = handler->decode(frame, chroma);
    grabix::stage_trace::mark(grabix::stage_trace::Stage::Decoded, frame);
    const bool picture = decoded && *decoded;
    if (picture) {
      handler->failures = 0;
    } else if (handler->failures < UINT32_MAX) {
      if (handler->failures <= 2 && handler->first_frame) {
        client_log()->error("decode first frame failed");
        handler->failures = 3;
      } else {
        ++handler->failures;
      }
      client_log()->error("Failed to handle video frame, fail counter: {}", handler->failures);
    }
    handler->first_frame = false;
    // A frame the decoder took is recorded also when it shows no picture of its own (a hidden
    // reference frame): the frames after it refer to it. A frame the decoder refused is not.
    if (handler->record && handler->recorder && decoded && handler->image().width > 0 && handler->image().height > 0) {
      (void)handler->recorder->write_video(frame, handler->image().width, handler->image().height);
    }
    if (!decoded) {
      client_log()->error("handle video frame error, {}", decoded.error().text);
      session->refresh_video(display);
      return;
    }
    if (!picture) return;
    if (last_chroma != chroma) {
      last_chroma = chroma;
      shared->chroma->store(chroma == grabix::Chroma::I444 ? 1 : 0);
    }
    // A sink that exchanged the pixels for others leaves rows the next picture must rewrite.
    grabix::RgbImage& image = handler->image();
    const uint8_t* lent = image.data.data();
    const size_t lent_size = image.data.size();
    session->sink().on_rgba(display, image);
    if (image.data.data() != lent || image.data.size() != lent_size) handler->pixels_exchanged();
    shared->decoded_count.fetch_add(1);
    shared->frame_count.fetch_add(1);
    const auto now = std::chrono::steady_clock::now();
    if (auto fps = rate.add(now - started, now)) shared->decode_fps.store(*fps);
  };

  auto process = [&](const zqh::VideoFrame& frame) {
    decode(frame);
    drop_failing_codec();
  };

  // New decoders start at a key frame. After a reset the peer may go on with the frames of its
  // running stream (a display description it sends again changes nothing on its side): those
  // would fail as the new decoders' first frame and cost the session its codec. They are
  // skipped, and the peer is asked once for the key frame to start from.
  bool key_frame_needed = false;
  bool key_frame_asked = false;

  while (auto message = channel->recv()) {
    if (std::holds_alternative<decoder_message::VideoQueued>(*message)) {
      auto frame = shared->pop();
      if (!frame || shared->refresh_pending.load()) continue;
      if (key_frame_needed && frame_codec(*frame) != grabix::VideoCodecKind::Unknown) {
        if (!key_frame_asked) {
          key_frame_asked = true;
          session->refresh_video(display);
        }
        continue;
      }
      process(*frame);
    } else if (auto* f = std::get_if<decoder_message::VideoFrame>(&*message)) {
      shared->key_frame_taken();
      shared->refresh_pending.store(false);
      key_frame_needed = false;
      if (f->frame) process(*f->frame);
    } else if (std::holds_alternative<decoder_message::VideoReset>(*message)) {
      if (handler) {
        handler->reset();
        key_frame_needed = true;
        key_frame_asked = false;
      }
    } else if (auto* r = std::get_if<decoder_message::RecordScreen>(&*message)) {
      if (!handler) continue;  // the first frame starts recording when it is on by then
      if (r->start && !handler->record) {
        start_recording(*handler);
        // The recording can only start at a key frame.
        session->refresh_video(display);
      } else if (!r->start) {
        handler->record = false;
        handler->recorder.reset();
      }
    }
  }
  client_log()->info("Video decoder loop exits");
}

}  // namespace

std::optional<int32_t> DecodeRateMeter::add(Clock::duration busy, Clock::time_point now) {
  if (!window_start_) window_start_ = now - busy;
  ++frames_;
  busy_ += busy;
  if (now - *window_start_ < std::chrono::seconds(1)) return std::nullopt;
  // At least a millisecond of work, so a window of trivial frames stays a finite rate.
  const double seconds = std::max(std::chrono::duration<double>(busy_).count(), 0.001);
  const double fps = std::min(static_cast<double>(frames_) / seconds, static_cast<double>(INT32_MAX));
  window_start_ = now;
  frames_ = 0;
  busy_ = {};
  return static_cast<int32_t>(fps + 0.5);
}

bool VideoThreadShared::push(zqh::VideoFrame frame) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= kVideoQueueCapacity) return false;
  queue_.push_back(std::move(frame));
  return true;
}

std::optional<zqh::VideoFrame> VideoThreadShared::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  zqh::VideoFrame frame = std::move(queue_.front());
  queue_.pop_front();
  return frame;
}

size_t VideoThreadShared::queue_len() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool VideoThreadShared::reserve_key_frame() {
  size_t n = key_frames_.load();
  do {
    if (n >= kKeyFramesInFlight) return false;
  } while (!key_frames_.compare_exchange_weak(n, n + 1));
  return true;
}

void VideoThreadShared::key_frame_taken() {
  size_t n = key_frames_.load();
  while (n > 0 && !key_frames_.compare_exchange_weak(n, n - 1)) {
  }
}

namespace {

// Rows of pictures handed to the texture renderer start on 64-byte boundaries; pictures lent to
// the UI's frame buffers are packed. Both consumers take the row length from the picture.
size_t picture_row_alignment() {
  return zqh_common::config::LocalConfig::get_option("use-texture-render") == "Y" ? 64 : 1;
}

}  // namespace

VideoDecodeHandler::VideoDecodeHandler(grabix::VideoCodecKind codec, int32_t display)
    : display_(display), decoder_(codec), image_{{}, 0, 0, grabix::RgbLayout::Bgra, picture_row_alignment()} {}

void VideoDecodeHandler::reset(std::optional<grabix::VideoCodecKind> codec) {
  // A change of the rendering option reaches the decoders through a reset.
  image_.align = picture_row_alignment();
  decoder_ = grabix::Decoder(codec.value_or(decoder_.format()));
  failures = 0;
  first_frame = true;
}

grabix::Result<bool> VideoDecodeHandler::decode(const zqh::VideoFrame& frame, grabix::Chroma& chroma) {
  // VP8's pictures differ from the one before in most rows even where nothing was drawn (900
  // to 1060 of 1080 rows for a changed 32-pixel square): they are converted whole, without the
  // cost of telling rows apart.
  if (decoder_.format() == grabix::VideoCodecKind::VP8) {
    converted_.forget();
    return grabix::decode_video_frame(decoder_, frame, image_, chroma);
  }
  return grabix::decode_video_frame(decoder_, frame, image_, chroma, &converted_);
}

DecoderThreadHandle::DecoderThreadHandle(std::shared_ptr<Session> session, int32_t display, bool camera,
                                         std::shared_ptr<std::atomic<int32_t>> chroma)
    : channel_(std::make_shared<BlockingChannel<DecoderMessage>>()), shared_(std::make_shared<VideoThreadShared>()) {
  shared_->chroma = std::move(chroma);
  thread_ = std::thread(run_decoder_thread, std::move(session), display, camera, channel_, shared_);
}

bool DecoderThreadHandle::send_key_frame(zqh::VideoFrame frame) {
  if (!shared_->reserve_key_frame()) return false;
  send(decoder_message::VideoFrame{std::make_unique<zqh::VideoFrame>(std::move(frame))});
  return true;
}

DecoderThreadHandle::~DecoderThreadHandle() {
  raise_refresh_flag();
  // Nobody shows this display any more: frames still on their way are not decoded (the thread
  // finishes only the one in hand), so the thread lets go of the session at once.
  channel_->close_and_discard();
  if (thread_.joinable()) thread_.join();
}

grabix::VideoCodecKind frame_codec(const zqh::VideoFrame& frame) { return grabix::codec_of(frame); }

bool has_key_frame(const zqh::VideoFrame& frame) {
  const zqh::EncodedVideoFrames* frames = nullptr;
  switch (frame.union_case()) {
    case zqh::VideoFrame::kVp8S: frames = &frame.vp8s(); break;
    case zqh::VideoFrame::kVp9S: frames = &frame.vp9s(); break;
    case zqh::VideoFrame::kAv1S: frames = &frame.av1s(); break;
    case zqh::VideoFrame::kH264S: frames = &frame.h264s(); break;
    case zqh::VideoFrame::kH265S: frames = &frame.h265s(); break;
    default: return false;
  }
  for (const auto& f : frames->frames()) {
    if (f.key()) return true;
  }
  return false;
}

}  // namespace vantor::client
