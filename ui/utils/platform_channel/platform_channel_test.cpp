// test-label: ui
// The host channel's front on a fake runner, and the stand-in runner's answers.
#include "ui/utils/platform_channel/platform_channel.h"

#include <QCursor>
#include <QVariantList>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

using testkit::FakeHostChannel;

class PlatformChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    window.registry().put<HostChannel>(host);
  }
  WindowContext window{0, AppType::kMain, {}};
  std::shared_ptr<FakeHostChannel> host = std::make_shared<FakeHostChannel>();
};

TEST_F(PlatformChannelTest, ThemeGoesOutByName) {
  host->answer("setWindowTheme", QVariant());
  ASSERT_TRUE(LmPlatformChannel::of(window).changeSystemWindowTheme(SystemWindowTheme::kDark));
  ASSERT_TRUE(LmPlatformChannel::of(window).changeSystemWindowTheme(SystemWindowTheme::kLight));
  ASSERT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(host->calls[0].arguments, QVariant(QVariantMap{{"themeName", "dark"}}));
  EXPECT_EQ(host->calls[1].arguments, QVariant(QVariantMap{{"themeName", "light"}}));
}

TEST_F(PlatformChannelTest, BumpMouseAnswersTheRunnersBooleanAbsentAsFalse) {
  struct Case {
    QVariant reply;
    bool expected;
  };
  for (const Case& c : {Case{QVariant(true), true}, Case{QVariant(false), false}, Case{QVariant(), false}}) {
    host->answer("bumpMouse", c.reply);
    bridge::BridgeResult<bool> moved = LmPlatformChannel::of(window).bumpMouse(0, 0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.value(), c.expected);
  }
  ASSERT_EQ(host->callsOf("bumpMouse").size(), 3u);
  EXPECT_EQ(host->calls[0].arguments, QVariant(QVariantMap{{"dx", 0}, {"dy", 0}}));
}

TEST_F(PlatformChannelTest, ChannelErrorsReachTheCaller) {
  bridge::BridgeResult<bridge::Unit> ended = LmPlatformChannel::of(window).terminate();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, kNotImplemented);
  host->answer("bumpMouse", bridge::BridgeError{"CHANNEL_ERROR", "gone", {}});
  EXPECT_EQ(LmPlatformChannel::of(window).bumpMouse(1, 2).error().code, "CHANNEL_ERROR");

  // A window without a channel fails the same way, and windows do not share fronts.
  WindowContext bare{4, AppType::kRemote, {}};
  EXPECT_EQ(LmPlatformChannel::of(bare).terminate().error().code, kNotImplemented);
  EXPECT_NE(&LmPlatformChannel::of(bare), &LmPlatformChannel::of(window));
  EXPECT_EQ(&LmPlatformChannel::of(window), &LmPlatformChannel::of(window));
}

TEST_F(PlatformChannelTest, RunnerCallsReachTheUiHandler) {
  std::vector<QVariant> deltas;
  host->deliver("onMouseDelta", QVariantMap{{"dx", 1}});
  host->setMethodCallHandler([&](const QString& method, const QVariant& arguments) {
    if (method == "onMouseDelta") deltas.push_back(arguments);
  });
  host->deliver("onMouseDelta", QVariantMap{{"dx", 3}, {"dy", -2}});
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0].toMap().value("dy").toInt(), -2);
}

}  // namespace
}  // namespace vantor::ui
