// test-label: video
#include "src/server/video_service/video_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "src/server/video_qos/video_qos.h"
#include "src/server/video_service/frame_ack.h"
#include "src/server/video_service/static_refresh.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/png_decode.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

using vantor::testkit::eventually;

// A scripted screen: a new capturer delivers the current picture at once, later frames only
// after the screen changed. Pictures are 4x2 BGRA, every byte the screen's generation.
struct FakeScreen {
  std::atomic<int> generation = 1;
  std::atomic<int> changes = 0;
  std::atomic<int> frame_calls = 0;
  std::atomic<int> capturers_started = 0;
  std::atomic<int> live_capturers = 0;
  // How long the capturer waits before it hands out a picture, as one that waits for the screen
  // to change does.
  std::atomic<int> capture_wait_ms = 0;

  void change() {
    ++generation;
    ++changes;
  }
};

class FakeCapturer final : public VideoCapturer {
 public:
  explicit FakeCapturer(FakeScreen& screen) : screen_(screen) {
    ++screen_.capturers_started;
    ++screen_.live_capturers;
  }
  ~FakeCapturer() override { --screen_.live_capturers; }
  uint32_t width() const override { return 4; }
  uint32_t height() const override { return 2; }
  MediaResult<CapturedFrame> frame(std::chrono::milliseconds) override {
    ++screen_.frame_calls;
    if (!first_ && screen_.changes.load() == 0) return zqh_common::Error{zqh_common::ErrorKind::WouldBlock, "would block"};
    if (!first_) --screen_.changes;
    first_ = false;
    if (const int wait = screen_.capture_wait_ms.load(); wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    pixels_.assign(4 * 2 * 4, static_cast<uint8_t>(screen_.generation.load()));
    for (size_t i = 0; i < pixels_.size(); i += 4) pixels_[i] = 0xB0;  // blue, so BGRA->RGBA shows
    return CapturedFrame{pixels_, 16, 4, 2};
  }

 private:
  FakeScreen& screen_;
  bool first_ = true;
  std::vector<uint8_t> pixels_;
};

struct EncoderScript {
  std::mutex mutex;
  std::deque<zqh_common::Error> errors;
  std::atomic<int> created = 0;
  std::atomic<int> retired = 0;
};

class FakeEncoder final : public VideoEncoder {
 public:
  explicit FakeEncoder(EncoderScript& script) : script_(script) { ++script_.created; }
  ActionResult convert_input(const CapturedFrame& frame, std::vector<uint8_t>& input) override {
    input.assign(frame.data.begin(), frame.data.end());
    return {};
  }
  MediaResult<zqh::VideoFrame> encode_frame(std::span<const uint8_t> input, int64_t pts) override {
    {
      std::lock_guard lock(script_.mutex);
      if (!script_.errors.empty()) {
        zqh_common::Error e = script_.errors.front();
        script_.errors.pop_front();
        return e;
      }
    }
    zqh::VideoFrame frame;
    auto* encoded = frame.mutable_vp9s()->add_frames();
    encoded->set_data(input.data(), input.size());
    encoded->set_pts(pts);
    encoded->set_key(first_);
    first_ = false;
    return frame;
  }
  ActionResult set_quality(float) override { return {}; }
  uint32_t bitrate() const override { return 1000; }
  bool can_set_quality() const override { return true; }
  bool holds_no_frames() const override { return true; }
  bool is_hardware_backed() const override { return false; }
  void retire() override { ++script_.retired; }

 private:
  EncoderScript& script_;
  bool first_ = true;
};

class FakeMedia final : public MediaBackend {
 public:
  explicit FakeMedia(size_t display_count) {
    for (size_t i = 0; i < display_count; ++i) {
      zqh::DisplayInfo d;
      d.set_x(static_cast<int32_t>(i) * 4);
      d.set_width(4);
      d.set_height(2);
      d.set_name(std::to_string(i));
      displays_.push_back(d);
    }
    cached_ = displays_;
  }

