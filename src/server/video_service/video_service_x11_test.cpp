// test-label: video
// The video service on real capture and encoders: a private Xvfb screen watched by two
// connections that take and acknowledge every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "libs/grabix/src/common/codec.h"
#include "src/privacy_mode/privacy_mode.h"
#include "src/server/video_service/frame_ack.h"
#include "src/server/video_service/video_service.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/png_decode.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

// A connection that takes every frame from its video queue as the real one does: it reports
// each frame as fetched and keeps it.
class Viewer {
 public:
  explicit Viewer(ConnId id) : id_(id), channel_(make_channel<OutboundItem>()) {
    reader_ = std::thread([this] {
      while (!stop_) {
        auto item = channel_.second.recv_for(20ms);
        if (!item) continue;
        if (!item->message->has_video_frame()) {
          std::lock_guard lock(mutex_);
          others_.push_back(item->message);
          continue;
        }
        notify_frame_fetched(item->message->video_frame().display(), id_, item->queued_at);
        std::lock_guard lock(mutex_);
        frames_.push_back(item->message);
      }
    });
  }
  ~Viewer() {
    stop_ = true;
    reader_.join();
  }

  // One queue takes what the connection would put on its main and its video queue.
  ConnHandle handle() const { return ConnHandle(id_, channel_.first, channel_.first); }

  std::vector<SharedMessage> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Everything else the service sent.
  std::vector<SharedMessage> others() const {
    std::lock_guard lock(mutex_);
    return others_;
  }

 private:
  ConnId id_;
  std::pair<OutboundSender, OutboundReceiver> channel_;
  std::atomic<bool> stop_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<SharedMessage> frames_;
  std::vector<SharedMessage> others_;
};

// Decodes a stream of VP9 messages; the centre pixel of the latest picture as 0xRRGGBB.
class CentrePixel {
 public:
  std::optional<uint32_t> feed(const zqh::VideoFrame& frame) {
    grabix::EncodedVideo video{grabix::VideoCodecKind::VP9, {}};
    for (const auto& f : frame.vp9s().frames()) video.frames.push_back({f.data(), f.key(), f.pts()});
    grabix::Chroma chroma;
    auto decoded = decoder_.decode(video, image_, chroma);
    if (!decoded || !*decoded) return std::nullopt;
    const uint8_t* p = image_.data.data() + (image_.height / 2) * image_.stride() + (image_.width / 2) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }

 private:
  grabix::Decoder decoder_{grabix::VideoCodecKind::VP9};
  grabix::RgbImage image_{{}, 0, 0, grabix::RgbLayout::Rgba, 1};
};

// Close enough to `rgb` after lossy coding.
bool near(uint32_t got, uint32_t rgb) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((got >> shift) & 0xff) - int((rgb >> shift) & 0xff)) > 40) return false;
  }
  return true;
}

using vantor::testkit::eventually;

