// test-label: ui
// Menu entries in an offscreen menu: buttons that close or keep the menu, switches over a store
// that may refuse (read back after each write) or over a flag, clicks on the row and on the box,
// disabled entries, the box's scale, labels moving between styles on the manual clock, accessible
// names, and screenshots of a menu in the light and the dark theme.
#include "ui/desktop/widgets/menu_entries.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

using bridge::BridgeError;
using bridge::BridgeResult;
using bridge::Unit;

// A store behind a switch: answers after `delay` on the manual clock (at once when zero), keeps
// what is written unless it refuses or fails.
struct Store {
  // Used only for a delay above zero.
  testkit::ManualUiClock* clock;
  bool stored = false;
  bool refuses = false;
  bool fails = false;
  Millis delay{0};
  std::vector<bool> writes = {};
  // When set, each write adds "write" to it, so a test can compare its place with that of other
  // steps.
  std::vector<std::string>* order = nullptr;
};

// Looks at the stored value after the wait, so the answer is what the store holds at that moment.
// Without a delay nothing suspends, and the answer is there when the call returns; most tests here
// rely on this and never advance the clock.
QCoro::Task<BridgeResult<bool>> readFrom(Store* store) {
  if (store->delay.count() > 0) co_await store->clock->sleep(store->delay);
  co_return store->stored;
}

// Notes each attempt before deciding on it, so `writes` also holds those that came to nothing. A
// failing store answers with an error; a refusing one answers with success but keeps its old
// value, which only reading back reveals.
QCoro::Task<BridgeResult<Unit>> writeTo(Store* store, bool value) {
  store->writes.push_back(value);
  if (store->order) store->order->push_back("write");
  if (store->fails) co_return BridgeError{"RESULT_ERROR", "refused", {}};
  if (!store->refuses) store->stored = value;
  co_return Unit{};
}

// Keeps the answer of a task in `answer`.
QCoro::Task<> answerInto(QCoro::Task<BridgeResult<Unit>> task, std::optional<BridgeResult<Unit>>* answer) {
  // `answer` stays empty until the task is done, so a test can tell a finished task from a waiting
  // one. It must outlive the task.
  BridgeResult<Unit> result = co_await std::move(task);
  answer->emplace(std::move(result));
}

// Opens menus under `top` on a manual clock, so delayed reads and style changes move on only when
// a test calls advance().
class MenuEntriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testkit::qt_application(); }
  void SetUp() override { top.show(); }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    // A closed menu is only marked for deletion by deleteLater(). Carrying that out here removes
    // the menus while the clock and the themes they refer to still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  const AppTheme& theme(bool dark = false) {
    return dark ? MyTheme::of(context).darkTheme() : MyTheme::of(context).lightTheme();
  }
  // Uses the default configuration, so dividers are 3 pixels thick and no width is fixed. The
  // style sheet goes on `top`, from which the menu, its child, inherits it.
  PopupMenu* open(const MenuEntries& entries, bool dark = false) {
    top.setStyleSheet(theme(dark).styleSheet);
    return showMenu(clock, theme(dark), &top, entries, {}, {QRect(100, 100, 0, 0)});
  }
  // Each row sits in a QWidgetAction, so the index is the entry's place in the list, dividers
  // counted too.
  static QWidget* row(QMenu* menu, int index) {
    return static_cast<QWidgetAction*>(menu->actions().at(index))->defaultWidget();
  }
  // Both callbacks refer to the caller's store, which must live as long as the switch can still
  // read or write.
  std::shared_ptr<MenuEntrySwitch> storedSwitch(Store& store, MenuEntrySwitch::Options options = {}) {
    return MenuEntrySwitch::make([&store] { return readFrom(&store); },
                                 [&store](bool value) { return writeTo(&store, value); }, "Switch",
                                 std::move(options));
  }

  // Members are destroyed in reverse order, so the clock outlives the context that was given its
  // address.
  testkit::ManualUiClock clock;
  WindowContext context{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget top;
};

