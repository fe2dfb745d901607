// test-label: ui
#include "ui/models/state_model.h"

#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/consts/window_sizes.h"
#include "ui/models/native_model/window_context.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// How often a value changed.
template <class T>
struct Count {
  explicit Count(Observable<T>& value) : subscription(value.listen([this](const T&) { ++n; })) {}
  int count() const { return n; }
  int n = 0;
  Subscription subscription;
};

// A window on the stand-in core, its bridge made before its state.
bridge::Bridge* freshBridge(WindowContext& window) {
  fake::testApp();
  fake::reset();
  bridge::BridgeResult<bridge::Bridge*> made = window.createBridge();
  return made ? made.value() : nullptr;
}

struct State : ::testing::Test {
  WindowContext window{3, AppType::kRemote, {}};
  std::vector<bool> native;
  StateGlobal state{3, [this](bool on) { native.push_back(on); }, freshBridge(window)};
};

TEST_F(State, FullScreenHidesTheTabBarAndDropsBorderAndEdge) {
  Count tabBar(state.showTabBar());
  EXPECT_TRUE(state.showTabBar()());
  EXPECT_EQ(state.resizeEdgeSize()(), kWindowResizeEdgeSize);

  state.setFullscreen(true);
  state.setFullscreen(true);  // no change, nothing happens
  EXPECT_FALSE(state.showTabBar()());
  EXPECT_EQ(state.resizeEdgeSize()(), 0);
  EXPECT_EQ(state.windowBorderWidth()(), 0);
  EXPECT_EQ(state.tabBarHeight(), 0);
  EXPECT_EQ(native, std::vector<bool>{true});
  EXPECT_EQ(tabBar.count(), 1);

  // The window left full screen itself: only the state follows.
  state.setFullscreen(false, false);
  EXPECT_TRUE(state.showTabBar()());
  EXPECT_EQ(state.windowBorderWidth()(), kWindowBorderWidth);
  EXPECT_EQ(state.tabBarHeight(), kDesktopTabBarHeight);
  EXPECT_EQ(native, std::vector<bool>{true});
}

TEST_F(State, MaximizedIsIgnoredInFullScreenAndOtherwiseDropsTheEdge) {
  Count maximized(state.maximized());
  state.setFullscreen(true);
  state.setMaximized(true);
  EXPECT_FALSE(state.maximized()());
  state.setFullscreen(false);
  EXPECT_EQ(state.resizeEdgeSize()(), kWindowResizeEdgeSize);

  state.setMaximized(true);
  state.setMaximized(true);
  EXPECT_TRUE(state.maximized()());
  EXPECT_EQ(state.resizeEdgeSize()(), 0);
  EXPECT_EQ(maximized.count(), 1);
  state.setFullscreen(true);
  state.setFullscreen(false);
  EXPECT_EQ(state.resizeEdgeSize()(), 0) << "still maximized";
}

TEST_F(State, TheInputSourceIsAskedOnceUnlessForced) {
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 1")}, {true}}));
  EXPECT_EQ(state.getInputSource(), "Input source 1");
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 2")}, {true}}));
  EXPECT_EQ(state.getInputSource(), "Input source 1");
  EXPECT_EQ(fake::callsOf("wire_main_get_input_source").size(), 1u);
  EXPECT_EQ(state.getInputSource(true), "Input source 2");
}

TEST_F(State, SettingTheInputSourceCachesWhatTheCoreReportsAfterIt) {
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 1")}, {true}}));
  EXPECT_EQ(state.getInputSource(), "Input source 1");
  fake::scriptSync("wire_main_get_input_source", fake::list({{std::string("Input source 2")}, {true}}));
  const QUuid session = QUuid::createUuid();
  fake::waitFor(state.setInputSource(session, "Input source 2"));
  ASSERT_EQ(fake::callsOf("wire_main_set_input_source").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_input_source")[0].args,
            (std::vector<std::string>{session.toString(QUuid::WithoutBraces).toStdString(), "Input source 2"}));
  EXPECT_EQ(state.getInputSource(), "Input source 2");
}

TEST_F(State, AnAnswerAfterTheWindowWentIsDropped) {
  auto gone = std::make_unique<StateGlobal>(4, nullptr, window.bridge());
  QCoro::Task<> setting = gone->setInputSource(QUuid::createUuid(), "Input source 2");
  gone.reset();
  fake::waitFor(std::move(setting));
  EXPECT_TRUE(fake::callsOf("wire_main_get_input_source").empty());
}

TEST_F(State, BorderFollowsFullScreenAndSignalsOnlyOnChange) {
  Count border(state.windowBorderWidth());
  state.procFullscreenNative(false);
  EXPECT_EQ(border.count(), 0);
  state.setFullscreen(true, false);
  EXPECT_EQ(border.count(), 1);
  EXPECT_TRUE(native.empty());
  EXPECT_EQ(state.svcStatus()(), SvcStatus::notReady);
  EXPECT_EQ(state.videoConnCount()(), 0);
  EXPECT_FALSE(state.portrait()());
  EXPECT_TRUE(state.relativeMouseModeState()().isEmpty());
}

TEST(SvcStatus, FromTheStatusNumber) {
  EXPECT_EQ(svcStatusOf(0), SvcStatus::connecting);
  EXPECT_EQ(svcStatusOf(1), SvcStatus::ready);
  EXPECT_EQ(svcStatusOf(-1), SvcStatus::notReady);
  EXPECT_EQ(svcStatusOf(7), SvcStatus::notReady);
}

TEST_F(State, ResolutionChoicesPerPeerAndDisplay) {
  EXPECT_EQ(state.getLastResolutionGroupValue("123", 0), std::nullopt) << "a peer never seen";
  state.setLastResolutionGroupValue("123", 1, "1920x1080");
  state.setLastResolutionGroupValue("123", 2, std::nullopt);
  EXPECT_EQ(state.getLastResolutionGroupValue("123", 1), "1920x1080");
  EXPECT_EQ(state.getLastResolutionGroupValue("123", 2), std::nullopt);
  EXPECT_EQ(state.getLastResolutionGroupValue("123", 0), std::nullopt);
  EXPECT_EQ(state.getLastResolutionGroupValue("456", 1), std::nullopt);
  state.resetLastResolutionGroupValues("123");
  EXPECT_EQ(state.getLastResolutionGroupValue("123", 1), std::nullopt);
}

TEST(StateGlobalPerWindow, TwoWindowsKeepTheirOwnState) {
  WindowContext first{1, AppType::kRemote, {}};
  WindowContext second{2, AppType::kRemote, {}};
  for (WindowContext* window : {&first, &second}) {
    window->registry().put(std::make_shared<StateGlobal>(window->id(), nullptr, nullptr));
  }
  std::shared_ptr<StateGlobal> one = first.registry().find<StateGlobal>();
  std::shared_ptr<StateGlobal> two = second.registry().find<StateGlobal>();
  ASSERT_NE(one, two);
  one->setFullscreen(true);
  one->setLastResolutionGroupValue("123", 0, "1280x720");
  EXPECT_FALSE(two->fullscreen()());
  EXPECT_EQ(two->getLastResolutionGroupValue("123", 0), std::nullopt);
  EXPECT_EQ(one->windowId(), 1);
  EXPECT_EQ(two->windowId(), 2);
}

}  // namespace
}  // namespace vantor::ui