  MediaResult<std::vector<zqh::DisplayInfo>> list_displays() override {
    std::lock_guard lock(mutex_);
    return displays_;
  }
  void refresh_display_cache() override {
    std::lock_guard lock(mutex_);
    cached_ = displays_;
  }
  std::vector<zqh::DisplayInfo> cached_displays() override {
    std::lock_guard lock(mutex_);
    return cached_;
  }
  std::vector<zqh::Resolution> display_resolutions(const std::string&) override {
    zqh::Resolution r;
    r.set_width(4);
    r.set_height(2);
    return {r};
  }
  MediaResult<std::unique_ptr<VideoCapturer>> start_display_stream(size_t) override {
    return std::unique_ptr<VideoCapturer>(std::make_unique<FakeCapturer>(screen));
  }
  CodecKind current_codec() override { return codec; }
  void record_fallback(const EncoderSettings&) override {}
  bool choose_i444(const EncoderSettings&) override { return false; }
  MediaResult<std::unique_ptr<VideoEncoder>> new_encoder(const EncoderSettings& settings,
                                                         bool) override {
    std::lock_guard lock(mutex_);
    last_settings_ = settings;
    return std::unique_ptr<VideoEncoder>(std::make_unique<FakeEncoder>(encoder));
  }
  EncoderSettings last_settings() {
    std::lock_guard lock(mutex_);
    return last_settings_;
  }
  ConnId privacy_mode_owner() override { return privacy_owner; }

  void resize_display(size_t index, int32_t width) {
    std::lock_guard lock(mutex_);
    displays_[index].set_width(width);
  }

  FakeScreen screen;
  EncoderScript encoder;
  std::atomic<ConnId> privacy_owner = 0;
  // AV1 by default: it never re-encodes an idle screen, so every frame seen is a captured one.
  std::atomic<CodecKind> codec = CodecKind::AV1;

 private:
  std::mutex mutex_;
  std::vector<zqh::DisplayInfo> displays_;
  std::vector<zqh::DisplayInfo> cached_;
  EncoderSettings last_settings_;
};

// A connection as the video service sees it: a handle and the two queues behind it. Like the
// real connection, it reports each video frame it takes.
struct FakeConn {
  explicit FakeConn(ConnId id) : id(id) {}
  // Like a connection that ends, releases the video services still waiting for it.
  ~FakeConn() { notify_frame_fetched_all(id, std::nullopt); }
  ConnId id;
  std::pair<OutboundSender, OutboundReceiver> main = make_channel<OutboundItem>();
  std::pair<OutboundSender, OutboundReceiver> video = make_channel<OutboundItem>();

  ConnHandle handle() const { return ConnHandle(id, main.first, video.first); }

  // The next video-queue message, without acknowledging it.
  std::optional<OutboundItem> next_video(std::chrono::milliseconds wait = 3s) {
    return video.second.recv_for(wait);
  }
  void ack(size_t display, const OutboundItem& item) {
    notify_frame_fetched(display, id, item.queued_at);
  }
  // Takes the next frame and acknowledges it.
  std::optional<zqh::EncodedVideoFrame> take_encoded(size_t display, std::chrono::milliseconds wait = 3s) {
    auto item = next_video(wait);
    if (!item || !item->message->has_video_frame()) return std::nullopt;
    ack(display, *item);
    const auto& frame = item->message->video_frame();
    EXPECT_EQ(frame.display(), static_cast<int32_t>(display));
    return frame.vp9s().frames(0);
  }
  // The same; the frame's generation byte.
  std::optional<int> take_frame(size_t display, std::chrono::milliseconds wait = 3s) {
    auto frame = take_encoded(display, wait);
    if (!frame) return std::nullopt;
    return static_cast<uint8_t>(frame->data()[1]);
  }
};

// A running video service of one display on fake media; each test takes a display index of its
// own, since the acknowledgement registries are process-wide.
struct VideoServiceFixture {
  VideoServiceFixture(size_t index, size_t display_count, CodecKind codec = CodecKind::AV1)
      : index(index), media(make_media(display_count, codec)),
        service(video_service::create(false, index, media)) {}