TEST_F(MenuEntriesTest, AButtonThatDoesNotDismissRunsItsActionAndLeavesTheMenuOpen) {
  int actions = 0;
  int dismissed = 0;
  auto button = std::make_shared<MenuEntryButton>(MenuEntryButton::text("Stay"), [&] { ++actions; });
  // Set although dismissOnClicked stays false: tryPop() returns before it gets to this callback.
  button->onDismissed = [&] { ++dismissed; };
  PopupMenu* menu = open({button});
  testkit::click(*row(menu, 0), QPointF(5, 5));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(dismissed, 0);
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(MenuEntriesTest, ADisabledButtonIgnoresClicksUntilEnabled) {
  int actions = 0;
  auto button = std::make_shared<MenuEntryButton>(MenuEntryButton::text("Later"), [&] { ++actions; });
  button->enabled = std::make_shared<Observable<bool>>(false);
  PopupMenu* menu = open({button});
  QWidget* shown = row(menu, 0);
  testkit::click(*shown, QPointF(5, 5));
  EXPECT_EQ(actions, 0);
  // The row already on show listens to this flag, so the same widget takes the next click without
  // being rebuilt, and without a step of the clock.
  button->enabled->set(true);
  testkit::click(*shown, QPointF(5, 5));
  EXPECT_EQ(actions, 1);
}

TEST_F(MenuEntriesTest, ARefusedSwitchShowsTheStoredValueAgain) {
  // The box starts empty in both rounds, so the click asks for true each time. When the store
  // refuses, the write still succeeds, the read-back finds false, and the box stays empty.
  for (bool refuses : {false, true}) {
    Store store{&clock};
    store.refuses = refuses;
    auto entry = storedSwitch(store);
    PopupMenu* menu = open({entry});
    QCheckBox* box = row(menu, 0)->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    testkit::click(*box, box->rect().center());
    EXPECT_EQ(store.writes, std::vector<bool>{true}) << refuses;
    EXPECT_EQ(entry->value.value(), !refuses);
    EXPECT_EQ(box->isChecked(), !refuses) << "the box shows what the store holds";
    menu->close();
  }
}

TEST_F(MenuEntriesTest, AFailedWriteKeepsTheStateAndIsAnswered) {
  Store store{&clock};
  // Set before the switch is made, because make() reads the store at once; the state therefore
  // starts as true.
  store.stored = true;
  store.fails = true;
  auto entry = storedSwitch(store);
  std::optional<BridgeResult<Unit>> failed;
  QCoro::Task<> storing = answerInto(entry->setOption(false), &failed);
  // The answer is already there, since neither the write nor anything after it waits.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok());
  EXPECT_TRUE(entry->value.value());
  std::optional<BridgeResult<Unit>> nothing;
  // An absent value is answered with success before the store is asked, so `writes` keeps its
  // single false.
  QCoro::Task<> absent = answerInto(entry->setOption(std::nullopt), &nothing);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->ok());
  EXPECT_EQ(store.writes, std::vector<bool>{false});
}

