// test-label: ui
// Fitting the window to the remote display (when it may be adjusted, how the frame stays inside
// the work area, leaving full screen first) and the resolution submenu's entries and choices.
#include "ui/desktop/widgets/remote_toolbar_resolutions.h"

#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRadioButton>

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/shared_state.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Types `text` into `field` as a user would, one key at a time.
void type(QWidget* field, const QString& text) {
  // Each character goes out as its own key press with key code 0, so the event's text alone tells
  // the field what was typed and the field can refuse single characters: "19a20" ends up as "1920"
  // below.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &press);
  }
}

// A session whose peer shows one 1280x720 display at scale 1.0, and an adjustor whose window
// system is played by `screen`, `frame` and `workArea`. The hooks read these members when they are
// called, so a test may change them after `makeAdjustor`.
class ResolutionsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    initSharedStates(context.registry(), "peer-1");
    RemoteCountState::init(context.registry());
    fake::settle();
    remote->ffiModel().pi().version = "1.5.3";
    showDisplay(1280, 720);
    remote->canvasModel().scale.set(1.0);
  }
  void TearDown() override {
    // The adjustor goes first because its hooks capture this fixture; both it and the session are
    // released before the base class tears down what they run on.
    adjustor.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void settleLong() {
    // One round may handle an answer that leads to another question, so a chain of calls gets
    // several rounds to run out.
    for (int i = 0; i < 6; ++i) fake::settle();
  }
  // The original size decides which entries the submenu gets: -1 (the default) adds none, 0x0
  // makes the display a virtual one with a typed size, and a size that differs from the shown one,
  // such as 1920x1080 over 1600x900, adds the original entry.
  void showDisplay(int width, int height, int originalWidth = -1, int originalHeight = -1) {
    Display display;
    display.width = width;
    display.height = height;
    display.originalWidth = originalWidth;
    display.originalHeight = originalHeight;
    // List, index and rect change together, so that code sees the same display whichever of them
    // it reads. Setting the index to 0 also undoes a test's earlier choice of all displays.
    remote->ffiModel().pi().setDisplays({display});
    remote->ffiModel().pi().currentDisplay = 0;
    remote->ffiModel().rect = QRectF(0, 0, width, height);
  }
  void makeAdjustor() {
    ScreenAdjustor::Hooks hooks;
    hooks.currentScreen = [this] { return screen; };
    hooks.getFrame = [this] { return frame; };
    hooks.setFrame = [this](const QRectF& f) {
      // The frame is recorded and reported as set, but `frame` keeps its value: tests judge the
      // requests, not a moved window.
      setFrames.push_back(f);
      return true;
    };
    hooks.isMaximized = [] { return std::optional<bool>(false); };
    hooks.workAreaSize = [this] { return workArea; };
    // Without a frame this yields an invalid size inside a filled optional, which is not the same
    // as the hook's "no view" answer.
    hooks.viewSize = [this] { return std::optional<QSizeF>(frame ? frame->size() : QSizeF()); };
    adjustor = std::make_shared<ScreenAdjustor>(remote, [this] { ++exits; }, hooks);
  }
  bool adjustable(const char* style = "original") {
    // The view style has to be scripted before the task starts, as the answer depends on it;
    // `waitFor` then drives the coroutine to its result.
    fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string(style)})});
    return fake::waitFor(adjustor->isWindowCanBeAdjusted());
  }
  // What the window adds around the image outside full screen.
  QSizeF extra() const {
    // Expected sizes are built from the window state's own edges instead of fixed numbers, so they
    // are to be taken while full screen is off.
    StateGlobal* state = windowState.get();
    return {leftToEdge(state) + rightToEdge(state), topToEdge(state) + bottomToEdge(state)};
  }

  std::shared_ptr<FFI> remote;
  std::shared_ptr<ScreenAdjustor> adjustor;
  // The work area is 30 px lower than the screen, which lets a test tell whether the bottom limit
  // is 1050 or 1080.
  std::optional<AdjustorScreen> screen = AdjustorScreen{{0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1.0};
  std::optional<QRectF> frame = QRectF(100, 100, 1000, 700);
  // Empty stands for a runner that gave no answer; it matters once the window is in full screen.
  std::optional<QVariant> workArea;
  std::vector<QRectF> setFrames;
  int exits = 0;
};

