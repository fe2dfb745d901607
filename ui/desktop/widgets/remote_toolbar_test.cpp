// test-label: ui
// The remote toolbar on the stand-in core with a manual clock: what it shows before and after
// its state and dock place are loaded, where a load puts it (multi-edge docking on and off, a
// stale or fresh cache), the auto-hide wait, the pin and mobile-actions buttons, the drag bounds
// it writes, drags by the grip, and screenshots docked on the top and on the left.
#include "ui/desktop/widgets/remote_toolbar.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/models/chat_model.h"

#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "ui/common/shared_state.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Where the chat windows were asked to open.
struct ChatWindowPositions final : ChatOverlayHost {
  std::unique_ptr<ChatOverlayEntry> insertChatWindow(SessionChatModel&, QPointF at, double, double) override {
    // Only the place is noted. The returned entry is an empty one and not null, so the chat has
    // something to hold as its window.
    positions.push_back(at);
    return std::make_unique<ChatOverlayEntry>();
  }
  std::vector<QPointF> positions;
};

// A toolbar on a 1000x600 page, with the core's answers scripted and the clock moved by hand.
// Tests script options first, then call `make`, then `pump` until the loads have run; positions
// are checked against the page's size.
class RemoteToolbarTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    for (const char* key : {"Pin Toolbar", "Unpin Toolbar", "Mobile Actions", "Chat", "Text chat", "Fullscreen",
                            "Exit Fullscreen", "Hide Toolbar", "Show Toolbar"}) {
      // Each text is translated to itself, so tooltips can be compared with the keys.
      fake::scriptSyncFor("wire_translate", {key, QLocale::system().name().toStdString()},
                          fake::list({{std::string(key)}, {true}}));
    }
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    page->show();
    // Created but not yet read: a test that wants the flags loaded beforehand calls `init` itself.
    state = ToolbarState::create(context);
    fake::settle();
  }
  void TearDown() override {
    // The toolbar is a child of the page but owned here. Were the page destroyed first, it would
    // delete the toolbar and this pointer would delete it a second time.
    toolbar.reset();
    page.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  void localOption(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_local_option", {key}, fake::list({{value}, {true}}));
  }
  // Without a value the core answers that the option is not set, which a load treats differently
  // from a stored edge or fraction.
  void peerOption(const std::string& key, std::optional<std::string> value) {
    fake::scriptRepliesFor("wire_session_get_option", {id, key},
                           {fake::ok(value ? fake::Value{*value} : fake::Value{})});
  }
  void peerInfoReady() { remote->ffiModel().pi().isSet.set(true); }
  // Frames run and the core's answers arrive, a few rounds.
  void pump() {
    // Moves the clock by 80 ms in all, far below the five seconds of the auto-hide wait.
    for (int i = 0; i < 4; ++i) {
      clock.advance(Millis(20));
      fake::settle();
    }
  }
  RemoteToolbar& make() {
    RemoteToolbarArgs args;
    args.id = "peer-1";
    args.ffi = remote;
    args.state = state;
    // The toolbar's pointer listener is caught here, so that a test can call `hover(true)` and
    // `hover(false)` in place of a real pointer crossing the image.
    args.setOnEnterOrLeaveImage = [this](QString key, std::function<void(bool)> listener) {
      hoverKey = key;
      hover = std::move(listener);
    };
    args.removeOnEnterOrLeaveImage = [this](QString key) {
      removed.push_back(key);
      // The listener is dropped only for the key it was registered under, so removing under a
      // wrong key would leave it set and be noticed.
      if (key == hoverKey) hover = nullptr;
    };
    args.setRemoteState = [] {};
    // The assignment constructs the new toolbar before it destroys the one held, so tests that
    // make a second toolbar reset the first beforehand.
    toolbar = std::make_unique<RemoteToolbar>(std::move(args), page.get());
    return *toolbar;
  }
  // The peer options written, as "name=value".
  std::vector<std::string> peerWrites() {
    // Writes still under way reach the record first. The list covers everything since the last
    // `fake::reset`, in the order sent.
    fake::settle();
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_session_peer_option")) out.push_back(call.args.at(1) + "=" + call.args.at(2));
    return out;
  }
  QToolButton* button(const char* name) const {
    // Null when there is no toolbar, no root or no such button. The toolbar may replace its root
    // when its state changes, so look a button up again after a change.
    return toolbar && toolbar->root() ? toolbar->root()->findChild<QToolButton*>(name) : nullptr;
  }
  // The docking cache is keyed by the session id without braces; another spelling would miss the
  // entry.
  QString sessionKey() const { return session.toString(QUuid::WithoutBraces); }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> page;
  std::shared_ptr<ToolbarState> state;
  std::unique_ptr<RemoteToolbar> toolbar;
  QString hoverKey;
  std::function<void(bool)> hover;
  std::vector<QString> removed;
};