TEST_F(MenuEntriesTest, TheBoxAndTheRowBothReachSetOption) {
  auto flag = std::make_shared<Observable<bool>>(false);
  std::vector<bool> writes;
  Store store{&clock};
  std::vector<std::string> order;
  store.order = &order;
  auto entry = std::make_shared<MenuEntrySwitchSync>(
      flag, [&store](bool value) { return writeTo(&store, value); }, "Flag");
  entry->dismissOnClicked = true;
  entry->onDismissed = [&] { order.push_back("dismissed"); };
  // The flag and the entry carry over from round to round while the menu is built anew. The box is
  // clicked with the flag at false and stores true; the row then negates that true and stores
  // false.
  for (bool onBox : {true, false}) {
    PopupMenu* menu = open({entry});
    QWidget* shown = row(menu, 0);
    QCheckBox* box = shown->findChild<QCheckBox*>();
    if (onBox) {
      testkit::click(*box, box->rect().center());
    } else {
      testkit::click(*shown, QPointF(5, 5));
    }
    EXPECT_FALSE(menu->isVisible()) << onBox;
  }
  // The box sets its new value, the row the negated state; each closes the menu first.
  EXPECT_EQ(store.writes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(flag->value());
  EXPECT_EQ(order, (std::vector<std::string>{"dismissed", "write", "dismissed", "write"}));
}

TEST_F(MenuEntriesTest, ADisabledSwitchIgnoresItsRowAndItsBoxAndKeepsItsLabelStyle) {
  Store store{&clock};
  auto enabled = std::make_shared<Observable<bool>>(false);
  auto entry = storedSwitch(store, {.enabled = enabled});
  PopupMenu* menu = open({entry});
  QWidget* shown = row(menu, 0);
  QCheckBox* box = shown->findChild<QCheckBox*>();
  testkit::click(*box, box->rect().center());
  testkit::click(*shown, QPointF(5, 5));
  // Making the switch only reads, so any write seen here could come only from one of the two
  // clicks.
  EXPECT_TRUE(store.writes.empty());
  EXPECT_FALSE(box->isChecked());
  // Empty when the switch was made; building the menu filled it.
  ASSERT_TRUE(entry->labelStyle);
  EXPECT_EQ(entry->labelStyle->value(), MenuEntryBase::enabledStyle(theme()));
  enabled->set(true);
  testkit::click(*shown, QPointF(5, 5));
  EXPECT_EQ(store.writes, std::vector<bool>{true});
}

TEST_F(MenuEntriesTest, ASwitchShowsAnEmptyBoxUntilItsStoreAnswers) {
  Store store{&clock};
  store.stored = true;
  // Makes the first read wait on the manual clock, so the menu is built while the state still has
  // its initial false.
  store.delay = Millis(50);
  auto entry = storedSwitch(store);
  PopupMenu* menu = open({entry});
  QCheckBox* box = row(menu, 0)->findChild<QCheckBox*>();
  EXPECT_FALSE(box->isChecked());
  // Ends the wait exactly. The read then sets the state, whose listener checks the box already on
  // show.
  clock.advance(Millis(50));
  EXPECT_TRUE(box->isChecked());
}

TEST_F(MenuEntriesTest, TheSwitchBoxIsFourFifthsOfAPlainOne) {
  auto entry = std::make_shared<MenuEntrySwitchSync>(
      std::make_shared<Observable<bool>>(true), [](bool) -> QCoro::Task<BridgeResult<Unit>> { co_return Unit{}; },
      "Scaled");
  PopupMenu* menu = open({entry});
  // Also a child of `top`, so both boxes have the same style sheet and their sizes can be
  // compared.
  QCheckBox plain(&top);
  const QSize full = plain.sizeHint();
  QCheckBox* box = row(menu, 0)->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->size(), QSize(qRound(full.width() * 0.8), qRound(full.height() * 0.8)));
  EXPECT_EQ(box->accessibleName(), "Scaled");
  EXPECT_EQ(row(menu, 0)->accessibleName(), "Scaled");
  EXPECT_EQ(menu->accessibleName(), "Popup menu");
}

// The colour a row's label is shown in now.
QColor labelColor(QWidget* row) {
  // Takes the colour from the style sheet that applyStyle() wrote, in which the alpha comes first.
  // The label is looked up anew at each call, because a button row replaces its label at every
  // step and a kept pointer would dangle.
  const QRegularExpressionMatch match =
      QRegularExpression("color: (#[0-9a-fA-F]+)").match(row->findChild<QLabel*>()->styleSheet());
  return QColor(match.captured(1));
}

