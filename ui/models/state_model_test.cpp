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
  EXPECT_EQ(state.windowBorderWidth(), 0);
  EXPECT_EQ(state.tabBarHeight(), 0);
  EXPECT_EQ(native, std::vector<bool>{true});
  EXPECT_EQ(tabBar.count(), 1);

  // The window left full screen itself: only the state follows.
  state.setFullscreen(false, false);
  EXPECT_TRUE(state.showTabBar()());
  EXPECT_EQ(state.windowBorderWidth(), kWindowBorderWidth);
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

}  // namespace
}  // namespace vantor::ui