TEST_F(RemoteToolbarTest, NothingShowsUntilPeerInformationAndTheDockPlaceAreLoaded) {
  localOption("remote-menubar-drag-left", "0.0");
  localOption("remote-menubar-drag-right", "1.0");
  peerOption("remote-menubar-drag-x", "0.25");
  RemoteToolbar& bar = make();
  pump();
  // The collapse and hide flags are read by now, but without the peer's information there is still
  // neither a dock place nor a root.
  EXPECT_FALSE(bar.dockingReady());
  EXPECT_EQ(bar.root(), nullptr);
  EXPECT_TRUE(state->initialized());

  peerInfoReady();
  pump();
  ASSERT_TRUE(bar.dockingReady());
  ASSERT_NE(bar.root(), nullptr);
  EXPECT_EQ(bar.root()->objectName(), "remote_toolbar_root");
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(bar.dockFraction(), 0.25);
  EXPECT_EQ(bar.y(), 0);
  // The fraction applies to the space left beside the toolbar, not to the page's width: a toolbar
  // of 400 px would stand at (1000 - 400) * 0.25 = 150.
  EXPECT_NEAR(bar.x(), (1000 - bar.width()) * 0.25, 1);
  // Single-edge docking writes its place back.
  EXPECT_EQ(peerWrites(), (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=0.25"}));
  EXPECT_EQ(cachedToolbarDockingOptions(sessionKey()), (ToolbarDockingOptions{ToolbarEdge::top, 0.25, false}));

  // Hidden while the state says so.
  state->hide.set(true);
  EXPECT_EQ(bar.root(), nullptr);
  // A hidden toolbar has no size either, so it covers nothing of the page.
  EXPECT_EQ(bar.size(), QSize(0, 0));
}

TEST_F(RemoteToolbarTest, ALoadTakesTheEdgeAndFractionOfItsDockingMode) {
  // With single-edge docking the drag position alone counts, kept within the bounds: 0.05 with a
  // left bound of 0.1 becomes 0.1, and no position gives 0.5. With multi-edge docking the stored
  // edge and fraction count. Without a fraction, the top takes the drag position 0.3 while a side
  // takes 0.5. Only single-edge docking writes the result back.
  const struct {
    const char* name;
    bool multi;
    std::optional<std::string> edge, frac, dragX;
    std::string dragLeft;
    ToolbarEdge expectedEdge;
    double expectedFraction;
    bool writesBack;
  } cases[] = {
      {"single edge ignores a stored side edge", false, "left", "0.8", "0.3", "0.0", ToolbarEdge::top, 0.3, true},
      {"single edge without a drag position", false, std::nullopt, std::nullopt, std::nullopt, "0.0",
       ToolbarEdge::top, 0.5, true},
      {"single edge within the drag bounds", false, std::nullopt, std::nullopt, "0.05", "0.1", ToolbarEdge::top, 0.1,
       true},
      {"multi edge takes the stored edge", true, "left", "0.8", "0.3", "0.0", ToolbarEdge::left, 0.8, false},
      {"multi edge side without a fraction", true, "right", std::nullopt, "0.3", "0.0", ToolbarEdge::right, 0.5,
       false},
      {"multi edge unknown edge is the top", true, "middle", std::nullopt, "0.3", "0.0", ToolbarEdge::top, 0.3, false},
      {"multi edge unreadable fraction", true, "bottom", "abc", std::nullopt, "0.0", ToolbarEdge::bottom, 0.5, false},
      {"side edges ignore the drag bounds", true, "left", "0.05", std::nullopt, "0.2", ToolbarEdge::left, 0.05, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the scripts and calls of the previous case, so everything a load asks for is
    // scripted anew below.
    fake::reset();
    localOption("allow-multi-edge-toolbar-dock", c.multi ? "Y" : "");
    localOption("remote-menubar-drag-left", c.dragLeft);
    localOption("remote-menubar-drag-right", "1.0");
    peerOption("remote-menubar-edge", c.edge);
    peerOption("remote-menubar-frac", c.frac);
    peerOption("remote-menubar-drag-x", c.dragX);
    peerInfoReady();
    RemoteToolbar& bar = make();
    // Forced, so the load runs even if the cache still holds the place found by the previous case.
    fake::waitFor(bar.syncDockingOptions(true));
    EXPECT_EQ(bar.dockEdge(), c.expectedEdge);
    EXPECT_DOUBLE_EQ(bar.dockFraction(), c.expectedFraction);
    EXPECT_EQ(bar.multiEdgeDock(), c.multi);
    EXPECT_EQ(!peerWrites().empty(), c.writesBack);
    // Lets whatever the toolbar started on its own finish before it is destroyed.
    pump();
    toolbar.reset();
  }
}

TEST_F(RemoteToolbarTest, ACachedPlaceShowsAtOnceAndAStaleOneIsLoadedAgainOnTheTop) {
  // With the flags read beforehand, only the dock place decides whether the toolbar shows at once.
  EXPECT_TRUE(fake::waitFor(state->init(session)).ok());
  // Fresh: stored with multi-edge docking, which is still on.
  localOption("allow-multi-edge-toolbar-dock", "Y");
  cacheToolbarDockingOptions(ToolbarEdge::left, true, sessionKey(), 0.7);
  {
    RemoteToolbar& bar = make();
    // Checked before any `pump`: the cached place is taken during construction, without waiting
    // for an answer.
    EXPECT_TRUE(bar.dockingReady());
    ASSERT_NE(bar.root(), nullptr);
    EXPECT_EQ(bar.dockEdge(), ToolbarEdge::left);
    EXPECT_EQ(bar.x(), 0);
    pump();
    EXPECT_TRUE(peerWrites().empty());  // not forced, same mode: nothing loaded
  }
  toolbar.reset();

  // Stale: multi-edge docking went off. The toolbar moves to the top at the drag position.
  localOption("allow-multi-edge-toolbar-dock", "N");
  // The cached 0.7 belonged to the left edge and says nothing about the top, so the load uses the
  // drag position 0.4 instead.
  peerOption("remote-menubar-drag-x", "0.4");
  RemoteToolbar& bar = make();
  // A stale place must not flash up at the left first, so nothing shows until the load is done.
  EXPECT_FALSE(bar.dockingReady());
  EXPECT_EQ(bar.root(), nullptr);
  pump();
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(bar.dockFraction(), 0.4);
  EXPECT_EQ(peerWrites(), (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=0.4"}));
}

TEST_F(RemoteToolbarTest, MultiEdgeSwitchedOnOverASingleEdgeCacheKeepsThePlaceAndWritesIt) {
  EXPECT_TRUE(fake::waitFor(state->init(session)).ok());
  cacheToolbarDockingOptions(ToolbarEdge::top, false, sessionKey(), 0.3);
  localOption("allow-multi-edge-toolbar-dock", "Y");
  // The peer's stored "left" and 0.9 differ from the cache on purpose: if a load took them, the
  // edge and fraction below would change.
  peerOption("remote-menubar-edge", "left");
  peerOption("remote-menubar-frac", "0.9");
  RemoteToolbar& bar = make();
  EXPECT_TRUE(bar.dockingReady());
  pump();
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(bar.dockFraction(), 0.3);
  EXPECT_TRUE(bar.multiEdgeDock());
  EXPECT_EQ(peerWrites(), (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=0.3"}));
  // The cache entry now carries the new mode, so the next toolbar of this session finds it fresh.
  EXPECT_EQ(cachedToolbarDockingOptions(sessionKey()), (ToolbarDockingOptions{ToolbarEdge::top, 0.3, true}));
}

TEST_F(RemoteToolbarTest, ALoadOutlivedByItsToolbarOrOvertakenByANewerOneChangesNothing) {
  EXPECT_TRUE(fake::waitFor(state->init(session)).ok());
  peerInfoReady();
  peerOption("remote-menubar-drag-x", "0.2");
  RemoteToolbar& bar = make();
  // Started but not awaited. The second load overtakes it with 0.6, and when the first is awaited
  // afterwards its result must not replace the newer one.
  QCoro::Task<> older = bar.syncDockingOptions(true);
  peerOption("remote-menubar-drag-x", "0.6");
  fake::waitFor(bar.syncDockingOptions(true));
  fake::waitFor(std::move(older));
  EXPECT_DOUBLE_EQ(bar.dockFraction(), 0.6);

  const QString key = hoverKey;
  // The toolbar is destroyed while this load is pending; the task still has to come to its end
  // without touching the toolbar.
  QCoro::Task<> orphan = bar.syncDockingOptions(true);
  toolbar.reset();
  fake::waitFor(std::move(orphan));
  // The destructor takes its pointer listener back under the key it registered, and does so once.
  EXPECT_EQ(removed, (std::vector<QString>{key}));
  EXPECT_EQ(hover, nullptr);
}

// Starts where most of the toolbar's behaviour begins: flags read, peer information present and
// drag bounds spanning the full width, so that `shown` needs only a `pump`.
class RemoteToolbarShownTest : public RemoteToolbarTest {
 protected:
  void SetUp() override {
    RemoteToolbarTest::SetUp();
    EXPECT_TRUE(fake::waitFor(state->init(session)).ok());
    peerInfoReady();
    localOption("remote-menubar-drag-left", "0.0");
    localOption("remote-menubar-drag-right", "1.0");
  }
  RemoteToolbar& shown() {
    RemoteToolbar& bar = make();
    pump();
    // An expectation and not an assertion, as gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_NE(bar.root(), nullptr);
    return bar;
  }
};

TEST_F(RemoteToolbarShownTest, ItCollapsesFiveSecondsAfterThePointerLastEnteredTheImage) {
  RemoteToolbar& bar = shown();
  ASSERT_TRUE(hover);
  // The wait starts when the pointer enters the image, so the time spent in `pump` does not count.
  hover(true);
  clock.advance(Millis(4900));
  EXPECT_FALSE(state->collapse());
  // Leaving and entering again restarts the wait.
  hover(false);
  hover(true);
  // 9800 ms have now passed since the first entry but only 4900 ms since the second, so a wait
  // that was not restarted would already have collapsed the toolbar.
  clock.advance(Millis(4900));
  EXPECT_FALSE(state->collapse());
  clock.advance(Millis(200));
  EXPECT_TRUE(state->collapse());
  // In memory only; the handle alone shows.
  fake::settle();
  // An automatic collapse must not reach the session's option, or the peer's next session would
  // open collapsed.
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_option").empty());
  EXPECT_NE(button("remote_toolbar_collapse"), nullptr);
  EXPECT_EQ(button("remote_toolbar_pin"), nullptr);
  (void)bar;
}

TEST_F(RemoteToolbarShownTest, APinnedToolbarOrAPointerOffTheImageNeverCollapses) {
  shown();
  hover(true);
  // Leaving the image stops the wait; 6000 ms later it would have run out.
  hover(false);
  clock.advance(Millis(6000));
  EXPECT_FALSE(state->collapse());

  EXPECT_TRUE(fake::waitFor(state->switchPin()).ok());
  hover(true);
  // Twelve times the usual wait with the pointer on the image: the pin holds the toolbar open, not
  // a longer delay.
  clock.advance(Millis(60000));
  EXPECT_FALSE(state->collapse());
}

TEST_F(RemoteToolbarShownTest, ThePinButtonShowsThePinAndSwitchesIt) {
  shown();
  QToolButton* pin = button("remote_toolbar_pin");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->property("asset").toString(), "assets/unpinned.svg");
  EXPECT_EQ(pin->toolTip(), "Pin Toolbar");
  pin->click();
  fake::settle();
  EXPECT_TRUE(state->pin());
  // The old pointer may be dead after the switch, because the toolbar builds its buttons anew.
  pin = button("remote_toolbar_pin");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->property("asset").toString(), "assets/pinned.svg");
  EXPECT_EQ(pin->toolTip(), "Unpin Toolbar");
  const std::vector<fake::Call> stored = fake::callsOf("wire_set_local_ui_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args, (std::vector<std::string>{"remoteMenubarState", R"({"pin":true})"}));
}

TEST_F(RemoteToolbarShownTest, OnlyAnAndroidPeerHasTheMobileActionsButton) {
  shown();
  EXPECT_EQ(button("remote_toolbar_mobile_actions"), nullptr);
  EXPECT_NE(button("remote_toolbar_chat"), nullptr);
  toolbar.reset();

  // The platform is set before the next toolbar is made, since the button depends on it.
  remote->ffiModel().pi().platform = "Android";
  // The page starts from the stored choice: hidden.
  fake::scriptSyncFor("wire_get_local_ui_option", {"showMobileActions"}, fake::syncText("N"));
  // Puts the stored "N" into effect, so the click below has a hidden overlay to show and must
  // store "Y".
  OverlayDialogManager::of(context).loadMobileActionsOverlayVisible();
  EXPECT_FALSE(mobileActionsOverlayVisible(context)());
  shown();
  QToolButton* mobile = button("remote_toolbar_mobile_actions");
  ASSERT_NE(mobile, nullptr);
  EXPECT_EQ(mobile->toolTip(), "Mobile Actions");
  mobile->click();
  EXPECT_TRUE(mobileActionsOverlayVisible(context)());
  fake::settle();
  const std::vector<fake::Call> stored = fake::callsOf("wire_set_local_ui_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args, (std::vector<std::string>{"showMobileActions", "Y"}));
}

TEST_F(RemoteToolbarShownTest, TheKeyboardMenuGoesAndComesWithThePeersKeyboardPermission) {
  shown();
  // Searches the current root on each call, because a change of permission can replace it; a
  // button kept from before could no longer be trusted to exist.
  const auto keyboardMenu = [this]() -> QToolButton* {
    for (QToolButton* found : toolbar->root()->findChildren<QToolButton*>())
      if (found->toolTip() == "Keyboard Settings") return found;
    return nullptr;
  };
  EXPECT_NE(keyboardMenu(), nullptr);
  remote->ffiModel().updatePermission({{"keyboard", "false"}}, "peer-1");
  // The permission takes away the menu, not the toolbar: the root has to be there before its
  // buttons are searched.
  ASSERT_NE(toolbar->root(), nullptr);
  EXPECT_EQ(keyboardMenu(), nullptr);
  remote->ffiModel().updatePermission({{"keyboard", "true"}}, "peer-1");
  ASSERT_NE(toolbar->root(), nullptr);
  EXPECT_NE(keyboardMenu(), nullptr);
}

TEST_F(RemoteToolbarShownTest, TheHandleSwitchesFullScreenAndCollapse) {
  shown();
  QToolButton* fullscreen = button("remote_toolbar_fullscreen");
  ASSERT_NE(fullscreen, nullptr);
  EXPECT_EQ(fullscreen->toolTip(), "Fullscreen");
  fullscreen->click();
  EXPECT_TRUE(windowState->fullscreen()());
  // Looked up again by name, as the button clicked before may have been replaced when full screen
  // came on.
  EXPECT_EQ(button("remote_toolbar_fullscreen")->toolTip(), "Exit Fullscreen");

  QToolButton* collapse = button("remote_toolbar_collapse");
  ASSERT_NE(collapse, nullptr);
  EXPECT_EQ(collapse->toolTip(), "Hide Toolbar");
  EXPECT_EQ(collapse->property("asset").toString(), "assets/chevron_up.svg");
  collapse->click();
  fake::settle();
  EXPECT_TRUE(state->collapse());
  ASSERT_NE(button("remote_toolbar_collapse"), nullptr);
  EXPECT_EQ(button("remote_toolbar_collapse")->toolTip(), "Show Toolbar");
  EXPECT_EQ(button("remote_toolbar_collapse")->property("asset").toString(), "assets/chevron_down.svg");
  // A collapse by hand is stored in the session, unlike the one after the auto-hide wait.
  const std::vector<fake::Call> toggled = fake::callsOf("wire_session_toggle_option");
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0].args.at(1), "collapse_toolbar");
}

TEST_F(RemoteToolbarTest, MissingOrUnreadableDragBoundsAreWrittenWithTheirDefaults) {
  // Each bound is judged by itself: with "x" on the left and "0.9" on the right, only the left is
  // replaced by 0.0 and written, and 0.9 stays. Two readable bounds cause no write.
  const struct {
    const char* name;
    std::string left, right;
    double dragLeft, dragRight;
    std::vector<std::string> written;
  } cases[] = {
      {"missing", "", "", 0.0, 1.0, {"remote-menubar-drag-left=0.0", "remote-menubar-drag-right=1.0"}},
      {"unreadable left", "x", "0.9", 0.0, 0.9, {"remote-menubar-drag-left=0.0"}},
      {"both set", "0.2", "0.8", 0.2, 0.8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    localOption("remote-menubar-drag-left", c.left);
    localOption("remote-menubar-drag-right", c.right);
    RemoteToolbar& bar = make();
    // Read right after construction: the bounds are in effect at once, while their writes are only
    // recorded after `settle`.
    EXPECT_DOUBLE_EQ(bar.dragLeft(), c.dragLeft);
    EXPECT_DOUBLE_EQ(bar.dragRight(), c.dragRight);
    fake::settle();
    std::vector<std::string> written;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option")) written.push_back(call.args.at(0) + "=" + call.args.at(1));
    EXPECT_EQ(written, c.written);
    toolbar.reset();
  }
}

TEST_F(RemoteToolbarShownTest, DraggingTheGripWithMultiEdgeDockingLandsOnTheNearestEdge) {
  localOption("allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "top");
  RemoteToolbar& bar = shown();
  ASSERT_TRUE(bar.multiEdgeDock());
  QWidget* grip = bar.root()->findChild<QWidget*>("remote_toolbar_grip");
  ASSERT_NE(grip, nullptr);
  fake::settle();
  // The load may have written already, so the drag's own writes are found by counting from here.
  const size_t before = peerWrites().size();
  const QPointF start = grip->rect().center();
  testkit::mouse(*grip, QEvent::MouseButtonPress, start, Qt::LeftButton);
  // To the left edge, half way down.
  const QPointF target = grip->mapFrom(page.get(), QPointF(8, 300));
  testkit::mouse(*grip, QEvent::MouseMove, target, Qt::LeftButton);
  EXPECT_TRUE(bar.dragging());
  EXPECT_EQ(bar.previewEdge(), ToolbarEdge::left);
  EXPECT_TRUE(bar.dragPreview()->isVisible());
  // A load asked for meanwhile waits for the drag.
  bar.configurationChanged();
  pump();
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::top);
  // The event reports no button as held, which is how a release of the last button looks.
  testkit::mouse(*grip, QEvent::MouseButtonRelease, target, Qt::NoButton);
  EXPECT_FALSE(bar.dragging());
  EXPECT_FALSE(bar.dragPreview()->isVisible());
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::left);
  EXPECT_EQ(bar.x(), 0);
  const std::vector<std::string> writes = peerWrites();
  ASSERT_GE(writes.size(), before + 2);
  // The edge is written before the fraction, and the fraction belongs to the new edge.
  EXPECT_EQ(writes[before], "remote-menubar-edge=left");
  EXPECT_EQ(writes[before + 1].rfind("remote-menubar-frac=", 0), 0u);
  // The drag position describes a place on the top for single-edge docking, so a multi-edge drag
  // leaves it alone.
  for (const std::string& write : writes) EXPECT_EQ(write.rfind("remote-menubar-drag-x", 0), std::string::npos);
  EXPECT_EQ(cachedToolbarDockingOptions(sessionKey())->edge, ToolbarEdge::left);
}

TEST_F(RemoteToolbarShownTest, ASingleEdgeDragStaysOnTheTopAndADragWithoutMovesCommitsTheStartPlace) {
  RemoteToolbar& bar = shown();
  fake::settle();
  size_t before = peerWrites().size();
  // Pointer grabbed 10 px into the toolbar, dragged to x 110 of 1000: fraction 100 / (1000 - width).
  const double width = bar.width();
  // The grab offset is kept through the drag: with the pointer at x 110 the toolbar's left side is
  // at 100. Were it 400 px wide, the fraction would be 100 / 600, about 0.17.
  bar.dragStart(QPointF(bar.x() + 10, 5));
  // Near the bottom of the page, where multi-edge docking would offer another edge; with a single
  // edge the height of the pointer does not matter.
  bar.dragUpdate(QPointF(110, 500));
  EXPECT_EQ(bar.previewEdge(), ToolbarEdge::top);
  EXPECT_NEAR(*bar.previewFraction(), 100 / (1000 - width), 1e-9);
  bar.dragEnd();
  EXPECT_NEAR(bar.dockFraction(), 100 / (1000 - width), 1e-9);
  std::vector<std::string> writes = peerWrites();
  // Edge, fraction and drag position, in this order; a later single-edge load starts from the last
  // one.
  ASSERT_EQ(writes.size(), before + 3);
  EXPECT_EQ(writes[before], "remote-menubar-edge=top");
  EXPECT_EQ(writes[before + 2].rfind("remote-menubar-drag-x=", 0), 0u);

  before = writes.size();
  const double fraction = bar.dockFraction();
  // A drag may begin without a known pointer position. Ending it with no move commits the place it
  // started from, and still writes all three options.
  bar.dragStart(std::nullopt);
  bar.dragEnd();
  EXPECT_DOUBLE_EQ(bar.dockFraction(), fraction);
  writes = peerWrites();
  ASSERT_EQ(writes.size(), before + 3);
  EXPECT_EQ(writes[before], "remote-menubar-edge=top");
  EXPECT_EQ(writes[before + 1], "remote-menubar-frac=" + fractionText(fraction).toStdString());
}

TEST_F(RemoteToolbarShownTest, ScreenshotsDockedOnTheTopAndOnTheLeftWithThePreviewBeneath) {
  localOption("allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "top");
  RemoteToolbar& bar = shown();
  const QImage top = testkit::saveScreenshot(*page, "remote_toolbar_top");
  ASSERT_FALSE(top.isNull());
  EXPECT_EQ(bar.y(), 0);
  // No fraction and no drag position are scripted, so the toolbar stands at 0.5 with its centre in
  // the middle of the page.
  EXPECT_NEAR(bar.x() + bar.width() / 2.0, 500, 1);
  EXPECT_GT(bar.width(), bar.height());

  // During a drag to the left the preview shows there in the theme's colour, lightly.
  bar.dragStart(QPointF(bar.x() + 5, 5));
  bar.dragUpdate(QPointF(5, 300));
  ASSERT_EQ(bar.previewEdge(), ToolbarEdge::left);
  const QImage dragging = testkit::saveScreenshot(*page, "remote_toolbar_dragging_left");
  // The place of the preview is worked out from the toolbar's measured size turned for the left
  // edge, and the pixel is taken from its centre, away from the border.
  const QSizeF size = toolbarSizeForEdge(ToolbarEdge::left, bar.measuredToolbarSize());
  const QPointF corner = toolbarOffsetForEdge(ToolbarEdge::left, QSizeF(1000, 600), size, *bar.previewFraction());
  const QColor inside = dragging.pixelColor((corner + QPointF(size.width() / 2, size.height() / 2)).toPoint());
  const QColor accent = MyTheme::of(context).theme().accent;
  // Only the tint is checked: the preview is laid thinly over the page, so the pixel is a mix and
  // not the accent colour itself.
  EXPECT_GT(inside.blue(), inside.red()) << inside.name().toStdString();
  (void)accent;
  bar.dragEnd();

  const QImage left = testkit::saveScreenshot(*page, "remote_toolbar_left");
  ASSERT_FALSE(left.isNull());
  EXPECT_EQ(bar.dockEdge(), ToolbarEdge::left);
  EXPECT_EQ(bar.x(), 0);
  // On a side edge the row becomes a column, so the proportions seen on the top are reversed.
  EXPECT_GT(bar.height(), bar.width());
}

TEST_F(RemoteToolbarShownTest, ARowLongerThanTheWindowScrollsAndFollowsTheWindowsWidth) {
  RemoteToolbar& bar = shown();
  QWidget* row = bar.root()->findChild<QWidget*>("remote_toolbar_row");
  ASSERT_NE(row, nullptr);
  const int full = row->width();
  // Half the row's own width is too narrow whatever the fonts make of the buttons, so the test
  // does not rely on a fixed number of pixels.
  page->resize(full / 2, 600);
  QApplication::processEvents();
  EXPECT_LE(row->width(), full / 2);
  page->resize(1000, 600);
  QApplication::processEvents();
  // The row must grow back to its full width and not keep the reduced one, with the toolbar
  // centred again.
  EXPECT_EQ(row->width(), full);
  EXPECT_NEAR(bar.x() + bar.width() / 2.0, 500, 1);
}

TEST_F(RemoteToolbarShownTest, TextChatOpensTheChatUnderItsButtonAndAnOpenMenuKeepsItsButton) {
  RemoteToolbar& bar = shown();
  QToolButton* chat = button("remote_toolbar_chat");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->toolTip(), "Chat");
  QMenu* menu = chat->menu();
  ASSERT_NE(menu, nullptr);
  // `popup` returns at once, so the test can go on while the menu is open; `exec` would block here
  // until it closed.
  menu->popup(chat->mapToGlobal(QPoint(0, chat->height())));
  QApplication::processEvents();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Text chat");

  // The toolbar changes while the menu is open: its button stays until the menu closes.
  QWidget* before = bar.root();
  // The pin changes what the toolbar shows, yet the root must stay the same widget, as replacing
  // it would destroy the button that owns the open menu.
  EXPECT_TRUE(fake::waitFor(state->switchPin()).ok());
  EXPECT_EQ(bar.root(), before);
  auto& chatModel = dynamic_cast<SessionChatModel&>(remote->chatModel());
  ChatWindowPositions host;
  // The host lives on this test's stack and is handed over as a plain pointer, so it has to be
  // released below before it goes out of scope.
  chatModel.overlayState()->setHost(&host);
  menu->actions()[0]->trigger();
  EXPECT_EQ(chatModel.currentKey(), (MessageKey{"peer-1", kClientModeId}));
  // The chat opens at the button's left side, 12 px below its top, given in the page's
  // coordinates.
  EXPECT_EQ(host.positions, std::vector<QPointF>{QPointF(chat->mapTo(page.get(), QPoint(0, 12)))});
  chatModel.overlayState()->releaseHost(&host);
  menu->hide();
  // The postponed change is made once the menu has closed and events have run; `chat` and `menu`
  // must not be used after this.
  QApplication::processEvents();
  EXPECT_NE(bar.root(), before);
  ASSERT_NE(button("remote_toolbar_pin"), nullptr);
  EXPECT_EQ(button("remote_toolbar_pin")->property("asset").toString(), "assets/pinned.svg");
}

// A menu of the toolbar keeps its rows off its sides: 6 px left and right, 14 px above and below,
// inside its 1 px border, on the window's style as the shell sets it.
TEST_F(RemoteToolbarShownTest, TheMenusRowsKeepTheirDistanceFromTheMenusEdges) {
  // Makes the theme style this page as the shell does with its window; the distances below come
  // from that style.
  MyTheme::of(context).setWindowWidget(page.get());
  shown();
  QToolButton* chat = button("remote_toolbar_chat");
  ASSERT_NE(chat, nullptr);
  QMenu* menu = chat->menu();
  ASSERT_NE(menu, nullptr);
  menu->popup(chat->mapToGlobal(QPoint(0, chat->height())));
  QApplication::processEvents();
  ASSERT_FALSE(menu->actions().isEmpty());
  const QRect row = menu->actionGeometry(menu->actions().front());
  EXPECT_GE(row.left(), 1 + 6);
  // `QRect::right` is the last pixel inside the row, hence one more 1 than on the left. In a menu
  // 200 px wide the border is pixel 199, the 6 px are 193 to 198, and the row may reach 192.
  EXPECT_LE(row.right(), menu->width() - 1 - 1 - 6);
  EXPECT_GE(row.top(), 1 + 14);
  EXPECT_LE(row.bottom(), menu->height() - 1 - 1 - 14);
  menu->hide();
}

// Collapsed over a black screen in the dark theme, the handle alone is the toolbar: it keeps its
// own background and border, as it has under the expanded row.
TEST_F(RemoteToolbarShownTest, TheCollapsedHandleKeepsItsBackgroundAndBorderOnABlackScreen) {
  MyTheme& theme = MyTheme::of(context);
  theme.setAppMode(ThemeMode::kDark);
  QPalette black = page->palette();
  black.setColor(QPalette::Window, Qt::black);
  page->setPalette(black);
  // A plain child widget would otherwise not paint its palette; with the fill on, any hole in the
  // handle's background shows up as black.
  page->setAutoFillBackground(true);
  shown();
  // Expanded comes first, because the second round collapses the same toolbar by a click on its
  // handle.
  for (bool collapsed : {false, true}) {
    SCOPED_TRACE(collapsed ? "collapsed" : "expanded");
    if (collapsed) {
      button("remote_toolbar_collapse")->click();
      fake::settle();
      pump();
      ASSERT_TRUE(state->collapse());
    }
    QWidget* handle = nullptr;
    for (QWidget* found : toolbar->root()->findChildren<QWidget*>()) {
      // The handle has no name of its own to look for, so it is recognised as the direct parent of
      // the collapse button. `findChildren` never returns the root itself, which is why the root
      // is tried next.
      if (found->findChild<QToolButton*>("remote_toolbar_collapse", Qt::FindDirectChildrenOnly)) handle = found;
    }
    if (!handle) handle = toolbar->root();  // collapsed, the root is the handle
    ASSERT_NE(handle->findChild<QToolButton*>("remote_toolbar_collapse"), nullptr);
    const QImage shot = testkit::saveScreenshot(*page, collapsed ? "remote_toolbar_collapsed_dark" : "remote_toolbar_dark");
    ASSERT_FALSE(shot.isNull());
    const QRect box(handle->mapTo(page.get(), QPoint(0, 0)), handle->size());
    // Two pixels in lies behind the border and the outermost pixel is the border itself. Both are
    // taken at half height, away from the corners.
    const QColor inside = shot.pixelColor(box.left() + 2, box.center().y());
    const QColor edge = shot.pixelColor(box.left(), box.center().y());
    // The background must be the theme's window colour and not the page's black, and the border
    // lighter than it so that the handle stands out.
    EXPECT_EQ(inside.name().toStdString(), theme.theme().palette.color(QPalette::Window).name().toStdString());
    EXPECT_GT(edge.lightness(), inside.lightness()) << edge.name().toStdString();
  }
}

// A page that lays its overlays out itself on every resize, toolbar included.
class MeddlingPage : public QWidget {
 protected:
  void resizeEvent(QResizeEvent*) override {
    // Puts the toolbar at a wrong place and size on each resize, so that it only passes if it
    // restores its own geometry afterwards.
    if (QWidget* toolbar = findChild<QWidget*>("remote_toolbar")) toolbar->setGeometry(0, 300, 5, 5);
  }
};

TEST_F(RemoteToolbarShownTest, ThePageKeepsVisibilityButTheToolbarKeepsItsPlace) {
  // The page is replaced before a toolbar exists, so no toolbar is lost with the old one.
  page = std::make_unique<MeddlingPage>();
  page->resize(1000, 600);
  page->show();
  RemoteToolbar& bar = shown();
  const QRect docked = bar.geometry();
  EXPECT_EQ(docked.y(), 0);
  EXPECT_EQ(bar.sizeHint(), docked.size());
  page->resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(bar.y(), 0);
  // Neither the 5x5 forced by the page nor the narrower window changes the size; the centre moves
  // to 400, half of the new 800 px.
  EXPECT_EQ(bar.size(), docked.size());
  EXPECT_NEAR(bar.x() + bar.width() / 2.0, 400, 1);
  // Hidden by the page (relative mouse mode), it stays hidden through its own changes.
  bar.hide();
  // Switching the pin makes the toolbar rebuild itself, which must not show it again against the
  // page's wish.
  EXPECT_TRUE(fake::waitFor(state->switchPin()).ok());
  EXPECT_FALSE(bar.isVisible());
  toolbar.reset();
}

TEST_F(RemoteToolbarTest, AFailedReadOfTheCollapseAndHideFlagsStillShowsTheToolbarExpanded) {
  // One failing answer is enough: the flags keep their defaults, not collapsed and not hidden.
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "collapse_toolbar"},
                         {fake::error("RESULT_ERROR", "gone")});
  peerInfoReady();
  // Starts catching log lines before the toolbar is made, as the failed read is reported while it
  // loads.
  testkit::QtLogLines log;
  RemoteToolbar& bar = make();
  pump();
  EXPECT_TRUE(state->initialized());
  ASSERT_NE(bar.root(), nullptr);
  EXPECT_NE(bar.root()->findChild<QToolButton*>("remote_toolbar_pin"), nullptr);
  // Reported once: the failed read counts as done and is not repeated in the later rounds.
  EXPECT_EQ(log.startingWith("Failed to read the toolbar state").size(), 1u);
}

}  // namespace
}  // namespace vantor::ui
