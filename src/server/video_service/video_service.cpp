#include "src/server/video_service/video_service.h"

#include <libyuv/convert_from_argb.h>
#include <malloc.h>
#include "libs/zqh_common/src/lib/log.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "libs/grabix/src/common/stage_trace.h"
#include "libs/zqh_common/src/async/clock.h"
#include "src/server/video_qos/video_qos.h"
#include "src/server/video_service/frame_ack.h"
#include "src/server/video_service/screenshot.h"
#include "src/server/video_service/static_refresh.h"

namespace vantor::server::video_service {
namespace {

namespace stage_trace = grabix::stage_trace;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kTarget = "vantor::server::video_service";
constexpr auto kAckBudget = 3000ms;
constexpr auto kAckSlice = 300ms;
constexpr auto kDisplayCheckInterval = 1000ms;
constexpr uint32_t kMaxRepeats = 10;
constexpr uint32_t kRecordingKeyframeInterval = 240;
constexpr float kDefaultRatio = 0.67f;

ActionResult switch_run() { return action_error(std::string(kSwitch)); }

// A ratio outside 0.1 … 40 is replaced by the default, also in quality control.
float checked_ratio(VideoQoS& qos) {
  if (qos.ratio < 0.1f || qos.ratio > 40.0f) qos.ratio = kDefaultRatio;
  return qos.ratio;
}

bool has_encoded_content(const zqh::VideoFrame& frame) {
  switch (frame.union_case()) {
    case zqh::VideoFrame::kVp8S: return frame.vp8s().frames_size() > 0;
    case zqh::VideoFrame::kVp9S: return frame.vp9s().frames_size() > 0;
    case zqh::VideoFrame::kAv1S: return frame.av1s().frames_size() > 0;
    case zqh::VideoFrame::kH264S: return frame.h264s().frames_size() > 0;
    case zqh::VideoFrame::kH265S: return frame.h265s().frames_size() > 0;
    default: return false;
  }
}

SharedMessage share(zqh::Message message) {
  return std::make_shared<const zqh::Message>(std::move(message));
}

// The captured BGRA picture as packed, opaque RGBA rows.
MediaResult<RgbaPicture> to_rgba(const CapturedFrame& frame) {
  if (frame.stride == 0) return zqh_common::Error::other("Invalid pixel buf stride.");
  const size_t row = static_cast<size_t>(frame.width) * 4;
  if (frame.stride < row || frame.data.size() < frame.stride * frame.height) {
    return zqh_common::Error::other(
        fmt::format("wrong src len, {} < {} * {}", frame.data.size(), frame.stride, frame.height));
  }
  RgbaPicture picture;
  picture.width = static_cast<int32_t>(frame.width);
  picture.height = static_cast<int32_t>(frame.height);
  picture.pixels.resize(row * frame.height);
  const int rc = libyuv::ARGBToABGR(frame.data.data(), static_cast<int>(frame.stride),
                                    picture.pixels.data(), static_cast<int>(row),
                                    static_cast<int>(frame.width), static_cast<int>(frame.height));
  if (rc != 0) return zqh_common::Error::other(fmt::format("errcode={} {}:{}", rc, __FILE__, __LINE__));
  // A screen is opaque; the capture's fourth byte is no alpha (X leaves it 0).
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 0xff;
  return picture;
}

size_t physical_cores() {
  // Distinct (physical id, core id) pairs; the logical count where the file says nothing.
  std::set<std::pair<std::string, std::string>> cores;
  std::FILE* f = std::fopen("/proc/cpuinfo", "re");
  if (f) {
    char line[256];
    std::string physical;
    while (std::fgets(line, sizeof line, f)) {
      std::string_view l(line);
      auto value = [&] {
        auto colon = l.find(':');
        std::string v(l.substr(colon == std::string_view::npos ? l.size() : colon + 1));
        v.erase(0, v.find_first_not_of(' '));
        if (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
      };
      if (l.starts_with("physical id")) physical = value();
      if (l.starts_with("core id")) cores.emplace(physical, value());
    }
    std::fclose(f);
  }
  return cores.empty() ? std::thread::hardware_concurrency() : cores.size();
}

// What a pass learned from sending one encoded frame.
struct SendOutcome {
  std::set<ConnId> conns;
  bool no_output = false;
};

class VideoRun {
 public:
  VideoRun(GenericService::Ptr service, size_t index, MediaBackend& media)
      : service_(std::move(service)), name_(service_->name()), index_(index), media_(media) {
    sent_.display = index;
  }

  ~VideoRun() {
    ZLOG_INFO(kTarget, "stop video service: {}", name_);
    with_video_qos([&](VideoQoS& qos) { qos.remove_display(name_); });
    clear_sent_frame_conns(index_);
  }

  ActionResult start();
  ActionResult loop();

 private:
  ActionResult set_up_encoder(uint32_t width, uint32_t height, float ratio, bool recording);
  ActionResult quality_step();
  ActionResult pass();
  ActionResult new_frame(const CapturedFrame& frame, int64_t pts, Clock::time_point pass_start);
  ActionResult no_new_frame(int64_t pts, Clock::time_point pass_start);
  ActionResult refresh_static(int64_t pts, Clock::time_point pass_start);
  ActionResult admit_new_viewers();
  MediaResult<SendOutcome> encode_and_send(int64_t pts, Clock::time_point pass_start);
  ActionResult send_screenshots(const CapturedFrame& frame);
  ActionResult wait_for_acks();
  ActionResult check_privacy_mode_changed();
  ActionResult check_display_changed(bool force);
  SendOutcome send_frame(zqh::VideoFrame frame, Clock::time_point pass_start);
  void note_sent(const SendOutcome& outcome, bool vpx_no_output_counts);

  GenericService::Ptr service_;
  std::string name_;
  size_t index_;
  MediaBackend& media_;

  // Fixed for the run.
  std::unique_ptr<VideoCapturer> capturer_;
  zqh::DisplayInfo capture_record_;
  size_t display_count_ = 0;
  ConnId privacy_owner_ = 0;
  EncoderSettings settings_;
  std::unique_ptr<VideoEncoder> encoder_;
  bool i444_ = false;
  CodecKind codec_ = CodecKind::VP9;

  // Loop state.
  float ratio_ = kDefaultRatio;
  bool recording_ = false;
  std::chrono::duration<double> spf_{1.0 / 30};
  Clock::time_point run_start_;
  Clock::time_point last_flush_;
  uint64_t frames_since_flush_ = 0;
  Clock::time_point last_display_check_;
  std::vector<uint8_t> input_;
  bool input_held_ = false;
  uint64_t encode_failures_ = 0;
  bool first_frame_ = true;
  bool frame_sent_ = false;
  uint32_t repeats_ = 0;
  static_refresh::State refresh_;
  SentRecord sent_;
};

ActionResult VideoRun::start() {
  auto displays = media_.list_displays();
  if (!displays) return displays.error();
  display_count_ = displays->size();
  if (index_ >= display_count_) {
    return action_error(
        fmt::format("Failed to get display {}, displays len: {}", index_, display_count_));
  }
  capture_record_ = (*displays)[index_];
  ZLOG_DEBUG(kTarget, "#displays={}, current={}, origin: ({}, {}), width={}, height={}, cpus={}/{}, name:{}", display_count_, index_, capture_record_.x(), capture_record_.y(),
      capture_record_.width(), capture_record_.height(), physical_cores(),
      std::thread::hardware_concurrency(), capture_record_.name());

  privacy_owner_ = media_.privacy_mode_owner();
  ZLOG_DEBUG(kTarget, "Try create capturer with capturer privacy mode id {}",
                privacy_owner_);
  if (privacy_owner_ != 0) {
    ZLOG_INFO(kTarget, "In privacy mode, the peer side cannot watch the screen");
  }

  ZLOG_DEBUG(kTarget, "Create capturer from grabix");
  auto capturer = media_.start_display_stream(index_);
  if (!capturer) return action_error("Failed to create capturer: " + capturer.error().message);
  capturer_ = std::move(*capturer);

  with_video_qos([&](VideoQoS& qos) {
    ratio_ = checked_ratio(qos);
    recording_ = qos.any_user_recording();
  });

  const uint32_t width = capturer_->width(), height = capturer_->height();
  if (ActionResult set_up = set_up_encoder(width, height, ratio_, recording_); !set_up) {
    ZLOG_ERROR(kTarget, "Failed to create encoder: {}, fallback to VP9", set_up.error().message);
    media_.record_fallback(EncoderSettings{CodecKind::VP9, width, height, ratio_, std::nullopt});
    if (ActionResult again = set_up_encoder(width, height, ratio_, recording_); !again) {
      return again;
    }
  }

  with_video_qos([&](VideoQoS& qos) {
    qos.bitrate = encoder_->bitrate();
    qos.set_support_changing_quality(name_, encoder_->can_set_quality());
  });
  ZLOG_INFO(kTarget, "initial quality: {}", ratio_);

  // A refresh asked for before this run is served by the new encoder's key frame.
  if (service_->get_option("refresh") == "1") service_->set_option("refresh", "0");

  const auto now = zqh_common::clock().now();
  run_start_ = last_flush_ = last_display_check_ = refresh_.last_send = now;
  return {};
}

ActionResult VideoRun::set_up_encoder(uint32_t width, uint32_t height, float ratio,
                                      bool recording) {
  const CodecKind current = media_.current_codec();
  EncoderSettings settings;
  settings.codec = current == CodecKind::AV1   ? CodecKind::AV1
                   : current == CodecKind::VP8 ? CodecKind::VP8
                                               : CodecKind::VP9;
  settings.width = width;
  settings.height = height;
  settings.quality = ratio;
  if (recording) settings.keyframe_interval = kRecordingKeyframeInterval;
  media_.record_fallback(settings);
  const bool i444 = media_.choose_i444(settings);
  auto encoder = media_.new_encoder(settings, i444);
  if (!encoder) return encoder.error();
  encoder_ = std::move(*encoder);
  settings_ = settings;
  i444_ = i444;
  codec_ = media_.current_codec();
  return {};
}

ActionResult VideoRun::loop() {
  while (service_->is_active()) {
    if (ActionResult result = pass(); !result) return result;
  }
  return {};
}

// Reads the frame interval and the ratio, applies a changed ratio, and reports the frames sent.
ActionResult VideoRun::quality_step() {
  return with_video_qos([&](VideoQoS& qos) -> ActionResult {
    spf_ = qos.spf();
    const float ratio = checked_ratio(qos);
    if (ratio != ratio_) {
      ratio_ = ratio;
      if (encoder_->can_set_quality()) {
        if (ActionResult set = encoder_->set_quality(ratio); !set) {
          ZLOG_DEBUG(kTarget, "{}, {}:{}:{}", set.error().message, kTarget, __FILE__, __LINE__);
        }
        qos.bitrate = encoder_->bitrate();
      } else if ((!qos.abr || !qos.all_displays_support_changing_quality()) &&
                 qos.latest_quality().kind != QualityKind::Custom) {
        ZLOG_INFO(kTarget, "switch to change quality");
        return switch_run();
      }
    }
    if (qos.any_user_recording() != recording_) {
      ZLOG_INFO(kTarget, "switch due to record changed");
      return switch_run();
    }
    const auto now = zqh_common::clock().now();
    if (now - last_flush_ > 1s) {
      last_flush_ = now;
      qos.update_display_data(name_, std::exchange(frames_since_flush_, 0));
    }
    return {};
  });
}

ActionResult VideoRun::pass() {
  if (ActionResult q = quality_step(); !q) return q;

  if (service_->get_option("refresh") == "1" &&
      (first_frame_ || frame_sent_ || encoder_->holds_no_frames())) {
    (void)check_display_changed(true);
    ZLOG_INFO(kTarget, "switch to refresh");
    return switch_run();
  }
  if (const CodecKind now_codec = media_.current_codec(); now_codec != codec_) {
    ZLOG_INFO(kTarget, "switch due to codec changed, {} -> {}", codec_name(codec_),
                 codec_name(now_codec));
    return switch_run();
  }
  if (media_.choose_i444(settings_) != i444_) {
    ZLOG_INFO(kTarget, "switch due to i444 changed");
    return switch_run();
  }
  if (ActionResult p = check_privacy_mode_changed(); !p) return p;

  const auto pass_start = zqh_common::clock().now();
  if (pass_start - last_display_check_ > kDisplayCheckInterval) {
    last_display_check_ = pass_start;
    if (ActionResult d = check_display_changed(false); !d) return d;
  }
  sent_.conns.clear();

  auto captured = capturer_->frame(std::chrono::duration_cast<std::chrono::milliseconds>(spf_));
  // The presentation time is when the picture was taken. The capturer waits up to a frame
  // interval for the screen to change, so the pass start may lie that much earlier; the
  // encoder's rate control budgets each frame by the time since the previous one, and a time
  // that jumps about with that wait starves some frames into being dropped.
  const int64_t pts = std::chrono::duration_cast<std::chrono::milliseconds>(
                          zqh_common::clock().now() - run_start_).count();
  if (captured) {
    if (ActionResult r = new_frame(*captured, pts, pass_start); !r) return r;
  } else if (captured.error().kind == zqh_common::ErrorKind::WouldBlock) {
    if (ActionResult r = no_new_frame(pts, pass_start); !r) return r;
  } else {
    if (ActionResult d = check_display_changed(true); !d) return d;
    return captured.error();
  }

  if (ActionResult a = wait_for_acks(); !a) return a;

  const auto spent = zqh_common::clock().now() - pass_start;
  ZLOG_TRACE(kTarget, "now: {}, elapsed: {}us", zqh_common::clock().now().time_since_epoch().count(),
                std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
  if (spent < spf_) std::this_thread::sleep_for(spf_ - spent);
  return {};
}

ActionResult VideoRun::new_frame(const CapturedFrame& frame, int64_t pts,
                                 Clock::time_point pass_start) {
  if (frame.data.empty() && !frame.texture) {
    repeats_ = 0;
    return {};
  }
  const auto captured_at = Clock::now();
  if (ActionResult shots = send_screenshots(frame); !shots) return shots;

  if (ActionResult converted = encoder_->convert_input(frame, input_); !converted) {
    return converted;
  }
  input_held_ = true;
  refresh_.reset_for_new_frame();
  if (stage_trace::enabled()) {
    stage_trace::mark(stage_trace::Stage::DamageSeen, pts, frame.damage_seen);
    stage_trace::mark(stage_trace::Stage::Captured, pts, captured_at);
    stage_trace::mark(stage_trace::Stage::Converted, pts);
  }

  auto outcome = encode_and_send(pts, pass_start);
  if (!outcome) return outcome.error();
  refresh_.last_send = zqh_common::clock().now();
  note_sent(*outcome, true);
  ++frames_since_flush_;
  repeats_ = 0;
  return {};
}

// Every request waiting for this display is served by the frame; the picture is converted once.
ActionResult VideoRun::send_screenshots(const CapturedFrame& frame) {
  std::vector<ScreenshotRequest> requests;
  while (auto request = take_screenshot_request(VideoSourceKind::Display, index_)) {
    requests.push_back(std::move(*request));
  }
  if (requests.empty()) return {};
  if (frame.texture) {
    bool deferred = false;
    for (ScreenshotRequest& request : requests) {
      if (!request.deferred) {
        request.deferred = deferred = true;
        put_back_screenshot_request(VideoSourceKind::Display, index_, std::move(request));
      } else {
        start_screenshot_worker(ScreenshotJob{std::move(request.sid), std::move(request.reply),
                                              "Please change codec and try again.", std::nullopt});
      }
    }
    return deferred ? switch_run() : ActionResult{};
  }
  std::optional<std::string> error;
  auto picture = to_rgba(frame);
  if (!picture) {
    ZLOG_ERROR(kTarget, "Failed to convert the pix format into rgba, {}", picture.error().message);
    error = "Convert pixfmt: " + picture.error().message;
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    ScreenshotJob job{std::move(requests[i].sid), std::move(requests[i].reply), error, std::nullopt};
    if (picture) {
      job.picture = i + 1 == requests.size() ? std::move(*picture) : *picture;
    }
    start_screenshot_worker(std::move(job));
  }
  return {};
}

void VideoRun::note_sent(const SendOutcome& outcome, bool vpx_no_output_counts) {
  const bool vpx = codec_ == CodecKind::VP8 || codec_ == CodecKind::VP9;
  if (!outcome.conns.empty() || (vpx_no_output_counts && vpx && outcome.no_output)) {
    refresh_.eligible = true;
    refresh_.consecutive_failures = 0;
  }
}

ActionResult VideoRun::no_new_frame(int64_t pts, Clock::time_point pass_start) {
  // An idle screen encodes nothing new, so a viewer who joins now is served here.
  if (ActionResult admitted = admit_new_viewers(); !admitted) return admitted;
  if (!encoder_->holds_no_frames() && input_held_ && repeats_ < kMaxRepeats) {
    auto outcome = encode_and_send(pts, pass_start);
    if (!outcome) return outcome.error();
    ++repeats_;
    refresh_.last_send = zqh_common::clock().now();
    note_sent(*outcome, false);
    ++frames_since_flush_;
  }
  return refresh_static(pts, pass_start);
}

ActionResult VideoRun::refresh_static(int64_t pts, Clock::time_point pass_start) {
  if (!refresh_.due(codec_, ratio_, input_held_, spf_, zqh_common::clock().now())) return {};
  auto encoded = encoder_->encode_frame(input_, pts);
  refresh_.last_send = zqh_common::clock().now();
  if (!encoded) {
    ++refresh_.empty_count;
    ++refresh_.consecutive_failures;
    refresh_.log_failure(encoded.error());
    return {};
  }
  if (!has_encoded_content(*encoded)) {
    ++refresh_.empty_count;
    return {};
  }
  ++refresh_.refresh_count;
  refresh_.consecutive_failures = 0;
  send_frame(std::move(*encoded), pass_start);
  return {};
}

// The receivers are published for the acknowledgement wait before the frame reaches any of
// them: a receiver that acknowledges at once, or leaves at once, must find itself there.
SendOutcome VideoRun::send_frame(zqh::VideoFrame frame, Clock::time_point pass_start) {
  frame.set_display(static_cast<int32_t>(index_));
  zqh::Message message;
  *message.mutable_video_frame() = std::move(frame);
  std::set<ConnId> conns = service_->send_tracked(
      share(std::move(message)),
      [&](const std::set<ConnId>& receivers) { record_sent_frame(sent_, pass_start, receivers); });
  return SendOutcome{std::move(conns), false};
}

// A new viewer must start on a key frame of the current screen. The run's first encoded frame
// is one, so before it new viewers simply join. Once the encoder has been used (others watch,
// or the viewers who saw its frames have left), the run is rebuilt for them: the new capturer
// delivers the current picture at once, changed or not, and the new encoder begins with a key
// frame.
ActionResult VideoRun::admit_new_viewers() {
  return service_->snapshot([&](SnapshotView<ConnHandle>& view) -> ActionResult {
    if (!view.has_subscribers() && first_frame_) return {};
    ZLOG_INFO(kTarget, "switch due to new subscriber");
    return switch_run();
  });
}

MediaResult<SendOutcome> VideoRun::encode_and_send(int64_t pts, Clock::time_point pass_start) {
  if (ActionResult admitted = admit_new_viewers(); !admitted) return admitted.error();
  const bool first = std::exchange(first_frame_, false);
  auto encoded = encoder_->encode_frame(input_, pts);
  if (encoded) {
    stage_trace::mark(stage_trace::Stage::Encoded, pts);
    encode_failures_ = 0;
    frame_sent_ = true;
    SendOutcome outcome = send_frame(std::move(*encoded), pass_start);
    stage_trace::mark(stage_trace::Stage::Queued, pts);
    return outcome;
  }
  const zqh_common::Error& error = encoded.error();
  ++encode_failures_;
  ZLOG_ERROR(kTarget, "encode fail: {}, times: {}", error.message, encode_failures_);
  if ((first && encoder_->holds_no_frames()) || encode_failures_ >= 3) {
    encode_failures_ = 0;
    if (encoder_->is_hardware_backed()) {
      ZLOG_INFO(kTarget, "switch due to encoding fails, first frame: {}, error: {}", first,
                   error.message);
      return zqh_common::Error::other(std::string(kSwitch));
    }
  }
  if (error.message == "ENCODE_NEED_SWITCH") {
    encoder_->retire();
    ZLOG_INFO(kTarget, "switch due to encoder need switch");
    return zqh_common::Error::other(std::string(kSwitch));
  }
  return SendOutcome{{}, error.kind == zqh_common::ErrorKind::NoOutput};
}

ActionResult VideoRun::wait_for_acks() {
  std::set<ConnId> acked;
  const auto start = zqh_common::clock().now();
  while (zqh_common::clock().now() - start < kAckBudget) {
    if (ActionResult p = check_privacy_mode_changed(); !p) return p;
    wait_display_frame_ack(sent_, kAckSlice, acked);
    if (acked.size() >= sent_.conns.size()) break;
  }
  clear_sent_frame_conns(index_);
  return {};
}

ActionResult VideoRun::check_privacy_mode_changed() {
  const ConnId owner = media_.privacy_mode_owner();
  if (owner == privacy_owner_) return {};
  if (owner != 0) {
    zqh::Message message;
    message.mutable_misc()->mutable_back_notification()->set_privacy_mode_state(
        zqh::BackNotification::PrvOnByOther);
    service_->send_except(share(std::move(message)), owner);
  }
  ZLOG_INFO(kTarget, "switch due to privacy mode changed");
  (void)check_display_changed(true);
  return switch_run();
}

ActionResult VideoRun::check_display_changed(bool force) {
  if (force) media_.refresh_display_cache();
  const std::vector<zqh::DisplayInfo> cached = media_.cached_displays();
  if (index_ >= cached.size()) return {};
  const zqh::DisplayInfo& record = cached[index_];
  const bool changed = cached.size() != display_count_ || record.x() != capture_record_.x() ||
                       record.y() != capture_record_.y() ||
                       record.width() != capture_record_.width() ||
                       record.height() != capture_record_.height();
  if (!changed) return {};
  ZLOG_INFO(kTarget, "Display {} changed", record.ShortDebugString());
  auto message = make_switch_display_message(index_, &record, false, media_);
  if (!message) return {};
  const SharedMessage shared = share(std::move(*message));
  service_->send_shared(shared);
  if (service_->has_pending_subscribers()) {
    ZLOG_INFO("vantor::server::service", "Call snapshot of {} service", name_);
    service_->send_to_pending(shared);
    service_->promote_pending_subscribers();
  }
  return switch_run();
}

}  // namespace

std::string service_name(bool camera, size_t index) {
  return (camera ? "camera" : "monitor") + std::to_string(index);
}

std::shared_ptr<GenericService> create(bool camera, size_t index,
                                       std::shared_ptr<MediaBackend> media) {
  auto service = GenericService::create(service_name(camera, index), true);
  ensure_frame_fetched_channel(index);
  service->start_worker([index, camera, media = std::move(media)](const GenericService::Ptr& s) {
    ActionResult result = run(s, index, camera, *media);
    // The encoder that just went held tens of megabytes of frame buffers; the allocator keeps
    // freed memory of that size for the process unless asked to give it back.
    malloc_trim(0);
    return result;
  });
  return service;
}

ActionResult run(const GenericService::Ptr& service, size_t index, bool camera,
                 MediaBackend& media) {
  ZLOG_INFO(kTarget, "new video service: {}", service->name());
  with_video_qos([&](VideoQoS& qos) { qos.new_display(service->name()); });
  VideoRun video(service, index, media);
  if (camera) {
    return action_error(fmt::format("Failed to get camera {}, cameras len: 0", index));
  }
  if (ActionResult started = video.start(); !started) return started;
  return video.loop();
}

std::optional<zqh::Message> make_switch_display_message(size_t index,
                                                        const zqh::DisplayInfo* record,
                                                        bool camera, MediaBackend& media) {
  zqh::DisplayInfo cached;
  if (!record) {
    if (camera) return std::nullopt;
    std::vector<zqh::DisplayInfo> displays = media.cached_displays();
    if (index >= displays.size()) return std::nullopt;
    cached = displays[index];
    record = &cached;
  }
  zqh::Message message;
  auto* sd = message.mutable_misc()->mutable_switch_display();
  sd->set_display(static_cast<int32_t>(index));
  sd->set_x(record->x());
  sd->set_y(record->y());
  sd->set_width(record->width());
  sd->set_height(record->height());
  sd->set_cursor_embedded(false);
  if (!camera && !record->name().empty()) {
    for (const zqh::Resolution& r : media.display_resolutions(record->name())) {
      *sd->mutable_resolutions()->add_resolutions() = r;
    }
  }
  *sd->mutable_original_resolution() = record->original_resolution();
  return message;
}

}  // namespace vantor::server::video_service