TEST_F(ResolutionsTest, WindowIsAdjustableOnlyInOriginalStyleWithOneSession) {
  makeAdjustor();
  // Guards the premise: the cases below mean nothing unless the canvas sees the scripted display.
  ASSERT_EQ(remote->canvasModel().getDisplayWidth(), 1280);
  EXPECT_TRUE(adjustable());
  EXPECT_FALSE(adjustable("adaptive"));
  EXPECT_FALSE(adjustable("custom"));
  RemoteCountState::find(context.registry())->set(2);
  EXPECT_FALSE(adjustable());
  // Back to one session, so that the missing frame is the only reason left to refuse.
  RemoteCountState::find(context.registry())->set(1);
  frame.reset();
  EXPECT_FALSE(adjustable()) << "a hidden window has no frame";
}

TEST_F(ResolutionsTest, SizesOutsideTheWorkAreaOrTooSmallAreNotAdjustable) {
  makeAdjustor();
  // Each refused case spoils one side only. 250 is too small, while 1919 and 1049 are 1 px short
  // of the 1920x1050 work area: the image alone would still fit there, yet the window is not
  // adjustable.
  struct Case {
    int width, height;
    bool adjustable;
  } cases[] = {{1280, 720, true}, {250, 720, false}, {1280, 250, false}, {1919, 720, false}, {1280, 1049, false}};
  for (const Case& c : cases) {
    showDisplay(c.width, c.height);
    EXPECT_EQ(adjustable(), c.adjustable) << c.width << "x" << c.height;
  }
}

TEST_F(ResolutionsTest, FittedFrameIsCentredAndKeptInsideTheWorkArea) {
  makeAdjustor();
  // The frame is asked for directly and not through `doAdjustWindow`, so the screen is brought up
  // to date by hand.
  adjustor->updateScreen();
  const double w = 1280 + extra().width();
  const double h = 720 + extra().height();
  // The fitted frame keeps the window's centre, then moves inside the work area. Leaving the edges
  // aside, the first window has its centre at x 900, so 1280 px start at 260. The second has it at
  // 1700 and would end at 2340, so it is pulled back to end at 1920. The third has it at -100 and
  // is pushed to 0.
  struct Case {
    QRectF window;
    QPointF topLeft;
  } cases[] = {
      {{400, 100, 1000, 700}, {400 + (1000 - w) / 2, 100 + (700 - h) / 2}},
      {{1500, 800, 400, 300}, {1920 - w, 1050 - h}},
      {{-300, -200, 400, 300}, {0, 0}},
  };
  for (const Case& c : cases) {
    frame = c.window;
    const std::optional<QRectF> fitted = adjustor->_getAdjustedWindowFrame(c.window.size(), false);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->topLeft(), c.topLeft);
    EXPECT_EQ(fitted->size(), QSizeF(w, h)) << "the size never changes";
  }
}

TEST_F(ResolutionsTest, FullScreenUsesTheRunnersWorkAreaAndLeavesFirst) {
  makeAdjustor();
  windowState->fullscreen().set(true);
  workArea.reset();
  EXPECT_FALSE(adjustable()) << "no work area from the runner";
  // A list that is too short must be refused just like no answer, without reading a second value.
  workArea = QVariantList{1800.0};
  EXPECT_FALSE(adjustable()) << "an answer without two values";
  // The image needs 1280 px and the runner offers 1200; the hooks' 1920 px screen would have been
  // wide enough, which shows whose size counts in full screen.
  workArea = QVariantList{1200.0, 1000.0};
  showDisplay(1280, 720);
  EXPECT_FALSE(adjustable()) << "wider than the runner's work area";
  workArea = QVariantList{1800.0, 1000.0};
  EXPECT_TRUE(adjustable());

  // The exit callback only counts, so the test itself switches the full screen state off before
  // the wait ends. The frame may not be set earlier, and 699 ms against 700 ms pins the length of
  // the wait.
  adjustor->doAdjustWindow();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(setFrames.empty());
  windowState->fullscreen().set(false);
  clock.advance(Millis(699));
  EXPECT_TRUE(setFrames.empty());
  clock.advance(Millis(1));
  ASSERT_EQ(setFrames.size(), 1u);
  EXPECT_EQ(setFrames[0].size(), QSizeF(1280 + extra().width(), 720 + extra().height()));
}

