// test-label: ui
// The arena with the region's six recognizers fed synthetic touch sequences on a manual clock:
// tap, double tap (300 ms, 100 px), long press (500 ms), slop 18, hold-drag, two-finger tap and
// the finger-count state machine with its 200 ms debounce.
#include "ui/common/widgets/gestures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

using Journal = std::vector<std::string>;

class GestureArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& tap = detector.install<TapGestureRecognizer>();
    tap.onTapDown = [this](const TapDownDetails&) { log("tapDown"); };
    tap.onTapUp = [this](const TapUpDetails&) { log("tapUp"); };
    tap.onTap = [this] { log("tap"); };
    auto& doubleTap = detector.install<DoubleTapGestureRecognizer>();
    doubleTap.onDoubleTapDown = [this](const TapDownDetails&) { log("doubleTapDown"); };
    doubleTap.onDoubleTap = [this] { log("doubleTap"); };
    auto& longPress = detector.install<LongPressGestureRecognizer>();
    longPress.onLongPressDown = [this](const LongPressDownDetails&) { log("longPressDown"); };
    longPress.onLongPress = [this] { log("longPress"); };
    longPress.onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails&) { log("longPressMove"); };
    longPress.onLongPressUp = [this] { log("longPressUp"); };
    auto& hold = detector.install<HoldTapMoveGestureRecognizer>();
    hold.onHoldDragStart = [this](const DragStartDetails&) { log("holdDragStart"); };
    hold.onHoldDragUpdate = [this](const DragUpdateDetails&) { log("holdDragUpdate"); };
    hold.onHoldDragEnd = [this](const DragEndDetails&) { log("holdDragEnd"); };
    auto& fingers = detector.install<DoubleFinerTapGestureRecognizer>();
    fingers.onDoubleFinerTapDown = [this](const TapDownDetails&) { log("doubleFinerTapDown"); };
    fingers.onDoubleFinerTap = [this](const TapDownDetails&) { log("doubleFinerTap"); };
    custom = &detector.install<CustomTouchGestureRecognizer>();
    custom->onOneFingerPanStart = [this](const DragStartDetails&) { log("panStart"); };
    custom->onOneFingerPanUpdate = [this](const DragUpdateDetails&) { log("panUpdate"); };
    custom->onOneFingerPanEnd = [this](const DragEndDetails&) { log("panEnd"); };
    custom->onOneFingerPanCancel = [this] { log("panCancel"); };
    custom->onTwoFingerScaleStart = [this](const ScaleStartDetails&) { log("scaleStart"); };
    custom->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& u) {
      log("scaleUpdate " + std::to_string(int(u.scale * 100)));
    };
    custom->onTwoFingerScaleEnd = [this](const ScaleEndDetails&) { log("scaleEnd"); };
    custom->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails&) { log("threeFingerUpdate"); };
  }

  void log(std::string what) { journal.push_back(std::move(what)); }
  Journal take() { return std::exchange(journal, {}); }
  bool saw(const std::string& what) const { return std::find(journal.begin(), journal.end(), what) != journal.end(); }

  void send(PointerPhase phase, int pointer, QPointF at) {
    const QPointF last = positions.count(pointer) ? positions[pointer] : at;
    positions[pointer] = at;
    detector.dispatch({phase, pointer, PointerKind::touch, at, at, at - last, 1, clock.now()});
  }
  void down(int pointer, QPointF at) { send(PointerPhase::down, pointer, at); }
  void move(int pointer, QPointF at) { send(PointerPhase::move, pointer, at); }
  void up(int pointer) { send(PointerPhase::up, pointer, positions[pointer]); }
  void wait(int ms) { clock.advance(Millis(ms)); }

  testkit::ManualUiClock clock;
  GestureDetector detector{clock};
  CustomTouchGestureRecognizer* custom = nullptr;
  std::map<int, QPointF> positions;
  Journal journal;
};

TEST_F(GestureArenaTest, SingleTapWaitsForTheDoubleTapWindowThenClicks) {
  down(1, {100, 100});
  EXPECT_EQ(take(), Journal{"longPressDown"});
  wait(50);
  up(1);
  wait(100);
  EXPECT_FALSE(saw("tapUp")) << "the double tap still holds the arena";
  wait(300);
  EXPECT_EQ(take(), (Journal{"tapDown", "tapUp", "tap"}));
  wait(1000);
  EXPECT_TRUE(take().empty());
}

