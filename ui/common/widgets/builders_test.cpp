// test-label: ui
// The input guard, unread badges, radio rows, the asynchronous box and the title bar.
#include "ui/common/widgets/builders.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_fake_core_loop.h"

namespace vantor::ui {
namespace {

using testkit::mouse;

// Presses and releases the pointer where `target` lies, delivered as the window would: to the
// topmost widget at that point.
void clickAt(QWidget& window, QWidget& target) {
  const QPoint at = target.mapTo(&window, target.rect().center());
  QWidget* hit = window.childAt(at);
  ASSERT_TRUE(hit);
  testkit::click(*hit, hit->mapFrom(&window, at));
}

TEST(BuildersTest, TheGuardAbsorbsPointerAndFocusOnlyWhileBlocked) {
  testkit::qt_application();
  QWidget window;
  auto* content = new QWidget;
  auto* button = new QPushButton("Apply", content);
  auto* field = new QLineEdit(content);
  field->move(0, 40);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  PreventMouseKey* guard = preventMouseKeyBuilder(true, content, &window);
  guard->resize(200, 100);
  window.resize(200, 100);
  window.show();
  QApplication::processEvents();

  clickAt(window, *button);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);

  guard->setBlock(false);
  clickAt(window, *button);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
  field->setFocus();
  guard->setBlock(true);
  EXPECT_FALSE(field->hasFocus());
}

TEST(BuildersTest, BadgesFollowTheirCountAndHideBelowOne) {
  testkit::qt_application();
  Observable<int> count(0);
  std::unique_ptr<UnreadBadge> badge(unreadMessageCountBuilder(&count));
  QWidget window;
  badge->setParent(&window);
  window.show();
  EXPECT_EQ(badge->size(), QSize(16, 16));
  EXPECT_EQ(badge->fontSize(), 10);
  struct Step {
    int count;
    bool visible;
  };
  for (Step step : {Step{3, true}, Step{0, false}, Step{-2, false}, Step{1, true}}) {
    count.set(step.count);
    EXPECT_EQ(badge->isVisible(), step.visible) << step.count;
    EXPECT_EQ(badge->count(), step.count);
  }
  const QImage shown = badge->grab().toImage();
  EXPECT_EQ(shown.pixelColor(8, 1), QColor(Qt::red));
  badge.release();

  std::unique_ptr<UnreadBadge> absent(unreadMessageCountBuilder(nullptr, {20, 12}));
  EXPECT_EQ(absent->size(), QSize(20, 20));
  EXPECT_EQ(absent->count(), 0);
  EXPECT_TRUE(absent->isHidden());

  Observable<int> unread(2);
  std::unique_ptr<QWidget> corner(unreadTopRightBuilder(unread));
  UnreadBadge* small = nullptr;
  for (QWidget* child : corner->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<UnreadBadge*>(child)) small = found;
  }
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), QSize(12, 12));
  EXPECT_EQ(small->fontSize(), 8);
  EXPECT_EQ(small->geometry().topRight(), QPoint(corner->width() - 1, 0));
  auto* icon = corner->findChild<QLabel*>();
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon->pixmap().isNull());
}

TEST(BuildersTest, RadioRowsChooseTheirValueOnlyWhenNotChosen) {
  testkit::qt_application();
  std::vector<QVariant> chosen;
  const auto onChanged = [&](const QVariant& value) { chosen.push_back(value); };
  std::unique_ptr<QWidget> other(getRadio(new QLabel("Light"), "light", "dark", onChanged));
  std::unique_ptr<QWidget> current(getRadio(new QLabel("Dark"), "dark", "dark", onChanged, true));
  auto* otherRadio = other->findChild<QRadioButton*>();
  auto* currentRadio = current->findChild<QRadioButton*>();
  EXPECT_FALSE(otherRadio->isChecked());
  EXPECT_TRUE(currentRadio->isChecked());
  EXPECT_LT(current->minimumHeight(), other->minimumHeight());  // dense

  otherRadio->click();
  mouse(*other->findChild<QLabel*>(), QEvent::MouseButtonRelease, {1, 1}, Qt::NoButton);
  currentRadio->click();  // not toggleable: stays chosen, nobody told
  EXPECT_EQ(chosen, (std::vector<QVariant>{"light", "light"}));
  EXPECT_FALSE(otherRadio->isChecked());  // the owner decides, by building again
  EXPECT_TRUE(currentRadio->isChecked());

  std::unique_ptr<QWidget> disabled(getRadio(new QLabel("Off"), 1, 2, nullptr));
  EXPECT_FALSE(disabled->findChild<QRadioButton*>()->isEnabled());
}

QCoro::Task<bridge::BridgeResult<QString>> later(Observable<int>& gate, bridge::BridgeResult<QString> answer) {
  while (gate.value() == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  co_return answer;
}

TEST(BuildersTest, TheAsyncBoxShowsOnlyAnArrivedNonEmptyValue) {
  testkit::qt_application();
  struct Case {
    const char* name;
    bridge::BridgeResult<QString> answer;
    bool built;
  };
  const Case cases[] = {
      {"a value", QString("ready"), true},
      {"an empty value", QString(), false},
      {"an error", bridge::BridgeError{"RESULT_ERROR", "no answer", {}}, false},
  };
  for (const Case& c : cases) {
    Observable<int> gate(0);
    int builds = 0;
    std::unique_ptr<QWidget> box(futureBuilder(later(gate, c.answer), [&](const QString& text) {
      ++builds;
      return new QLabel(text);
    }));
    QApplication::processEvents();
    EXPECT_EQ(box->findChild<QLabel*>(), nullptr) << c.name;  // still waiting
    gate.set(1);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(builds, c.built ? 1 : 0) << c.name;
    auto* label = box->findChild<QLabel*>();
    EXPECT_EQ(label != nullptr, c.built) << c.name;
    if (label) { EXPECT_EQ(label->text(), "ready"); }
  }

  // A box that goes before its value builds nothing.
  Observable<int> gate(0);
  int builds = 0;
  { std::unique_ptr<QWidget> gone(futureBuilder(later(gate, QString("x")), [&](const QString&) {
      ++builds;
      return new QLabel;
    })); }
  gate.set(1);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(builds, 0);
}

TEST(BuildersTest, TheTitleBarReportsDragsAndIsFiftySixHigh) {
  testkit::qt_application();
  QWidget window;
  window.resize(300, 200);
  std::vector<QPointF> moves;
  auto* bar = new CustomAppBar([&](QPointF delta) { moves.push_back(delta); }, new QLabel("Title"), &window);
  EXPECT_EQ(bar->sizeHint(), QSize(300, 56));
  EXPECT_EQ(bar->height(), 56);
  mouse(*bar, QEvent::MouseMove, {5, 5}, Qt::NoButton);
  mouse(*bar, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
  mouse(*bar, QEvent::MouseMove, {15, 8}, Qt::LeftButton);
  mouse(*bar, QEvent::MouseMove, {12, 20}, Qt::LeftButton);
  mouse(*bar, QEvent::MouseButtonRelease, {12, 20}, Qt::NoButton);
  mouse(*bar, QEvent::MouseMove, {40, 40}, Qt::NoButton);
  EXPECT_EQ(moves, (std::vector<QPointF>{{10, 3}, {-3, 12}}));
}

}  // namespace
}  // namespace vantor::ui