// Adds what the submenu needs: texts, the local screen and three supported resolutions. A test
// calls `entries` first, since `submenu` and `entry` look into the menu it built.
class ResolutionsMenuTest : public ResolutionsTest {
 protected:
  void SetUp() override {
    ResolutionsTest::SetUp();
    // The translate call carries the system's locale as its second argument, so the scripted
    // arguments must hold the same name to match. Each key is answered with itself, which is why
    // the expected entries are keys.
    const std::string locale = QLocale::system().name().toStdString();
    for (const char* key : {"Resolution", "resolution_original_tip", "resolution_fit_local_tip", "resolution_custom_tip"})
      fake::scriptSyncFor("wire_translate", {key, locale}, fake::list({{std::string(key)}, {true}}));
    // The menu reads the local resolution while it is constructed, so this answer has to exist
    // before the first `entries`.
    fake::scriptSync("wire_main_get_main_display", fake::list({{std::string(R"({"w":1920,"h":1080})")}, {true}}));
    makeAdjustor();
    remote->ffiModel().pi().resolutions = {{1920, 1080}, {1600, 900}, {1280, 720}};
  }
  // Builds a new menu and a new `ResolutionsMenu` on each call, dropping the former ones; actions
  // found earlier are gone afterwards. A submenu that is not offered gives an empty list, and a
  // separator is shown as "-".
  QStringList entries() {
    menuHolder = std::make_unique<QMenu>();
    resolutions = std::make_unique<ResolutionsMenu>("peer-1", remote, adjustor);
    if (!resolutions->build(*menuHolder)) return {};
    QStringList out;
    QMenu* sub = menuHolder->actions().front()->menu();
    for (QAction* action : sub->actions()) out << (action->isSeparator() ? "-" : action->text());
    return out;
  }
  QMenu* submenu() { return menuHolder->actions().front()->menu(); }
  QAction* entry(const QString& text) {
    for (QAction* action : submenu()->actions())
      if (action->text() == text) return action;
    return nullptr;
  }
  // Holds all requests since the test began, not just those since the last call: a second choice
  // makes the size 2. Each holds the session, the display index, the width and the height.
  std::vector<std::vector<std::string>> changes() {
    settleLong();
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_session_change_resolution")) out.push_back(call.args);
    return out;
  }

  std::unique_ptr<QMenu> menuHolder;
  std::unique_ptr<ResolutionsMenu> resolutions;
};

TEST_F(ResolutionsMenuTest, EntriesFollowTheDisplay) {
  EXPECT_EQ(entries(), (QStringList{"resolution_fit_local_tip 1920x1080", "-", "1920x1080", "1600x900", "1280x720"}));
  EXPECT_TRUE(entry("1280x720")->isChecked());

  // The peer now shows 1600x900 on a display that was 1920x1080, so the way back to the original
  // size is offered as well.
  showDisplay(1600, 900, 1920, 1080);
  EXPECT_EQ(entries(), (QStringList{"resolution_original_tip 1920x1080", "resolution_fit_local_tip 1920x1080", "-",
                                    "1920x1080", "1600x900", "1280x720"}));

  remote->ffiModel().pi().currentDisplay = -1;
  EXPECT_TRUE(entries().isEmpty()) << "no submenu with all displays shown";
  // This also selects display 0 again, leaving the single resolution as the only reason to hide
  // the submenu.
  showDisplay(1920, 1080);
  remote->ffiModel().pi().resolutions = {{1920, 1080}};
  EXPECT_TRUE(entries().isEmpty()) << "one supported resolution and no virtual display";
  remote->ffiModel().setPermissions({{"keyboard", false}});
  // Two resolutions would bring the submenu back, so its absence is due to the permission alone.
  remote->ffiModel().pi().resolutions = {{1920, 1080}, {1280, 720}};
  EXPECT_TRUE(entries().isEmpty()) << "no keyboard permission";
}

TEST_F(ResolutionsMenuTest, ChoosingAResolutionAsksThePeerUnlessShown) {
  entries();
  entry("1280x720")->trigger();
  EXPECT_TRUE(changes().empty()) << "the shown resolution";
  entry("1600x900")->trigger();
  EXPECT_EQ(changes(), (std::vector<std::vector<std::string>>{{id, "0", "1600", "900"}}));
}

TEST_F(ResolutionsMenuTest, AdjustsTheWindowOnceThePeerTookTheSize) {
  fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string("original")})});
  entries();
  entry("1600x900")->trigger();
  settleLong();
  // One millisecond before the 3000 ms wait ends nothing is fitted. The test plays the peer by
  // changing the display itself, and the last millisecond then finds the wanted size.
  clock.advance(Millis(2999));
  settleLong();
  EXPECT_TRUE(setFrames.empty());
  showDisplay(1600, 900);
  clock.advance(Millis(1));
  settleLong();
  ASSERT_EQ(setFrames.size(), 1u);
  EXPECT_EQ(setFrames[0].size(), QSizeF(1600 + extra().width(), 900 + extra().height()));

  // A peer that does not take the size within the wait leaves the window alone.
  entry("1920x1080")->trigger();
  // The display stays at 1600x900 although 1920x1080 was asked for, so the number of frames set
  // stays at one.
  clock.advance(Millis(3000));
  settleLong();
  EXPECT_EQ(setFrames.size(), 1u);
}