TEST_F(GestureArenaTest, DoubleTapWithinTimeAndDistance) {
  struct Case {
    const char* name;
    int pause;
    QPointF second;
    bool doubleTap;
  };
  const Case cases[] = {
      {"close and quick", 50, {150, 100}, true},
      {"pause past 300 ms", 320, {100, 100}, false},
      {"120 px away", 50, {220, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    down(1, {100, 100});
    wait(50);
    up(1);
    wait(c.pause);
    down(2, c.second);
    wait(50);
    up(2);
    wait(1000);
    EXPECT_EQ(saw("doubleTap"), c.doubleTap);
    EXPECT_EQ(saw("doubleTapDown"), c.doubleTap);
    take();
  }
}

// Alone in its arena: beside the double tap, a quick second tap is the double tap's.
TEST(HoldTapMoveGestureRecognizerTest, QuickSecondTapEndsTheHoldDragAndItsStartStillFollows) {
  testkit::ManualUiClock clock;
  GestureDetector detector{clock};
  Journal journal;
  auto& hold = detector.install<HoldTapMoveGestureRecognizer>();
  hold.onHoldDragStart = [&](const DragStartDetails&) { journal.push_back("holdDragStart"); };
  hold.onHoldDragEnd = [&](const DragEndDetails&) { journal.push_back("holdDragEnd"); };
  const auto send = [&](PointerPhase phase, int pointer, QPointF at) {
    detector.dispatch({phase, pointer, PointerKind::touch, at, at, {}, 1, clock.now()});
  };
  send(PointerPhase::down, 1, {100, 100});
  clock.advance(Millis(60));
  send(PointerPhase::up, 1, {100, 100});
  clock.advance(Millis(50));
  send(PointerPhase::down, 2, {105, 100});
  clock.advance(Millis(100));
  send(PointerPhase::up, 2, {105, 100});
  EXPECT_EQ(journal, Journal{"holdDragEnd"});
  clock.advance(Millis(200));
  EXPECT_EQ(journal, (Journal{"holdDragEnd", "holdDragStart"})) << "the release does not stop the second press's timer";

  // A second press 30 ms after the first one's down starts over as a new first tap.
  journal.clear();
  send(PointerPhase::down, 3, {100, 100});
  clock.advance(Millis(10));
  send(PointerPhase::up, 3, {100, 100});
  clock.advance(Millis(20));
  send(PointerPhase::down, 4, {100, 100});
  clock.advance(Millis(10));
  send(PointerPhase::up, 4, {100, 100});
  clock.advance(Millis(1000));
  EXPECT_TRUE(journal.empty());
}

TEST_F(GestureArenaTest, SecondPressHeldOrDraggedStartsTheHoldDrag) {
  down(1, {100, 100});
  wait(60);
  up(1);
  wait(50);
  down(2, {100, 100});
  move(2, {110, 100});
  EXPECT_FALSE(saw("holdDragStart")) << "within the slop";
  move(2, {130, 100});
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "holdDragStart"), 1);
  EXPECT_TRUE(saw("holdDragUpdate"));
  up(2);
  EXPECT_TRUE(saw("holdDragEnd"));
}

TEST_F(GestureArenaTest, LongPressAfter500MsUnlessMovedPastTheSlop) {
  down(1, {100, 100});
  wait(499);
  EXPECT_FALSE(saw("longPress"));
  wait(1);
  EXPECT_TRUE(saw("longPress"));
  move(1, {160, 100});
  EXPECT_TRUE(saw("longPressMove")) << "moves after the press are allowed";
  up(1);
  EXPECT_TRUE(saw("longPressUp"));
  EXPECT_FALSE(saw("tapUp"));
  take();

  down(2, {100, 100});
  wait(100);
  move(2, {100, 119});
  wait(600);
  EXPECT_FALSE(saw("longPress"));
  EXPECT_TRUE(saw("panStart"));
  up(2);
}

TEST_F(GestureArenaTest, TwoFingerTapCountsFingersReleasedInTime) {
  struct Case {
    const char* name;
    int fingers;
    int released;
    bool moveOne;
    bool tap;
  };
  const Case cases[] = {
      {"two released", 2, 2, false, true},
      {"three, two released", 3, 2, false, true},
      {"one moved 20 px", 2, 2, true, false},
  };
  int pointer = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> ids;
    for (int i = 0; i < c.fingers; ++i) {
      ids.push_back(pointer++);
      down(ids.back(), {100.0 + 40 * i, 100});
    }
    if (c.moveOne) move(ids.front(), {120, 100});
    wait(50);
    for (int i = 0; i < c.released; ++i) up(ids[i]);
    wait(300);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "doubleFinerTap"), c.tap ? 1 : 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "doubleFinerTapDown"), c.fingers - 1);
    for (int i = c.released; i < c.fingers; ++i) up(ids[i]);
    wait(1000);
    take();
  }
}

TEST_F(GestureArenaTest, PinchScalesAgainstTheStartingSpread) {
  down(1, {100, 100});
  down(2, {200, 100});
  move(1, {80, 100});
  move(2, {220, 100});
  EXPECT_EQ(custom->currentState(), GestureState::twoFingerScale);
  move(1, {50, 100});
  move(2, {250, 100});
  const Journal seen = take();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "scaleStart"), seen.end());
  EXPECT_EQ(seen.back(), "scaleUpdate 200");
  up(1);
  EXPECT_TRUE(saw("scaleEnd"));
  take();
  // The finger left behind still feeds the scale until it rests for 200 ms.
  move(2, {260, 100});
  EXPECT_EQ(take(), Journal{"scaleUpdate 100"});
  wait(200);
  EXPECT_EQ(take(), Journal{"panStart"});
  move(2, {270, 100});
  EXPECT_EQ(take(), Journal{"panUpdate"});
  up(2);
  EXPECT_EQ(take(), Journal{"panEnd"});
  wait(200);
  EXPECT_EQ(custom->currentState(), GestureState::none);
}

TEST_F(GestureArenaTest, ThreeFingersToTwoDelaysTheScaleStart) {
  down(1, {100, 100});
  down(2, {150, 100});
  down(3, {200, 100});
  for (int y = 110; y <= 150; y += 10) {
    move(1, {100.0, double(y)});
    move(2, {150.0, double(y)});
    move(3, {200.0, double(y)});
  }
  EXPECT_EQ(custom->currentState(), GestureState::threeFingerVerticalDrag);
  EXPECT_TRUE(saw("threeFingerUpdate"));
  up(3);
  take();
  move(1, {90, 150});
  move(2, {160, 150});
  EXPECT_FALSE(saw("scaleStart"));
  wait(200);
  EXPECT_TRUE(saw("scaleStart"));
  EXPECT_EQ(custom->currentState(), GestureState::twoFingerScale);
}

}  // namespace
}  // namespace vantor::ui
