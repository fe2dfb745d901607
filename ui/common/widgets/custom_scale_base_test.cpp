// test-label: ui
// The custom scale control: the two-piece slider scale with its snap at 100 %, the bounds of the
// plus and minus buttons, and the 300 ms quiet time before a percent reaches the session (one
// apply for a run of changes; none once the control is gone).
#include "ui/common/widgets/custom_scale_base.h"

#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(CustomScaleMapping, PercentAndPositionMeetAtOneThird) {
  struct Case {
    double pos;
    int percent;
  } cases[] = {{-0.5, 5}, {0.0, 5}, {1.0 / 6, 53}, {1.0 / 3, 100}, {2.0 / 3, 550}, {1.0, 1000}, {1.5, 1000}};
  for (const Case& c : cases) EXPECT_EQ(CustomScaleControls::_mapPosToPercent(c.pos), c.percent) << c.pos;
  for (int percent : {5, 50, 100, 101, 550, 1000})
    EXPECT_EQ(CustomScaleControls::_mapPosToPercent(CustomScaleControls::_mapPercentToPos(percent)), percent);
  EXPECT_DOUBLE_EQ(CustomScaleControls::_mapPercentToPos(1), 0.0);
  EXPECT_DOUBLE_EQ(CustomScaleControls::_mapPercentToPos(2000), 1.0);
}

TEST(CustomScaleMapping, PositionsNearOneThirdSnapToIt) {
  const double third = 1.0 / 3;
  for (double pos : {third - 0.00599, third - 0.003, third, third + 0.0059})
    EXPECT_DOUBLE_EQ(CustomScaleControls::_snapNormalizedPos(pos), third) << pos;
  EXPECT_NE(CustomScaleControls::_snapNormalizedPos(third + 0.0065), third);
  EXPECT_DOUBLE_EQ(CustomScaleControls::_snapNormalizedPos(-0.2), 0.0);
  EXPECT_DOUBLE_EQ(CustomScaleControls::_snapNormalizedPos(1.2), 1.0);
}

class CustomScaleControlsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    fake::settle();
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void settleLong() {
    for (int i = 0; i < 6; ++i) fake::settle();
  }
  std::vector<std::string> appliedPercents() {
    settleLong();
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_session_set_ui_option"))
      if (call.args.at(1) == "custom_scale_percent") out.push_back(call.args.at(2));
    return out;
  }
  std::unique_ptr<CustomScaleControls> make(std::vector<int>* heard = nullptr) {
    auto controls = std::make_unique<CustomScaleControls>(remote, [heard](int p) {
      if (heard) heard->push_back(p);
    });
    settleLong();
    return controls;
  }

  std::shared_ptr<FFI> remote;
};

TEST_F(CustomScaleControlsTest, StartsAtTheSessionsStoredPercent) {
  struct Case {
    fake::Value stored;
    int shown;
  } cases[] = {{{std::string("250")}, 250}, {{std::string("2000")}, 1000}, {{std::string("1")}, 5},
               {{std::string("")}, 100}, {{std::string("abc")}, 100}};
  for (const Case& c : cases) {
    fake::scriptReplies("wire_session_get_ui_option", {fake::ok(c.stored)});
    EXPECT_EQ(make()->scaleValue(), c.shown);
  }
}

TEST_F(CustomScaleControlsTest, ARunOfPressesAppliesOnceAfterQuiet) {
  std::vector<int> heard;
  auto controls = make(&heard);
  for (int i = 0; i < 10; ++i) {
    controls->nudgeScale(+1);
    clock.advance(Millis(100));
  }
  EXPECT_EQ(controls->scaleValue(), 110);
  EXPECT_TRUE(appliedPercents().empty());
  clock.advance(Millis(199));
  EXPECT_TRUE(appliedPercents().empty());
  clock.advance(Millis(1));
  EXPECT_EQ(appliedPercents(), (std::vector<std::string>{"110"}));
  EXPECT_EQ(heard.back(), 110);
  EXPECT_EQ(heard.size(), 11u) << "every press, then the applied percent";
}

TEST_F(CustomScaleControlsTest, ApplyingSwitchesTheViewToCustom) {
  fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string("original")})});
  auto controls = make();
  controls->onSliderChanged(1.0 / 3 + 0.004);
  EXPECT_EQ(controls->scaleValue(), 100);
  controls->onSliderChanged(0.0);
  clock.advance(Millis(300));
  EXPECT_EQ(appliedPercents(), (std::vector<std::string>{"5"}));
  const auto set = fake::callsOf("wire_session_set_view_style");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args.at(1), "custom");
}

TEST_F(CustomScaleControlsTest, ButtonsStopAtTheBounds) {
  fake::scriptReplies("wire_session_get_ui_option", {fake::ok({std::string("1000")})});
  auto controls = make();
  controls->plusButton()->click();
  EXPECT_EQ(controls->scaleValue(), 1000);
  controls->onSliderChanged(0.0);
  controls->minusButton()->click();
  EXPECT_EQ(controls->scaleValue(), 5);
  EXPECT_EQ(controls->slider()->value(), 0);
}

TEST_F(CustomScaleControlsTest, AChangeWaitingWhenTheControlGoesIsDropped) {
  auto controls = make();
  controls->nudgeScale(+1);
  clock.advance(Millis(250));
  controls.reset();
  clock.advance(Millis(500));
  EXPECT_TRUE(appliedPercents().empty());
}

}  // namespace
}  // namespace vantor::ui
