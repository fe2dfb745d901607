// test-label: ui
// The cursor's touch moves: image points to the peer's coordinates under offset, scale, display
// origin and vertical adjustment, refused off the view or the displays; the pan kept on the
// displays and in view; a finger outside this window driving the peer's other window.
#include "ui/models/cursor_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

struct TouchCursor {
  explicit TouchCursor(CursorCanvasView view, std::optional<QRectF> displays)
      : canvas(view),
        rect(displays),
        model(window, nullptr,
              CursorSessionAccess{.movePeerPointer = [this](double x, double y) { moves.emplace_back(x, y); },
                                  .canvas = [this] { return canvas; },
                                  .displayRect = [this] { return rect; },
                                  .findRemoteCoords =
                                      [this](const std::vector<RemoteWindowCoords>&, QPointF at) {
                                        return lookup && !lookup(at) ? std::nullopt : other;
                                      },
                                  .fillRemoteCoordsAndGetCurFrame =
                                      [this](std::vector<RemoteWindowCoords>& list) { return fill(list); }}) {}

  QCoro::Task<std::optional<QRectF>> fill(std::vector<RemoteWindowCoords>& list) {
    list.push_back({});
    co_return frame;
  }

  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  CursorCanvasView canvas;
  std::optional<QRectF> rect;
  std::optional<OtherWindowTarget> other;
  std::function<bool(QPointF)> lookup;  // where `other` is found; unset: everywhere
  std::optional<QRectF> frame;
  std::vector<QPointF> moves;
  CursorModel model;
};

TEST(CursorModelTouch, ViewPointsToRemoteCoordinates) {
  struct Case {
    const char* name;
    CursorCanvasView canvas;
    QPointF origin;
    std::optional<QRectF> displays;
    QPointF view;
    std::optional<QPointF> remote;
  };
  const Case cases[] = {
      {"scale 1", {0, 0, 1, {800, 600}}, {0, 0}, QRectF(0, 0, 1920, 1080), {100, 50}, QPointF(100, 50)},
      {"offset and scale 0.5", {40, 20, 0.5, {800, 600}}, {0, 0}, QRectF(0, 0, 1920, 1080), {140, 70}, QPointF(200, 100)},
      {"second display's origin", {0, 0, 1, {800, 600}}, {1920, 0}, std::nullopt, {10, 10}, QPointF(1930, 10)},
      {"adjusted vertically", {0, 0, 1, {800, 600}, 1, 30}, {0, 0}, std::nullopt, {10, 40}, QPointF(10, 10)},
      {"right edge of the view included", {0, 0, 1, {800, 600}}, {0, 0}, std::nullopt, {800, 600}, QPointF(800, 600)},
      {"past the view", {0, 0, 1, {800, 600}}, {0, 0}, std::nullopt, {801, 10}, std::nullopt},
      {"in view, off the displays", {0, 0, 1, {800, 600}}, {0, 0}, QRectF(0, 0, 400, 300), {500, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchCursor cursor(c.canvas, c.displays);
    cursor.model.updateDisplayOrigin(c.origin.x(), c.origin.y(), false);
    EXPECT_EQ(cursor.model.getRemotePosInRect(c.view), c.remote);
    EXPECT_EQ(cursor.model.move(c.view.x(), c.view.y()), c.remote.has_value());
    EXPECT_EQ(cursor.moves, c.remote ? std::vector<QPointF>{*c.remote} : std::vector<QPointF>{});
  }
}

TEST(CursorModelTouch, PanStaysOnTheDisplaysAndInView) {
  struct Case {
    const char* name;
    QPointF delta;
    std::optional<QPointF> cursor;  // none: nothing moves
  };
  // Displays 0..1000 x 0..500 at scale 2 in a view of 800 x 600 (400 x 300 of the peer).
  const Case cases[] = {
      {"inside", {20, 10}, QPointF(110, 105)},
      {"x past the view", {800, 10}, QPointF(400, 105)},
      {"both past the displays", {-400, -400}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchCursor cursor({0, 0, 2, {800, 600}}, QRectF(0, 0, 1000, 500));
    ASSERT_TRUE(cursor.model.move(200, 200));
    cursor.moves.clear();
    cursor.model.updatePan(c.delta, {300, 300});
    EXPECT_EQ(cursor.model.offset(), c.cursor.value_or(QPointF(100, 100)));
    EXPECT_EQ(cursor.moves, c.cursor ? std::vector<QPointF>{*c.cursor} : std::vector<QPointF>{});
  }
}

// What a window answers to another window's pan: the peer point under its image's top-left.
TEST(CursorModelTouch, MoveLocalTakesThePeerPointUnderTheImagesTopLeft) {
  TouchCursor cursor({-560, -240, 0.5, {800, 600}, 1}, QRectF(1920, 0, 3840, 2160));
  cursor.model.updateDisplayOrigin(1920, 0, false);
  cursor.model.moveLocal();
  EXPECT_EQ(cursor.model.offset(), QPointF(560 / 0.5 + 1920, 240 / 0.5));
  EXPECT_TRUE(cursor.moves.empty()) << "the peer's pointer stays";
}

// Frames and finger positions are device-independent pixels at any screen pixel ratio.
TEST(CursorModelTouch, FingerOutsideTheWindowDrivesTheOtherWindow) {
  struct Case {
    const char* name;
    double ratio;
    QPointF finger;
    std::optional<QPointF> otherPeerPoint;  // none: the pan stays in this window
  };
  // This window 800 x 600 at the screen's origin; the other one right of it, scale 0.5, its
  // image's top-left on the peer's (1920, 0).
  const Case cases[] = {
      {"ratio 1, on the other window", 1, {850, 100}, QPointF((850 - 800) / 0.5 + 1920, 100 / 0.5)},
      {"ratio 2, on the other window", 2, {850, 100}, QPointF((850 - 800) / 0.5 + 1920, 100 / 0.5)},
      {"ratio 2, still in this window", 2, {500, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchCursor cursor({0, 0, 1, {800, 600}, c.ratio}, QRectF(0, 0, 1920, 1080));
    cursor.frame = QRectF(0, 0, 800, 600);
    const QRectF otherWindow(800, 0, 800, 600);
    cursor.other = OtherWindowTarget{otherWindow.topLeft() - cursor.frame->topLeft(), 0.5, {1920, 0}};
    cursor.lookup = [&](QPointF at) { return otherWindow.translated(-cursor.frame->topLeft()).contains(at); };
    ASSERT_TRUE(cursor.model.move(100, 100));
    cursor.model.trySetRemoteWindowCoords();
    EXPECT_TRUE(cursor.model.otherRemoteWindows().empty()) << "filled on the next turn of the loop";
    cursor.clock.advance(Millis(0));
    ASSERT_EQ(cursor.model.otherRemoteWindows().size(), 1u);
    cursor.moves.clear();

    cursor.model.updatePan({10, 0}, c.finger);
    if (c.otherPeerPoint) {
      EXPECT_EQ(cursor.moves, std::vector<QPointF>{*c.otherPeerPoint});
      EXPECT_EQ(cursor.model.offset(), QPointF(100, 100));
    } else {
      EXPECT_EQ(cursor.moves, std::vector<QPointF>{QPointF(110, 100)});
    }

    cursor.model.clearRemoteWindowCoords();
    EXPECT_TRUE(cursor.model.otherRemoteWindows().empty());
    EXPECT_FALSE(cursor.model.windowFrame());
  }
}

}  // namespace
}  // namespace vantor::ui