  static std::shared_ptr<FakeMedia> make_media(size_t display_count, CodecKind codec) {
    auto media = std::make_shared<FakeMedia>(display_count);
    media->codec = codec;
    return media;
  }
  ~VideoServiceFixture() { service->join(); }

  size_t index;
  std::shared_ptr<FakeMedia> media;
  std::shared_ptr<GenericService> service;
};

TEST(VideoService, TwoViewersGetEveryFrameAndCaptureWaitsForTheirAcknowledgement) {
  VideoServiceFixture f(20, 21);
  EXPECT_EQ(f.service->name(), "monitor20");
  FakeConn a(1), b(2);

  f.service->on_subscribe(a.handle());
  EXPECT_EQ(a.take_frame(20), 1);  // the only viewer's first frame: no rebuild
  EXPECT_EQ(f.media->encoder.created, 1);

  // A second viewer of the unchanged screen: the run is rebuilt so both get a key frame of it.
  f.service->on_subscribe(b.handle());
  EXPECT_EQ(a.take_frame(20), 1);
  EXPECT_EQ(b.take_frame(20), 1);
  EXPECT_EQ(f.media->encoder.created, 2);
  EXPECT_EQ(f.media->screen.capturers_started, 2);
  f.media->screen.change();
  EXPECT_EQ(a.take_frame(20), 2);
  EXPECT_EQ(b.take_frame(20), 2);

  // b holds the next frame back: nothing is captured until it takes it.
  f.media->screen.change();
  auto for_a = a.next_video();
  auto for_b = b.next_video();
  ASSERT_TRUE(for_a && for_b);
  a.ack(20, *for_a);
  f.media->screen.change();
  const int calls = f.media->screen.frame_calls;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f.media->screen.frame_calls, calls);
  EXPECT_FALSE(a.next_video(0ms));
  b.ack(20, *for_b);
  EXPECT_EQ(a.take_frame(20), 4);
  EXPECT_EQ(b.take_frame(20), 4);

  // Nobody left: the run ends and the capturer is released.
  f.service->on_unsubscribe(1);
  f.service->on_unsubscribe(2);
  ASSERT_TRUE(eventually([&] { return f.media->screen.live_capturers == 0; }));
  const int idle_calls = f.media->screen.frame_calls;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.media->screen.frame_calls, idle_calls);
}

TEST(VideoService, AViewerThatNeverAcknowledgesHoldsTheDisplayAtMostThreeSeconds) {
  VideoServiceFixture f(21, 22);
  FakeConn a(1), silent(2);
  f.service->on_subscribe(silent.handle());
  ASSERT_TRUE(silent.take_frame(21));
  f.service->on_subscribe(a.handle());  // rebuilt for the new viewer: the first frame to both
  ASSERT_TRUE(silent.next_video());      // taken, never acknowledged
  ASSERT_TRUE(a.take_frame(21));
  f.media->screen.change();
  auto held = a.next_video(5s);  // arrives once the silent viewer's wait ran out
  ASSERT_TRUE(held);
  EXPECT_EQ(static_cast<uint8_t>(held->message->video_frame().vp9s().frames(0).data()[1]), 2);
}

// A peer that acknowledges a frame before the service is back from sending it (a fast
// receiver, or one that leaves at once) still releases the display at once.
TEST(VideoService, AnAcknowledgementThatComesWhileTheFrameIsBeingSentCounts) {
  VideoServiceFixture f(36, 37);
  FakeConn a(1);
  a.video.second.set_on_send([id = a.id] { notify_frame_fetched_all(id, zqh_common::clock().now()); });
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.next_video());
  f.media->screen.change();
  auto next = a.next_video(1500ms);  // well before the 3 s an unanswered frame holds the display
  ASSERT_TRUE(next);
  EXPECT_EQ(static_cast<uint8_t>(next->message->video_frame().vp9s().frames(0).data()[1]), 2);
}

// The encoder budgets each frame by the time since the previous one, so a frame carries the
// time its picture was taken, also when the capturer waited for it well into the pass.
TEST(VideoService, AFrameIsStampedWithTheTimeItsPictureWasTaken) {
  VideoServiceFixture f(38, 39);
  f.media->screen.capture_wait_ms = 200;
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  auto first = a.take_encoded(38);
  ASSERT_TRUE(first);
  EXPECT_GE(first->pts(), 200);
}

