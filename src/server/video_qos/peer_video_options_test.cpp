// test-label: server
// A peer's option and misc messages as quality control sees them.
#include "src/server/video_qos/peer_video_options.h"

#include <gtest/gtest.h>

#include <functional>

#include "libs/zqh_common/src/async/clock.h"
#include "tests/fixtures/config_home.h"

namespace vantor::server {
namespace {

// Feeds option and misc messages through apply_video_quality_options and apply_video_misc, then
// reads back the controller's shared state and the record of connection 7. SetUp opens that
// connection before each test, and user() throws if its record is gone. The scoped clock is
// declared before the controller because members are built in that order and the controller's
// constructor already reads the process clock.
struct PeerVideoOptions : ::testing::Test {
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  VideoQoS qos;
  static constexpr ConnId kConn = 7;

  void SetUp() override { qos.on_connection_open(kConn); }
  const UserData& user() { return qos.users().at(kConn); }
};

TEST_F(PeerVideoOptions, ImageQualityAndCustomFps) {
  struct Case {
    const char* name;
    std::function<void(zqh::OptionMessage&)> fill;
    std::optional<QualityKind> quality;
    float ratio;
    std::optional<uint32_t> custom_fps;
  };
  // Rows whose quality request is absent or dropped expect 0.67, the ratio the loop sets before
  // each message.
  const Case cases[] = {
      {"nothing set", [](auto&) {}, std::nullopt, 0.67f, std::nullopt},
      {"best", [](auto& o) { o.set_image_quality(zqh::Best); }, QualityKind::Best, 1.5f, std::nullopt},
      {"low", [](auto& o) { o.set_image_quality(zqh::Low); }, QualityKind::Low, 0.5f, std::nullopt},
      {"custom quality without a named one",
       [](auto& o) { o.set_custom_image_quality(50 << 8); }, QualityKind::Custom, 1.0f, std::nullopt},
      {"a named quality wins over the custom one",
       [](auto& o) {
         // The custom value alone would give 100 / 50 = 2.0, so a ratio of 0.67 shows that the
         // named level was used.
         o.set_image_quality(zqh::Balanced);
         o.set_custom_image_quality(100 << 8);
       },
       QualityKind::Balanced, 0.67f, std::nullopt},
      {"custom quality of 0 is no request", [](auto& o) { o.set_custom_image_quality(0); }, std::nullopt, 0.67f,
       std::nullopt},
      {"an undefined quality level is ignored",
       [](auto& o) { o.set_image_quality(static_cast<zqh::ImageQuality>(1)); }, std::nullopt, 0.67f, std::nullopt},
      {"fps 120 is taken", [](auto& o) { o.set_custom_fps(120); }, std::nullopt, 0.67f, 120u},
      {"fps 121 is ignored", [](auto& o) { o.set_custom_fps(121); }, std::nullopt, 0.67f, std::nullopt},
      {"fps 1 is taken", [](auto& o) { o.set_custom_fps(1); }, std::nullopt, 0.67f, 1u},
      {"negative fps is ignored", [](auto& o) { o.set_custom_fps(-5); }, std::nullopt, 0.67f, std::nullopt},
  };
  for (const Case& c : cases) {
    // Opening the same id again replaces its record, so requests can't leak from one row into the
    // next. The ratio belongs to the controller, not the record, and has to be put back by hand.
    qos.on_connection_open(kConn);
    qos.ratio = 0.67f;
    zqh::OptionMessage options;
    c.fill(options);
    apply_video_quality_options(qos, kConn, options);
    if (c.quality) {
      ASSERT_TRUE(user().quality) << c.name;
      EXPECT_EQ(user().quality->second.kind, *c.quality) << c.name;
    } else {
      EXPECT_FALSE(user().quality) << c.name;
    }
    EXPECT_FLOAT_EQ(qos.ratio, c.ratio) << c.name;
    EXPECT_EQ(user().custom_fps, c.custom_fps) << c.name;
  }
}

// Id 99 was never opened, so both requests are dropped: the shared ratio keeps its default and no
// record appears for the id.
TEST_F(PeerVideoOptions, UnknownConnectionChangesNothing) {
  zqh::OptionMessage options;
  options.set_image_quality(zqh::Best);
  options.set_custom_fps(60);
  apply_video_quality_options(qos, 99, options);
  EXPECT_FLOAT_EQ(qos.ratio, 0.67f);
  EXPECT_FALSE(qos.users().contains(99));
}

TEST_F(PeerVideoOptions, MiscRatesAndRecording) {
  zqh::Misc misc;
  misc.set_auto_adjust_fps(45);
  EXPECT_TRUE(apply_video_misc(qos, kConn, misc));
  EXPECT_EQ(user().auto_adjust_fps, 45u);
  EXPECT_EQ(user().max_fps(), 30u);  // an auto-adjusted rate alone never goes above 30

  misc.set_auto_adjust_fps(121);  // out of range: kept as it was
  // The result tells whether this kind of message is handled here, not whether its value was
  // accepted: a dropped rate still gives true, while refresh_video below gives false.
  EXPECT_TRUE(apply_video_misc(qos, kConn, misc));
  EXPECT_EQ(user().auto_adjust_fps, 45u);

  misc.set_client_record_status(true);
  EXPECT_TRUE(apply_video_misc(qos, kConn, misc));
  EXPECT_TRUE(qos.any_user_recording());
  misc.set_client_record_status(false);
  EXPECT_TRUE(apply_video_misc(qos, kConn, misc));
  EXPECT_FALSE(qos.any_user_recording());

  misc.set_refresh_video(true);
  EXPECT_FALSE(apply_video_misc(qos, kConn, misc));
}

}  // namespace
}  // namespace vantor::server
