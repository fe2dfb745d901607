// test-label: ui
// The mobile action bar: its scale and place over the window, its buttons, rebuilding and dragging.
#include "ui/common/widgets/mobile_actions_overlay.h"

#include <QApplication>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

struct FakeInputModel : InputModel {
  FakeInputModel() : InputModel(std::weak_ptr<FFI>()) {}
  void onMobileBack() override { ++back; }
  void onMobileHome() override { ++home; }
  void onMobileApps() override { ++apps; }
  int back = 0;
  int home = 0;
  int apps = 0;
};

struct WithApplication {
  WithApplication() { testkit::qt_application(); }
};

// A shown 800 by 600 window with the session models the entry is lent.
struct MobileActionsFixture : ::testing::Test, WithApplication {
  MobileActionsFixture() {
    window.resize(800, 600);
    window.show();
    QApplication::processEvents();
  }
  MobileActionsOverlayEntry* make() {
    return makeMobileActionsOverlayEntry([this] { ++hidden; }, {&canvas, &input, &positions}, &window);
  }
  QToolButton* button(const char* name) { return entry->bar()->findChild<QToolButton*>(name); }

  QWidget window;
  WindowContext context{0, AppType::kRemote, {}};
  CanvasModel canvas{context, QUuid::createUuid()};
  FakeInputModel input;
  DraggablePositions positions;
  MobileActionsOverlayEntry* entry = nullptr;
  int hidden = 0;
};

TEST_F(MobileActionsFixture, ScaleIsTwiceTheCanvasAtLeastPointEightyFive) {
  struct Case {
    double canvas;
    QSize bar;
  };
  for (Case c : {Case{0.3, {170, 38}}, Case{0.425, {170, 38}}, Case{0.5, {200, 45}}, Case{1, {400, 90}}}) {
    positions.mobileActions = {};
    canvas.scale.set(c.canvas);
    entry = make();
    EXPECT_EQ(entry->bar()->size(), c.bar) << c.canvas;
    delete entry;
  }
}

TEST_F(MobileActionsFixture, AnUnplacedBarStartsCentredNearTheBottom) {
  entry = make();
  EXPECT_EQ(positions.mobileActions.offset(), QPointF(200, 350));
  EXPECT_EQ(entry->bar()->pos(), QPoint(200, 350));
}

TEST(DraggableKeyPositionTest, AdjustsIntoTheWindowOnlyWhereItLiesOutside) {
  struct Case {
    QSizeF window;
    QPointF from;
    QPointF to;
  };
  // A 200 by 45 box at scale 2 is 400 by 90.
  for (Case c : {
           Case{{800, 600}, {10, 20}, {10, 20}},
           Case{{800, 600}, {400, 482}, {400, 482}},
           Case{{800, 600}, {700, 100}, {400, 100}},
           Case{{800, 600}, {10, 590}, {10, 482}},
           Case{{800, 600}, {700, 590}, {400, 482}},
           Case{{300, 100}, {50, 50}, {0, 0}},
           Case{{800, 600}, {-30, -5}, {0, 0}},
       }) {
    DraggableKeyPosition position;
    EXPECT_TRUE(position.isInvalid());
    position.update(c.from);
    EXPECT_FALSE(position.isInvalid());
    position.tryAdjust(c.window, 200, 45, 2);
    EXPECT_EQ(position.offset(), c.to) << c.from.x() << "," << c.from.y();
  }
}

TEST_F(MobileActionsFixture, APlacedBarIsAdjustedOnEachBuild) {
  positions.mobileActions.update({700, 590});
  entry = make();
  EXPECT_EQ(entry->bar()->pos(), QPoint(400, 482));

  // A smaller canvas scale builds a smaller bar where the last one was.
  QPointer<DraggableMobileActions> first = entry->bar();
  canvas.scale.set(0.5);
  EXPECT_FALSE(first);
  EXPECT_EQ(entry->bar()->size(), QSize(200, 45));
  EXPECT_EQ(entry->bar()->pos(), QPoint(400, 482));

  window.resize(500, 300);
  EXPECT_EQ(entry->bar()->pos(), QPoint(300, 227));
  EXPECT_EQ(positions.mobileActions.offset(), QPointF(300, 227));
}

TEST_F(MobileActionsFixture, ButtonsReachTheInputModelAndTheHideCallback) {
  entry = make();
  for (const char* name : {"back", "home", "home", "recent", "hide"}) {
    QToolButton* pressed = button(name);
    ASSERT_TRUE(pressed) << name;
    testkit::click(*pressed, pressed->rect().center());
  }
  EXPECT_EQ(input.back, 1);
  EXPECT_EQ(input.home, 2);
  EXPECT_EQ(input.apps, 1);
  EXPECT_EQ(hidden, 1);
}

TEST_F(MobileActionsFixture, DraggingMovesTheBarAndItsPosition) {
  entry = make();
  DraggableMobileActions& bar = *entry->bar();
  const QPointF grab(5, 5);
  testkit::mouse(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  testkit::mouse(bar, QEvent::MouseMove, grab + QPointF(-50, -100), Qt::LeftButton);
  testkit::mouse(bar, QEvent::MouseButtonRelease, grab + QPointF(-150, -100), Qt::NoButton);
  EXPECT_EQ(bar.pos(), QPoint(150, 250));
  EXPECT_EQ(positions.mobileActions.offset(), QPointF(150, 250));
}

TEST_F(MobileActionsFixture, DraggingPastAnEdgeKeepsTheBarInsideOnThatEdge) {
  struct Case {
    QPointF movement;
    QPoint to;
  };
  // The 400 by 90 bar starts at 200, 350 in the 800 by 600 window.
  for (Case c : {Case{{-500, -400}, {0, 0}}, Case{{300, 400}, {400, 510}}, Case{{-50, 400}, {150, 510}}}) {
    positions.mobileActions = {};
    entry = make();
    DraggableMobileActions& bar = *entry->bar();
    const QPointF grab(5, 5);
    testkit::mouse(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    testkit::mouse(bar, QEvent::MouseMove, grab + c.movement, Qt::LeftButton);
    testkit::mouse(bar, QEvent::MouseButtonRelease, grab + c.movement, Qt::NoButton);
    EXPECT_EQ(bar.pos(), c.to) << c.movement.x() << "," << c.movement.y();
    EXPECT_EQ(positions.mobileActions.offset(), QPointF(c.to));
    delete entry;
  }
}

}  // namespace
}  // namespace vantor::ui