// A viewer who joins an idle screen gets a key frame of it at once, whatever the codec: also
// when the screen's refreshes are over and nothing else would be encoded.
TEST(VideoService, AViewerWhoJoinsAnIdleScreenGetsAKeyFrameOfIt) {
  struct Case {
    CodecKind codec;
    size_t index;
  };
  for (Case c : {Case{CodecKind::VP8, 31}, Case{CodecKind::VP9, 32}, Case{CodecKind::AV1, 33}}) {
    SCOPED_TRACE(std::string(codec_name(c.codec)));
    VideoServiceFixture f(c.index, c.index + 1, c.codec);
    FakeConn a(1), b(2);
    f.service->on_subscribe(a.handle());
    ASSERT_EQ(a.take_frame(c.index), 1);
    while (a.take_frame(c.index, 1s)) {
    }  // the refreshes of the idle screen, until they are over

    f.service->on_subscribe(b.handle());
    auto first = b.take_encoded(c.index);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key());
    EXPECT_EQ(static_cast<uint8_t>(first->data()[1]), 1);
  }
}

// A viewer who takes the place of the only one while the run goes on (a quick reconnect) does
// not start on the running encoder's next frame, which is no key frame.
TEST(VideoService, AViewerWhoReplacesTheLastOneStartsOnAKeyFrame) {
  VideoServiceFixture f(34, 35);
  FakeConn a(1), b(2);
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(34));
  f.service->on_subscribe(b.handle());
  f.service->on_unsubscribe(1);
  f.media->screen.change();
  auto first = b.take_encoded(34);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->key());
  EXPECT_EQ(f.media->encoder.created, 2);
}

TEST(VideoService, AMissingDisplayEndsTheRunWithItsError) {
  testkit::LogCapture log;
  VideoServiceFixture f(2, 2);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  EXPECT_TRUE(eventually(
      [&] { return log.count("Error of monitor2 service: Failed to get display 2, displays len: 2") > 0; }));
  EXPECT_EQ(f.media->screen.capturers_started, 0);
}

TEST(VideoService, RefreshBeforeTheRunIsResetAndDuringItRebuildsOnce) {
  VideoServiceFixture f(22, 23);
  FakeConn a(1);
  f.service->set_option("refresh", "1");
  f.service->on_subscribe(a.handle());
  EXPECT_EQ(a.take_frame(22), 1);
  EXPECT_EQ(f.service->get_option("refresh"), "0");
  EXPECT_EQ(f.media->screen.capturers_started, 1);

  f.service->set_option("refresh", "1");
  EXPECT_EQ(a.take_frame(22), 1);  // the new capturer's first picture
  EXPECT_EQ(f.media->screen.capturers_started, 2);
  EXPECT_EQ(f.service->get_option("refresh"), "0");
}

TEST(VideoService, EncoderAskingForASwitchIsRetiredAndRebuilt) {
  VideoServiceFixture f(23, 24);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(23));
  {
    std::lock_guard lock(f.media->encoder.mutex);
    f.media->encoder.errors.push_back(zqh_common::Error::other("ENCODE_NEED_SWITCH"));
  }
  f.media->screen.change();
  EXPECT_EQ(a.take_frame(23), 2);
  EXPECT_EQ(f.media->encoder.retired, 1);
  EXPECT_EQ(f.media->encoder.created, 2);
}

TEST(VideoService, ARecordingViewerRebuildsTheEncoderWithRegularKeyFrames) {
  testkit::TempConfigHome home;  // quality control reads its option when a viewer opens
  VideoServiceFixture f(29, 30);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(29));
  EXPECT_EQ(f.media->last_settings().keyframe_interval, std::nullopt);
  with_video_qos([](VideoQoS& qos) {
    qos.on_connection_open(1);
    qos.user_record(1, true);
  });
  EXPECT_EQ(a.take_frame(29), 1);  // the rebuilt run's first picture
  EXPECT_EQ(f.media->encoder.created, 2);
  EXPECT_EQ(f.media->last_settings().keyframe_interval, 240u);
  with_video_qos([](VideoQoS& qos) { qos.on_connection_close(1); });
}