// The toolbar builds its menus afresh when the session's state changes, which a resolution
// change itself brings about; the pending fit of the window outlives the old menu.
TEST_F(ResolutionsMenuTest, TheWindowIsFittedEvenWhenTheMenuWasRebuiltMeanwhile) {
  fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string("original")})});
  entries();
  entry("1600x900")->trigger();
  settleLong();
  clock.advance(Millis(1000));
  entries();  // a new menu, the old one gone
  showDisplay(1600, 900);
  // 1000 ms before the rebuild and 2000 ms after it make up the 3000 ms, so the wait counts from
  // the choice and does not start again with the new menu.
  clock.advance(Millis(2000));
  settleLong();
  ASSERT_EQ(setFrames.size(), 1u);
  EXPECT_EQ(setFrames[0].size(), QSizeF(1600 + extra().width(), 900 + extra().height()));
  // Another full wait shows that the rebuilt menu did not start a fit of its own.
  clock.advance(Millis(3000));
  settleLong();
  EXPECT_EQ(setFrames.size(), 1u) << "one fit per change";
}

TEST_F(ResolutionsMenuTest, VirtualDisplayOffersTypedSizeAndFitsLocal) {
  // An original size of 0x0 makes the display virtual. The local 1920x1080 is left out of the
  // peer's list on purpose, as a virtual display can take it anyway.
  showDisplay(1280, 720, 0, 0);
  remote->ffiModel().pi().resolutions = {{1600, 900}, {1280, 720}};
  const QStringList got = entries();
  ASSERT_GE(got.size(), 3);
  EXPECT_EQ(got[0], "resolution_fit_local_tip 1920x1080") << "the local size though the peer does not list it";
  EXPECT_EQ(got[1], "custom");
  EXPECT_EQ(got[2], "-");
  auto* width = submenu()->findChild<QLineEdit*>("resolution_custom_width");
  auto* height = submenu()->findChild<QLineEdit*>("resolution_custom_height");
  ASSERT_TRUE(width && height);
  EXPECT_EQ(width->text(), "1280");
  EXPECT_EQ(width->maxLength(), 4);
  // The preset "1280" already fills the four places, so typed digits would have no room without
  // clearing first.
  width->clear();
  type(width, "19a20");
  height->clear();
  type(height, "1080");
  EXPECT_EQ(width->text(), "1920") << "digits only";
  submenu()->findChild<QRadioButton*>("resolution_custom")->click();
  EXPECT_EQ(changes(), (std::vector<std::vector<std::string>>{{id, "0", "1920", "1080"}}));
  // The choice is kept per peer and display in the window state, and `_setGroupValue` finds it
  // there even though the display still shows 1280x720.
  EXPECT_EQ(windowState->getLastResolutionGroupValue("peer-1", 0), QString("custom"));
  resolutions->_setGroupValue();
  EXPECT_EQ(resolutions->groupValue(), "custom");

  entry("resolution_fit_local_tip 1920x1080")->trigger();
  EXPECT_EQ(changes().size(), 2u);
}

// A typed size the peer cannot take is remembered as the choice but never asked for.
TEST_F(ResolutionsMenuTest, TypedSizeWithoutAWidthOrHeightSendsNothing) {
  showDisplay(1280, 720, 0, 0);
  remote->ffiModel().pi().resolutions = {{1600, 900}, {1280, 720}};
  struct Case {
    const char* width;
    const char* height;
  };
  // An empty and a zero value are tried on each side; "0000" shows that the number counts, not the
  // text.
  for (const Case& c : {Case{"", "1080"}, Case{"1920", ""}, Case{"0", "1080"}, Case{"1920", "0000"}}) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    entries();
    // Written straight into the menu's state, past the input fields. As `changes` covers the whole
    // test, an unwanted request from one case would fail the later ones too.
    resolutions->customWidth() = c.width;
    resolutions->customHeight() = c.height;
    resolutions->_onChanged("custom");
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(windowState->getLastResolutionGroupValue("peer-1", 0), QString("custom"));
  }
}

TEST_F(ResolutionsMenuTest, EmptyOrBrokenMainDisplayLeavesNoLocalResolution) {
  for (const char* text : {"", "{not json"}) {
    // Replaces the 1920x1080 answer from the set-up; a fresh menu is needed because the answer is
    // read on construction.
    fake::scriptSync("wire_main_get_main_display", fake::list({{std::string(text)}, {true}}));
    ResolutionsMenu menu("peer-1", remote, adjustor);
    EXPECT_FALSE(menu.localResolution()) << text;
  }
}

}  // namespace
}  // namespace vantor::ui
