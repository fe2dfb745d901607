// test-label: video
#include "src/server/video_qos/video_qos.h"

#include <gtest/gtest.h>

#include <memory>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

// A controller on a hand-driven clock, with its own configuration.
struct QosFixture : ::testing::Test {
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  VideoQoS qos;

  void advance(std::chrono::milliseconds d) { clock.advance(d); }
  const UserData& user(ConnId id) { return qos.users().at(id); }
  uint32_t user_fps(ConnId id) { return user(id).fps.value_or(0); }

  // Opens a connection and lets its first second pass.
  void open(ConnId id) {
    qos.on_connection_open(id);
    advance(1100ms);
  }
  // Steady round trips until the connection's fps stops moving.
  void settle(ConnId id, uint32_t rtt = 50) {
    for (int i = 0; i < 40; ++i) qos.user_network_delay(id, rtt);
  }
};

TEST(QosUser, MaximumFpsFromCustomAndAutoAdjust) {
  struct Case {
    std::optional<uint32_t> custom, automatic;
    uint32_t max;
  };
  for (Case c : {Case{0, 50, 50}, Case{40, 50, 40}, Case{std::nullopt, 45, 30},
                 Case{std::nullopt, 20, 20}, Case{std::nullopt, std::nullopt, 30},
                 Case{200, std::nullopt, 120}, Case{0, std::nullopt, 1}, Case{60, 20, 20},
                 Case{0, 0, 1}}) {
    UserData u;
    u.custom_fps = c.custom;
    u.auto_adjust_fps = c.automatic;
    EXPECT_EQ(u.max_fps(), c.max) << c.custom.value_or(-1) << " " << c.automatic.value_or(-1);
  }
}

TEST(QosUser, ImageQualityRequests) {
  struct Case {
    int32_t value;
    QualityKind kind;
    float ratio;
  };
  for (Case c : {Case{2, QualityKind::Low, 0.5f}, Case{3, QualityKind::Balanced, 0.67f},
                 Case{4, QualityKind::Best, 1.5f}, Case{12800, QualityKind::Custom, 1.0f},
                 Case{256, QualityKind::Custom, 0.2f}, Case{0xFFF00, QualityKind::Custom, 40.0f}}) {
    const Quality q = Quality::from_request(c.value);
    EXPECT_EQ(q.kind, c.kind) << c.value;
    EXPECT_FLOAT_EQ(q.ratio(), c.ratio) << c.value;
  }
}

TEST_F(QosFixture, LatestQualityWinsAndSetsTheRatio) {
  qos.on_connection_open(1);
  qos.on_connection_open(2);
  EXPECT_EQ(qos.latest_quality().kind, QualityKind::Balanced);
  qos.user_image_quality(1, 4);
  EXPECT_FLOAT_EQ(qos.ratio, 1.5f);
  advance(5ms);
  qos.user_image_quality(2, 2);
  EXPECT_FLOAT_EQ(qos.ratio, 0.5f);
  qos.user_image_quality(99, 4);  // unknown connection: nothing
  EXPECT_FLOAT_EQ(qos.ratio, 0.5f);
}

TEST_F(QosFixture, FirstSecondOfAConnectionCapsTheCommonFps) {
  qos.on_connection_open(1);
  qos.user_custom_fps(1, 60);
  qos.update_display_data("monitor0", 0);
  EXPECT_EQ(qos.fps, 15u);  // no delay sample yet: counts as 15
  advance(1100ms);
  settle(1);
  EXPECT_EQ(user_fps(1), 60u);
  EXPECT_EQ(qos.fps, 60u);
  qos.on_connection_open(2);  // a new viewer holds everybody at 15 for one second
  qos.user_network_delay(2, 50);
  EXPECT_EQ(qos.fps, 15u);
  EXPECT_NEAR(qos.spf().count(), 1.0 / 15, 1e-9);
}

TEST_F(QosFixture, SlowStartReachesTheMaximumOnTheSecondSample) {
  open(1);
  qos.user_network_delay(1, 40);
  EXPECT_EQ(user_fps(1), 16u);  // 15 + 1
  qos.user_network_delay(1, 40);
  EXPECT_EQ(user_fps(1), 30u);  // doubled to 32, capped at 30
  EXPECT_EQ(user(1).slow_start, SlowStart::Ended);
  EXPECT_EQ(qos.fps, 30u);
}

TEST_F(QosFixture, CongestionCutsTheFpsAndRecoveryRestoresIt) {
  open(1);
  settle(1);  // base 50 ms, 30 fps
  ASSERT_EQ(user_fps(1), 30u);

  // One sample 700 ms above the base after a long good period: no cut.
  qos.user_network_delay(1, 750);
  EXPECT_EQ(user_fps(1), 30u);
  qos.user_network_delay(1, 750);
  EXPECT_EQ(user_fps(1), 30u);
  // The third in a row cuts by a fifth (quality cannot be reduced: no display).
  qos.user_network_delay(1, 750);
  EXPECT_EQ(user_fps(1), 24u);
  EXPECT_EQ(user(1).restore_fps, 30u);

  // A sample 1000 ms above the base halves at once.
  qos.user_network_delay(1, 1100);
  EXPECT_EQ(user_fps(1), 12u);

  // Two good samples bring the fps back to where it was before the cuts.
  qos.user_network_delay(1, 50);
  qos.user_network_delay(1, 50);
  EXPECT_EQ(user_fps(1), 30u);
  EXPECT_TRUE(user(1).restored);
  EXPECT_EQ(qos.fps, 30u);
}