TEST(VideoService, AQualityRatioOutOfRangeIsReplacedByTheDefault) {
  VideoServiceFixture f(30, 31);
  FakeConn a(1);
  with_video_qos([](VideoQoS& qos) { qos.ratio = 50; });
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(30));
  EXPECT_FLOAT_EQ(f.media->last_settings().quality, 0.67f);
  EXPECT_FLOAT_EQ(with_video_qos([](VideoQoS& qos) { return qos.ratio; }), 0.67f);
}

TEST(VideoService, EncodeFailuresSkipTheFrameAndAreCountedToThree) {
  testkit::LogCapture log;
  VideoServiceFixture f(24, 25);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(24));
  {
    std::lock_guard lock(f.media->encoder.mutex);
    for (int i = 0; i < 4; ++i) f.media->encoder.errors.push_back(zqh_common::Error::other("broken"));
  }
  for (int i = 0; i < 4; ++i) {
    f.media->screen.change();
    ASSERT_TRUE(eventually([&] { return f.media->screen.changes == 0; }));
  }
  f.media->screen.change();
  EXPECT_EQ(a.take_frame(24), 6);
  EXPECT_TRUE(log.count("encode fail: broken, times: 3") > 0);
  EXPECT_FALSE(log.count("times: 4") > 0);
  EXPECT_EQ(f.media->encoder.created, 1);
}

TEST(VideoService, PrivacyModeWarnsTheOtherViewersAndRebuilds) {
  VideoServiceFixture f(25, 26);
  FakeConn owner(7), other(9);
  f.service->on_subscribe(owner.handle());
  ASSERT_TRUE(owner.take_frame(25));
  f.service->on_subscribe(other.handle());
  ASSERT_TRUE(owner.take_frame(25));
  ASSERT_TRUE(other.take_frame(25));

  f.media->privacy_owner = 7;
  auto notice = other.main.second.recv_for(3s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->message->misc().back_notification().privacy_mode_state(),
            zqh::BackNotification::PrvOnByOther);
  EXPECT_TRUE(eventually([&] { return f.media->screen.capturers_started == 3; }));
  EXPECT_FALSE(owner.main.second.try_recv());
}

TEST(VideoService, ADisplayChangeIsAnnouncedBeforeTheRebuild) {
  VideoServiceFixture f(26, 27);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  ASSERT_TRUE(a.take_frame(26));
  f.media->resize_display(26, 8);
  f.media->refresh_display_cache();
  auto notice = a.next_video();
  ASSERT_TRUE(notice);
  ASSERT_TRUE(notice->message->misc().has_switch_display());
  const auto& sd = notice->message->misc().switch_display();
  EXPECT_EQ(sd.display(), 26);
  EXPECT_EQ(sd.width(), 8);
  EXPECT_EQ(sd.resolutions().resolutions_size(), 1);
  EXPECT_EQ(a.take_frame(26), 1);  // the rebuilt run's first picture
  EXPECT_EQ(f.media->screen.capturers_started, 2);
}

TEST(VideoService, AScreenshotRequestIsServedWithTheNextFrame) {
  VideoServiceFixture f(27, 28);
  FakeConn viewer(1), requester(2);
  f.service->on_subscribe(viewer.handle());
  ASSERT_TRUE(viewer.take_frame(27));
  register_screenshot_request(VideoSourceKind::Display, 27, 28, "sid-27", requester.main.first);
  EXPECT_FALSE(requester.main.second.recv_for(200ms));  // idle screen: the request waits
  f.media->screen.change();
  auto answer = requester.main.second.recv_for(3s);
  ASSERT_TRUE(answer);
  const auto& response = answer->message->screenshot_response();
  EXPECT_EQ(response.sid(), "sid-27");
  EXPECT_EQ(response.msg(), "");

  const auto image = testkit::decode_png(response.data());
  ASSERT_TRUE(image);
  const std::vector<uint8_t>& rgba = image->rgba;
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(rgba[0], 2);     // red came from byte 2 of the BGRA pixel
  EXPECT_EQ(rgba[2], 0xB0);  // blue from byte 0
  EXPECT_EQ(viewer.take_frame(27), 2);
}