TEST(VideoServiceOnX11, TwoViewersWatchTheScreenUntilTheyLeave) {
  testkit::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  ASSERT_TRUE(xvfb.run({"xsetroot", "-solid", "#ff0000"}));
  testkit::LogCapture log;

  auto service = video_service::create(false, 0);
  Viewer a(1), b(2);
  service->on_subscribe(a.handle());
  service->on_subscribe(b.handle());

  // Both get the red screen, from one shared message per frame.
  ASSERT_TRUE(eventually([&] { return !a.frames().empty() && !b.frames().empty(); }));
  EXPECT_EQ(a.frames().front(), b.frames().front());
  CentrePixel seen_by_a;
  auto first = seen_by_a.feed(a.frames().front()->video_frame());
  ASSERT_TRUE(first);
  EXPECT_TRUE(near(*first, 0xff0000)) << std::hex << *first;

  // The screen turns blue: a later frame shows it.
  ASSERT_TRUE(xvfb.run({"xsetroot", "-solid", "#0000ff"}));
  size_t decoded = 1;
  bool blue = false;
  ASSERT_TRUE(eventually([&] {
    auto frames = a.frames();
    for (; decoded < frames.size() && !blue; ++decoded) {
      auto pixel = seen_by_a.feed(frames[decoded]->video_frame());
      blue = pixel && near(*pixel, 0x0000ff);
    }
    return blue;
  }));

  // Nobody left: the run ends and nothing more is sent.
  service->on_unsubscribe(1);
  service->on_unsubscribe(2);
  ASSERT_TRUE(eventually([&] { return log.count("stop video service: monitor0") > 0; }));
  const size_t sent = a.frames().size();
  ASSERT_TRUE(xvfb.run({"xsetroot", "-solid", "#00ff00"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.frames().size(), sent);
  EXPECT_FALSE(service->is_active());
  service->join();
}

// A screenshot shows the screen as it is: opaque. X gives the fourth byte of a pixel as 0, which
// is no alpha of the picture.
TEST(VideoServiceOnX11, AScreenshotOfTheScreenIsAnOpaquePicture) {
  testkit::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  ASSERT_TRUE(xvfb.run({"xsetroot", "-solid", "#ff8000"}));

  auto service = video_service::create(false, 0);
  Viewer viewer(1), requester(2);
  service->on_subscribe(viewer.handle());
  ASSERT_TRUE(eventually([&] { return !viewer.frames().empty(); }));
  register_screenshot_request(VideoSourceKind::Display, 0, 1, "sid", requester.handle().video_sender().value());
  ASSERT_TRUE(xvfb.run({"xsetroot", "-solid", "#ff8001"}));  // a new frame serves the request
  ASSERT_TRUE(eventually([&] { return !requester.others().empty(); }));

  const auto& response = requester.others().front()->screenshot_response();
  ASSERT_EQ(response.msg(), "");
  const auto image = testkit::decode_png(response.data());
  ASSERT_TRUE(image);
  const std::vector<uint8_t>& rgba = image->rgba;
  EXPECT_EQ(image->width, 320u);
  EXPECT_EQ(image->height, 240u);
  const size_t centre = (120 * 320 + 160) * 4;
  EXPECT_EQ(std::vector<int>(rgba.begin() + centre, rgba.begin() + centre + 4), (std::vector<int>{0xff, 0x80, 0x01, 0xff}));
  size_t transparent = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) transparent += rgba[i] != 0xff;
  EXPECT_EQ(transparent, 0u);

  service->on_unsubscribe(1);
  service->join();
}

// Privacy mode that one viewer turns on tells the other viewers and restarts the capture.
TEST(VideoServiceOnX11, PrivacyModeTurnedOnByOneViewerIsAnnouncedToTheOthers) {
  struct OwnedBy final : privacy_mode::Backend {
    std::atomic<int32_t> conn{0};
    bool is_supported() const override { return true; }
    bool is_in_privacy_mode() const override { return conn != 0; }
    std::optional<std::string> current_impl_key() const override { return privacy_mode::kDefaultImplKey; }
    bool is_current_impl(const std::string&) const override { return true; }
    std::optional<int32_t> owner() const override {
      return conn != 0 ? std::optional<int32_t>(conn.load()) : std::nullopt;
    }
    privacy_mode::TurnResult turn_on(const std::string&, int32_t) override { return {}; }
    privacy_mode::TurnResult turn_off(int32_t) override { return {}; }
    void owner_ended(int32_t) override {}
    void close_connections(int32_t) override {}
  };
  testkit::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  testkit::LogCapture log;
  auto privacy = std::make_shared<OwnedBy>();
  privacy_mode::set_backend(privacy);

  auto service = video_service::create(false, 0);
  Viewer a(1), b(2);
  service->on_subscribe(a.handle());
  service->on_subscribe(b.handle());
  ASSERT_TRUE(eventually([&] { return !a.frames().empty() && !b.frames().empty(); }));

  privacy->conn = 1;
  auto told = [](const Viewer& viewer) {
    for (const auto& m : viewer.others()) {
      if (m->has_misc() && m->misc().has_back_notification() &&
          m->misc().back_notification().privacy_mode_state() == zqh::BackNotification::PrvOnByOther)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] { return told(b); }));
  EXPECT_TRUE(eventually([&] { return log.count("switch due to privacy mode changed") > 0; }));
  EXPECT_FALSE(told(a)) << "the owner is not told that someone else turned it on";

  service->on_unsubscribe(1);
  service->on_unsubscribe(2);
  service->join();
  privacy_mode::set_backend(nullptr);
}

}  // namespace
}  // namespace vantor::server