TEST_F(MenuEntriesTest, LabelsMoveBetweenStylesOver200Ms) {
  // Written with its alpha so that it equals the colour parsed back from the style sheet.
  const QColor red = QColor::fromRgba(0xFFFF0000);
  auto button = std::make_shared<MenuEntryButton>(MenuEntryButton::text("Fading"), [] {});
  button->enabled = std::make_shared<Observable<bool>>(true);
  auto flag = std::make_shared<Observable<bool>>(false);
  auto toggle = std::make_shared<MenuEntrySwitchSync>(
      flag, [](bool) -> QCoro::Task<BridgeResult<Unit>> { co_return Unit{}; }, "Restyled");
  PopupMenu* menu = open({button, toggle});
  const QColor enabled = MenuEntryBase::enabledStyle(theme()).color;
  struct Case {
    const char* name;
    QWidget* row;
    std::function<void()> change;
    QColor to;
  };
  // The cases run one after the other on the same clock; each change starts a move of its own from
  // that moment.
  const std::vector<Case> cases = {
      {"a button disabled", row(menu, 0), [&] { button->enabled->set(false); }, MenuEntryBase::disabledStyle().color},
      {"a switch given a new style", row(menu, 1), [&] { toggle->labelStyle->set({red, 14, 400}); }, red},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(labelColor(c.row), enabled) << c.name;
    c.change();
    // A change only starts the timers; the first frame is due 16 ms later.
    EXPECT_EQ(labelColor(c.row), enabled) << c.name << ": not at once";
    // The last frame due by now is the one at 96 ms, so the mix may stand at 0.48 instead of 0.5.
    // Over a full channel of 255 that is about 5 steps, within the tolerance of 12.
    clock.advance(Millis(100));
    const QColor midway = labelColor(c.row);
    const QColor expected = mixColor(enabled, c.to, 0.5);
    EXPECT_NEAR(midway.red(), expected.red(), 12) << c.name;
    EXPECT_NEAR(midway.green(), expected.green(), 12) << c.name;
    EXPECT_NEAR(midway.blue(), expected.blue(), 12) << c.name;
    clock.advance(Millis(100));
    EXPECT_EQ(labelColor(c.row), c.to) << c.name << ": there at 200 ms";
    // Goes well past the end, where a frame timer that was not stopped could still change the
    // label.
    clock.advance(Millis(500));
    EXPECT_EQ(labelColor(c.row), c.to) << c.name;
  }
  EXPECT_EQ(row(menu, 0)->accessibleName(), "Fading");
  // Enabled again halfway back: it turns from where it is, and clicks count at once.
  button->enabled->set(true);
  clock.advance(Millis(100));
  // Turns the move round after 100 of its 200 ms. The new move starts from the mixed colour and
  // takes the full 200 ms again.
  button->enabled->set(false);
  const QColor turned = labelColor(row(menu, 0));
  // One frame of the new move, 16 of 200 ms or 0.08 of the way. Had it started from the enabled
  // style, the colour would leap back almost to that.
  clock.advance(Millis(16));
  EXPECT_NEAR(labelColor(row(menu, 0)).red(), turned.red(), 12) << "no jump back to the enabled colour";
  // Now 216 ms after the turn, so the new move is over.
  clock.advance(Millis(200));
  EXPECT_EQ(labelColor(row(menu, 0)), MenuEntryBase::disabledStyle().color);
}

// Within a few steps per channel: antialiasing and rounding.
bool near(QColor shown, QColor expected, int tolerance) {
  return std::abs(shown.red() - expected.red()) <= tolerance &&
         std::abs(shown.green() - expected.green()) <= tolerance &&
         std::abs(shown.blue() - expected.blue()) <= tolerance;
}

// Lays a translucent colour over an opaque one, weighting each channel by the upper colour's
// alpha; the alpha of `under` plays no part.
QColor blended(QColor over, QColor under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                          over.blueF() * a + under.blueF() * (1 - a));
}

// The pixel of `area` furthest from `background`: the ink of a label.
QColor inkIn(const QImage& image, QRect area, QColor background) {
  QColor ink = background;
  // Below any real distance, so the first pixel is always taken and a blank area gives its own
  // colour.
  int best = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Adds up the differences of the three channels. Pixels on a glyph's soft edge lie between
      // ink and background, so the largest sum belongs to the one most fully covered.
      const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue());
      if (d > best) {
        best = d;
        ink = c;
      }
    }
  }
  return ink;
}

// Menu labels carry a peer's ID or an address-book entry's name, which come from outside: a name
// that looks like markup must show as the characters it holds, for every kind of row.
TEST_F(MenuEntriesTest, LabelsShowMarkupAsTypedText) {
  const QString name = "Connect <b>Office</b><img src=\"file:///etc/hostname\">";
  auto button = std::make_shared<MenuEntryButton>(MenuEntryButton::text(name), [] {});
  auto toggle = std::make_shared<MenuEntrySwitchSync>(
      std::make_shared<Observable<bool>>(false), [](bool) -> QCoro::Task<BridgeResult<Unit>> { co_return Unit{}; },
      name);
  // Needs no entries of its own, as the row and its label are built anyway.
  auto submenu = std::make_shared<MenuEntrySubMenu>(name, MenuEntries{});
  PopupMenu* menu = open({button, toggle, submenu});
  for (int i = 0; i < 3; ++i) {
    QLabel* label = row(menu, i)->findChild<QLabel*>();
    ASSERT_NE(label, nullptr) << i;
    // text() gives back the source string in either format, so this alone would not show rendered
    // markup; the format and the width below do.
    EXPECT_EQ(label->text(), name) << i;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << i;
    // Rendered as markup, the tags would vanish and the label would be narrower than the text.
    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(name)) << i;
  }
}