TEST_F(QosFixture, OverdueAnswersBrakeTheFps) {
  struct Case {
    uint32_t custom_fps;
    uint64_t elapsed;
    uint32_t fps;
  };
  for (Case c : {Case{100, 2000, 100}, Case{100, 4500, 12}, Case{100, 10000, 5}, Case{3, 9000, 3},
                 Case{40, 3000, 10}}) {
    SCOPED_TRACE(c.elapsed);
    open(1);
    qos.user_custom_fps(1, c.custom_fps);
    settle(1);
    ASSERT_EQ(user_fps(1), c.custom_fps);
    qos.user_delay_response_elapsed(1, c.elapsed);
    EXPECT_EQ(user_fps(1), c.fps);
    EXPECT_EQ(user(1).braked, c.elapsed > 2000);
    qos.on_connection_close(1);
  }
}

TEST_F(QosFixture, DecodeRateReportedByTheClientCapsTheFps) {
  open(1);
  qos.user_custom_fps(1, 60);
  settle(1);
  ASSERT_EQ(qos.fps, 60u);
  qos.user_auto_adjust_fps(1, 24);  // the viewer decodes only 24 frames a second
  qos.user_network_delay(1, 50);
  EXPECT_EQ(qos.fps, 24u);
  qos.user_auto_adjust_fps(1, 500);  // out of range: ignored
  qos.user_network_delay(1, 50);
  EXPECT_EQ(qos.fps, 24u);
}

TEST_F(QosFixture, WithoutAbrTheRatioFollowsTheImageQuality) {
  zqh_common::config::Config::set_option("enable-abr", "N");
  open(1);
  EXPECT_FALSE(qos.abr);
  qos.new_display("monitor0");
  qos.set_support_changing_quality("monitor0", true);
  qos.user_image_quality(1, 4);
  qos.ratio = 0.9f;
  qos.update_display_data("monitor0", 30);
  EXPECT_FLOAT_EQ(qos.ratio, 1.5f);
}

TEST_F(QosFixture, AbrReducesTheRatioDownToTheFloorForBadConnections) {
  open(1);
  qos.user_image_quality(1, 4);  // Best: 1.5
  qos.new_display("monitor0");
  qos.set_support_changing_quality("monitor0", true);
  qos.bitrate = 2000;
  settle(1);

  // The encoder's bitrate follows the ratio, so ratio × 1000 / bitrate stays 0.75: floor 0.6.
  float previous = qos.ratio;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 3; ++i) qos.user_network_delay(1, 450);
    advance(3100ms);
    qos.update_display_data("monitor0", 30);
    qos.bitrate = static_cast<uint32_t>(qos.ratio / 1.5f * 2000);
    EXPECT_LE(qos.ratio, previous);
    previous = qos.ratio;
  }
  EXPECT_FLOAT_EQ(qos.ratio, 0.6f);

  // Good again: the ratio grows, by at most 150 kbit/s worth per adjustment.
  for (int i = 0; i < 5; ++i) qos.user_network_delay(1, 50);
  advance(3100ms);
  qos.bitrate = 3000;
  qos.ratio = 1.0f;
  qos.update_display_data("monitor0", 30);
  EXPECT_FLOAT_EQ(qos.ratio, 1.05f);
}

TEST_F(QosFixture, AbrWaitsThreeSecondsBetweenAdjustments) {
  open(1);
  qos.new_display("monitor0");
  qos.set_support_changing_quality("monitor0", true);
  for (int i = 0; i < 5; ++i) qos.user_network_delay(1, 50);
  qos.ratio = 0.4f;
  advance(3100ms);
  qos.update_display_data("monitor0", 30);
  EXPECT_FLOAT_EQ(qos.ratio, 0.46f);  // low delay and frames sent: 15 % more
  qos.ratio = 0.3f;
  advance(2500ms);
  qos.update_display_data("monitor0", 30);
  EXPECT_FLOAT_EQ(qos.ratio, 0.3f);
  advance(600ms);
  qos.update_display_data("monitor0", 30);
  EXPECT_FLOAT_EQ(qos.ratio, 0.345f);
}

TEST_F(QosFixture, ClosingTheLastConnectionRestoresTheDefaults) {
  open(1);
  open(2);
  qos.user_image_quality(1, 4);
  qos.bitrate = 1234;
  qos.new_display("monitor0");
  qos.on_connection_close(1);
  EXPECT_FLOAT_EQ(qos.ratio, 1.5f);
  qos.on_connection_close(2);
  EXPECT_EQ(qos.fps, 30u);
  EXPECT_FLOAT_EQ(qos.ratio, 0.67f);
  EXPECT_EQ(qos.bitrate, 0u);
  EXPECT_TRUE(qos.abr);
  EXPECT_TRUE(qos.displays().empty());
}

TEST_F(QosFixture, FrameIntervalFallsBackTo30FpsOutOfRange) {
  for (auto [fps, spf] : {std::pair{60u, 1.0 / 60}, std::pair{0u, 1.0 / 30}, std::pair{121u, 1.0 / 30}}) {
    qos.fps = fps;
    EXPECT_NEAR(qos.spf().count(), spf, 1e-9) << fps;
  }
}

}  // namespace
}  // namespace vantor::server