// Two peers who ask for a screenshot of the same display are both answered by its next frame.
TEST(VideoService, ScreenshotRequestsOfTwoPeersAreBothAnswered) {
  VideoServiceFixture f(35, 36);
  FakeConn viewer(1), first(2), second(3);
  f.service->on_subscribe(viewer.handle());
  ASSERT_TRUE(viewer.take_frame(35));
  register_screenshot_request(VideoSourceKind::Display, 35, 36, "sid-first", first.main.first);
  register_screenshot_request(VideoSourceKind::Display, 35, 36, "sid-second", second.main.first);
  f.media->screen.change();
  for (FakeConn* requester : {&first, &second}) {
    auto answer = requester->main.second.recv_for(3s);
    ASSERT_TRUE(answer) << "no answer for connection " << requester->id;
    const auto& response = answer->message->screenshot_response();
    EXPECT_EQ(response.sid(), requester == &first ? "sid-first" : "sid-second");
    EXPECT_EQ(response.msg(), "");
    EXPECT_FALSE(response.data().empty());
  }
}

TEST(VideoService, AnIdleScreenIsReencodedABoundedNumberOfTimes) {
  VideoServiceFixture f(28, 29, CodecKind::VP9);
  FakeConn a(1);
  f.service->on_subscribe(a.handle());
  int frames = 0;
  while (a.take_frame(28)) ++frames;  // ends when nothing came for three seconds
  EXPECT_EQ(frames, 1 + 20);          // the capture, then VP9's limit at the default quality
  EXPECT_EQ(f.media->screen.capturers_started, 1);
}

TEST(StaticRefresh, LimitByCodecAndRatio) {
  struct Case {
    CodecKind codec;
    float ratio;
    uint32_t limit;
  };
  for (Case c : {Case{CodecKind::VP8, 1.5f, 30}, Case{CodecKind::VP8, 0.67f, 20},
                 Case{CodecKind::VP8, 0.3f, 20}, Case{CodecKind::VP9, 1.5f, 20},
                 Case{CodecKind::VP9, 0.5f, 20}, Case{CodecKind::VP9, 0.4f, 40},
                 Case{CodecKind::AV1, 0.4f, 0}}) {
    EXPECT_EQ(static_refresh::limit(c.codec, c.ratio), c.limit)
        << codec_name(c.codec) << " " << c.ratio;
  }
}

TEST(StaticRefresh, RefreshesAreSpacedAndBounded) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  const std::chrono::duration<double> spf(1.0 / 30);
  static_refresh::State s;
  s.last_send = t0;
  EXPECT_FALSE(s.due(CodecKind::VP9, 0.4f, true, spf, t0 + 1s));  // not eligible before a viewer got a frame
  s.eligible = true;
  EXPECT_FALSE(s.due(CodecKind::VP9, 0.4f, true, spf, t0 + 99ms));  // at least 100 ms apart
  EXPECT_FALSE(s.due(CodecKind::VP9, 0.4f, false, spf, t0 + 1s));   // nothing held to re-encode
  EXPECT_FALSE(s.due(CodecKind::AV1, 0.4f, true, spf, t0 + 1s));
  EXPECT_TRUE(s.due(CodecKind::VP9, 0.4f, true, spf, t0 + 100ms));
  s.refresh_count = 39;
  EXPECT_TRUE(s.due(CodecKind::VP9, 1.0f, true, spf, t0 + 1s));  // the largest limit since the frame holds
  s.refresh_count = 40;
  EXPECT_FALSE(s.due(CodecKind::VP9, 0.4f, true, spf, t0 + 1s));
  s.reset_for_new_frame();
  EXPECT_FALSE(s.eligible);
  EXPECT_EQ(s.refresh_count, 0u);
  EXPECT_EQ(s.limit, 0u);
}

}  // namespace
}  // namespace vantor::server