// The parameter is true for the dark theme.
class MenuScreenshotTest : public MenuEntriesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MenuScreenshotTest, RowsShowTheThemesColours) {
  const bool dark = GetParam();
  auto enabledButton = std::make_shared<MenuEntryButton>(MenuEntryButton::text("Hovered"), [] {});
  auto disabledButton = std::make_shared<MenuEntryButton>(MenuEntryButton::text("Disabled"), [] {});
  disabledButton->enabled = std::make_shared<Observable<bool>>(false);
  auto flag = std::make_shared<Observable<bool>>(true);
  auto toggle = std::make_shared<MenuEntrySwitchSync>(
      flag, [](bool) -> QCoro::Task<BridgeResult<Unit>> { co_return Unit{}; }, "Switch");
  // The rows by index, as the checks below use them: 0 hovered, 1 divider, 2 disabled, 3 switch, 4
  // sub-menu.
  PopupMenu* menu = open({enabledButton, std::make_shared<MenuEntryDivider>(), disabledButton, toggle,
                          std::make_shared<MenuEntrySubMenu>("More", MenuEntries{})},
                         dark);
  QWidget* hovered = row(menu, 0);
  // Hovers the row by an event sent to it, so the test does not depend on where the real pointer
  // is.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), hovered->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(hovered, &enter);
  QApplication::processEvents();
  const QImage image = menu->grab().toImage();
  ASSERT_FALSE(image.isNull());

  const QColor surface = dark ? QColor::fromRgba(0xFF121212) : QColor::fromRgba(0xFFFFFFFF);
  const QColor onSurface = dark ? QColor(Qt::white) : QColor(Qt::black);
  QColor highlight = onSurface;
  // At 8 percent the overlay turns the white surface to about 235 per channel, and the dark one
  // from 18 to about 37.
  highlight.setAlphaF(0.08);
  // Maps a point from the row's coordinates to the menu's, in which the grab was taken. Pixels are
  // read at logical coordinates, so one image pixel per logical pixel is assumed.
  auto at = [&](QWidget* widget, QPoint point) { return image.pixelColor(widget->mapTo(menu, point)); };
  // The padding above the first row, then the hovered row's highlight at its far end.
  EXPECT_TRUE(near(image.pixelColor(menu->width() / 2, 4), surface, 4)) << image.pixelColor(menu->width() / 2, 4).name().toStdString();
  // Three pixels from the right edge, clear of the label at the left.
  EXPECT_TRUE(near(at(hovered, QPoint(hovered->width() - 3, 10)), blended(highlight, surface), 4))
      << at(hovered, QPoint(hovered->width() - 3, 10)).name().toStdString();
  // Label ink: the theme's text colour, grey when disabled.
  QWidget* disabled = row(menu, 2);
  QLabel* disabledLabel = disabled->findChild<QLabel*>();
  QLabel* hoveredLabel = hovered->findChild<QLabel*>();
  const QRect hoveredText(hoveredLabel->mapTo(menu, QPoint(0, 0)), hoveredLabel->size());
  const QRect disabledText(disabledLabel->mapTo(menu, QPoint(0, 0)), disabledLabel->size());
  const QColor text = theme(dark).palette.color(QPalette::Text);
  // The label lies on the highlight, so that is the background to measure from. The tolerance is
  // wide, as thin strokes may not fill any pixel completely.
  EXPECT_TRUE(near(inkIn(image, hoveredText, blended(highlight, surface)), blended(text, surface), 40))
      << inkIn(image, hoveredText, surface).name().toStdString();
  EXPECT_TRUE(near(inkIn(image, disabledText, surface), QColor::fromRgba(0xFF9E9E9E), 40))
      << inkIn(image, disabledText, surface).name().toStdString();
  // Every row 20 high, the divider 3.
  EXPECT_EQ(row(menu, 1)->height(), 3);
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(row(menu, i)->height(), 20) << i;
  // The flag was true before the menu was built, so this checks the state taken at build time, not
  // a later change.
  EXPECT_TRUE(row(menu, 3)->findChild<QCheckBox*>()->isChecked());
}

// Runs the test once per theme, with "light" (false) or "dark" (true) in its name.
INSTANTIATE_TEST_SUITE_P(LightAndDark, MenuScreenshotTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace vantor::ui
