// test-label: ui
// The local shortcut dispatcher: presses that fire and what they swallow, release actions run on
// the dispatcher that saw the press (also when another session's handler gets the release),
// `clear` between press and release, and the modifiers handed back after view-only mode.
#include "ui/models/local_ui_shortcuts.h"

#include <gtest/gtest.h>

#include <memory>

#include "ui/models/native_model/window_context.h"
#include "ui/native/hid_keys.h"

namespace vantor::ui {
namespace {

// Neither key is a modifier, which the last test relies on: kA must not be handed back and kC is
// what takes the held ones.
constexpr uint32_t kA = 0x70004, kC = 0x70006;

KeyEvent event(KeyEventKind kind, uint32_t key) { return {kind, key, 0, {}, 0}; }
KeyEvent press(uint32_t key) { return event(KeyEventKind::down, key); }
KeyEvent repeat(uint32_t key) { return event(KeyEventKind::repeat, key); }
KeyEvent release(uint32_t key) { return event(KeyEventKind::up, key); }

struct LocalUiShortcutsTest : ::testing::Test {
  // Counts its calls, so a test can tell a press that was looked up from one swallowed because its
  // key had already fired.
  LocalUiShortcutDispatcher::Match matching(QString action) {
    return [this, action] {
      ++matches;
      return std::optional<QString>(action);
    };
  }
  // Declared before both dispatchers, which take it by reference, so it is built first and
  // destroyed last.
  WindowContext window{0, AppType::kRemote, {}};
  std::vector<QString> firstRan, secondRan;
  LocalUiShortcutDispatcher first{window, [this](const QString& id) { firstRan.push_back(id); }};
  LocalUiShortcutDispatcher second{window, [this](const QString& id) { secondRan.push_back(id); }};
  int matches = 0;
};

TEST_F(LocalUiShortcutsTest, AFiredKeySwallowsItsRepeatsAndRelease) {
  EXPECT_FALSE(first.tryDispatch(press(kA))) << "no match callback";
  // A match that finds nothing must not mark the key as fired, or the next press would be
  // swallowed instead of running "refresh".
  EXPECT_FALSE(first.tryDispatch(press(kA), [] { return std::optional<QString>(); }));
  EXPECT_TRUE(first.tryDispatch(press(kA), matching("refresh")));
  EXPECT_EQ(firstRan, std::vector<QString>{"refresh"});
  EXPECT_TRUE(first.tryDispatch(repeat(kA)));
  EXPECT_TRUE(first.tryDispatch(press(kA), matching("refresh"))) << "pressed again before its release";
  // Two presses carried this matcher, but the second was swallowed before it was asked.
  EXPECT_EQ(matches, 1);
  EXPECT_TRUE(first.tryDispatch(release(kA)));
  // The first release took kA out of the fired keys, so another one is left for the peer.
  EXPECT_FALSE(first.tryDispatch(release(kA))) << "a key that did not fire";
  EXPECT_EQ(firstRan.size(), 1u);
}

TEST_F(LocalUiShortcutsTest, AReleaseActionRunsOnTheDispatcherThatSawThePressUnlessItWasCleared) {
  EXPECT_TRUE(first.tryDispatch(press(kA), matching("switch_tab_next")));
  EXPECT_TRUE(firstRan.empty());
  // The release goes to `second`, yet the action must run through the callback of `first`, which
  // saw the press.
  EXPECT_TRUE(second.tryDispatch(release(kA))) << "the tables are the window's";
  EXPECT_EQ(firstRan, std::vector<QString>{"switch_tab_next"});
  EXPECT_TRUE(secondRan.empty());

  EXPECT_TRUE(first.tryDispatch(press(kC), matching("close_tab")));
  // Drops the pending "close_tab" but not the fired kC: its release is still swallowed and the
  // count stays at 1.
  first.clear();
  EXPECT_TRUE(first.tryDispatch(release(kC)));
  EXPECT_EQ(firstRan.size(), 1u);

  // A session that goes between press and release takes its pending action along.
  std::vector<QString> goneRan;
  auto gone = std::make_unique<LocalUiShortcutDispatcher>(window, [&](const QString& id) { goneRan.push_back(id); });
  EXPECT_TRUE(gone->tryDispatch(press(kA), matching("toggle_chat")));
  gone.reset();
  EXPECT_TRUE(second.tryDispatch(release(kA)));
  EXPECT_TRUE(goneRan.empty());
}

TEST_F(LocalUiShortcutsTest, ModifiersHeldAfterViewOnlyComeBackOnTheNextNonModifierPress) {
  EXPECT_FALSE(first.resumeModifiersAfterViewOnly(kC, {kHidLeftControl})) << "nothing fired in view-only";
  EXPECT_TRUE(first.tryDispatch(press(kA), matching("refresh"), true));
  EXPECT_TRUE(first.resumeModifiersAfterViewOnly(kHidLeftShift, {kHidLeftControl, kHidLeftShift, kHidRightAlt, kA}));
  // The call before used up the view-only mark, so this one reports false; the modifiers it
  // remembered stay, as the takes below show.
  EXPECT_FALSE(first.resumeModifiersAfterViewOnly(kC, {}));
  const std::vector<uint32_t> held{kHidLeftControl, kHidRightAlt};
  EXPECT_TRUE(first.takeModifiersToRestore(press(kHidLeftShift), held).empty());
  // A repeat takes them as a press does, and only those both remembered and still pressed come
  // back.
  EXPECT_EQ(first.takeModifiersToRestore(repeat(kC), {kHidLeftControl}), std::vector<uint32_t>{kHidLeftControl})
      << "right Alt was let go meanwhile";
  // Taking emptied the list: right Alt is in `held` again but is not handed back late.
  EXPECT_TRUE(first.takeModifiersToRestore(press(kC), held).empty());
}

}  // namespace
}  // namespace vantor::ui
