// test-label: ui
// The session's own shortcut actions on the stand-in core: display cycling (wrapping, all
// displays, one display, privacy mode), tab cycling and closing, the keyboard modes, both
// privacy modes, show-my-cursor with view-only, and every registered id reaching its action.
#include "ui/models/session_shortcut_actions.h"

#include <gtest/gtest.h>

#include "ui/models/chat_model.h"

#include "tests/fixtures/ui_display_session.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"
#include "ui/models/session_models.h"
#include "ui/models/shortcut_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

fake::Value syncValue(fake::Value value) { return fake::list({std::move(value), {true}}); }

class SessionShortcutActionsTest : public testkit::DisplaySessionOnFakeCore {
 protected:
  std::shared_ptr<FFI> start(int count, int current, bool multiUi = false) {
    std::shared_ptr<FFI> remote = startDisplaySession(count, current, multiUi);
    registerSessionShortcutActions(remote, &tabs, toolbar);
    return remote;
  }
  void trigger(FFI& remote, const QString& id) {
    remote.shortcutModel().onTriggered(id);
    // An action may wait for the core up to four times in a row.
    for (int round = 0; round < 3; ++round) fake::settle();
  }
  static std::vector<std::string> argsOf(const char* exportName, size_t index) {
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf(exportName)) out.push_back(call.args.at(index));
    return out;
  }
  void addTabs(const std::vector<QString>& keys) {
    for (const QString& key : keys) tabs.add(TabInfo{key, key});
  }
  // A Windows peer that offers both privacy modes, the first allowing display switching.
  void offerPrivacyModes(FFI& remote) {
    PeerInfo& pi = remote.ffiModel().pi();
    pi.platform = "Windows";
    pi.version = "1.5.3";
    pi.features.privacyMode = true;
    pi.platformAdditions["supported_privacy_mode_impl"] =
        QVariantList{QVariantList{"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"},
                     QVariantList{"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"}};
  }

  DesktopTabController tabs{DesktopTabType::kRemoteScreen, clock};
  std::shared_ptr<ToolbarState> toolbar = ToolbarState::create(context);
};

TEST(NextDisplayByTest, WrapsAndLeavesAllDisplaysAtEitherEnd) {
  struct Case {
    int current, count, delta;
    std::optional<int> next;
  };
  const Case cases[] = {
      {2, 3, 1, 0}, {0, 3, -1, 2}, {1, 3, 1, 2}, {-1, 3, -1, 2}, {-1, 3, 1, 0},
      {0, 1, 1, std::nullopt}, {-1, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextDisplayBy(c.current, c.count, c.delta), c.next) << c.current << "/" << c.count << " by " << c.delta;
  }
}

TEST_F(SessionShortcutActionsTest, DisplayShortcutsCycleAndShowAll) {
  std::shared_ptr<FFI> remote = start(3, 2, true);
  trigger(*remote, "switch_display_next");
  EXPECT_EQ(switchedDisplays(), std::vector<std::string>{"[0]"});
  EXPECT_EQ(remote->ffiModel().pi().currentDisplay, 0);

  testkit::setPeerDisplays(context, *remote, 3, -1, true);
  trigger(*remote, "switch_display_prev");
  testkit::setPeerDisplays(context, *remote, 3, -1, true);
  trigger(*remote, "switch_display_next");
  EXPECT_EQ(switchedDisplays(), (std::vector<std::string>{"[0]", "[2]", "[0]"}));

  trigger(*remote, "switch_display_all");
  EXPECT_EQ(switchedDisplays().back(), "[0, 1, 2]");
  // Already all displays: nothing more.
  trigger(*remote, "switch_display_all");
  EXPECT_EQ(switchedDisplays().size(), 4u);
}

TEST_F(SessionShortcutActionsTest, DisplayShortcutsDoNothingWithoutAChoice) {
  std::shared_ptr<FFI> remote = start(1, 0, true);
  trigger(*remote, "switch_display_next");
  trigger(*remote, "switch_display_all");
  testkit::setPeerDisplays(context, *remote, 3, 0, false);
  trigger(*remote, "switch_display_all");  // one UI session only
  setPrivacyMode("privacy_mode_impl_virtual_display");
  trigger(*remote, "switch_display_next");  // a privacy mode that keeps the display
  EXPECT_TRUE(switchedDisplays().empty());

  remote->ffiModel().pi().platform = "Mac OS";  // whose privacy mode allows switching
  trigger(*remote, "switch_display_next");
  EXPECT_EQ(switchedDisplays(), std::vector<std::string>{"[1]"});
}

TEST_F(SessionShortcutActionsTest, TabShortcutsWrapAroundAndCloseThePeersTab) {
  std::shared_ptr<FFI> remote = start(1, 0);
  addTabs({"peer-1"});
  trigger(*remote, "switch_tab_next");
  EXPECT_EQ(tabs.selected(), 0) << "one tab: nothing";

  addTabs({"peer-2", "peer-3"});
  tabs.jumpTo(0);
  trigger(*remote, "switch_tab_prev");
  EXPECT_EQ(tabs.selected(), 2);
  tabs.jumpTo(1);
  tabs.remove(0);
  addTabs({"peer-1"});  // now the last tab
  tabs.jumpTo(2);
  trigger(*remote, "switch_tab_next");
  EXPECT_EQ(tabs.selected(), 0);

  trigger(*remote, "close_tab");
  ASSERT_EQ(tabs.length(), 2);
  for (const TabInfo& tab : tabs.tabs()) EXPECT_NE(tab.key, "peer-1");
}

TEST_F(SessionShortcutActionsTest, KeyboardModesFollowPermissionPeerAndInputSource) {
  struct Case {
    const char* what;
    const char* action;
    bool wayland;
    bool uiInput;
    bool viewOnly;
    std::vector<std::string> set;
  };
  const std::vector<Case> cases = {
      {"supported mode", "keyboard_mode_translate", false, false, false, {"translate"}},
      {"Wayland takes map only", "keyboard_mode_translate", true, false, false, {}},
      {"Wayland map", "keyboard_mode_map", true, false, false, {"map"}},
      {"UI input source: map only", "keyboard_mode_legacy", false, true, false, {}},
      {"UI input source map", "keyboard_mode_map", false, true, false, {"map"}},
      {"view-only", "keyboard_mode_map", false, false, true, {}},
  };
  for (const Case& c : cases) {
    fake::reset();
    fake::scriptSync("wire_session_is_keyboard_mode_supported", syncValue({true}));
    fake::scriptSync("wire_main_get_input_source",
                     syncValue({std::string(c.uiInput ? "Input source 2" : "Input source 1")}));
    std::shared_ptr<FFI> remote = start(1, 0);
    windowState->getInputSource(true);
    remote->ffiModel().pi().platformAdditions["is_wayland"] = c.wayland;
    remote->ffiModel().peerStates("peer-1").setViewOnly(c.viewOnly);
    trigger(*remote, c.action);
    EXPECT_EQ(argsOf("wire_session_set_keyboard_mode", 1), c.set) << c.what;
    fake::waitFor(remote->close());
  }
}

TEST_F(SessionShortcutActionsTest, PrivacyModesToggleTheirImplementation) {
  std::shared_ptr<FFI> remote = start(2, 0);
  offerPrivacyModes(*remote);
  trigger(*remote, "privacy_mode_1");
  // On for the mode-1 implementation; then, turned on, off again from another display.
  setPrivacyMode("privacy_mode_impl_mag");
  testkit::setPeerDisplays(context, *remote, 2, 1, false);
  trigger(*remote, "privacy_mode_1");
  EXPECT_EQ(argsOf("wire_session_toggle_privacy_mode", 1),
            (std::vector<std::string>{"privacy_mode_impl_mag", "privacy_mode_impl_mag"}));
  EXPECT_EQ(argsOf("wire_session_toggle_privacy_mode", 2), (std::vector<std::string>{"true", "false"}));

  // Mode 2 does not follow the display: from display 2 the user is asked to go to display 1.
  setPrivacyMode("");
  trigger(*remote, "privacy_mode_2");
  EXPECT_EQ(fake::callsOf("wire_session_toggle_privacy_mode").size(), 2u);
  testkit::setPeerDisplays(context, *remote, 2, 0, false);
  trigger(*remote, "privacy_mode_2");
  EXPECT_EQ(argsOf("wire_session_toggle_privacy_mode", 1).back(), "privacy_mode_impl_virtual_display");

  // Refused with the permission withheld, or in view-only.
  remote->ffiModel().setPermissions({{"privacy_mode", false}});
  setPrivacyMode("privacy_mode_impl_virtual_display");
  trigger(*remote, "privacy_mode_1");
  remote->ffiModel().setPermissions({});
  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  trigger(*remote, "privacy_mode_2");
  EXPECT_EQ(fake::callsOf("wire_session_toggle_privacy_mode").size(), 3u);
}

TEST_F(SessionShortcutActionsTest, AnOlderPeerTogglesItsOnePrivacyMode) {
  std::shared_ptr<FFI> remote = start(1, 0);
  remote->ffiModel().pi().features.privacyMode = true;
  trigger(*remote, "privacy_mode_1");
  trigger(*remote, "privacy_mode_2");
  EXPECT_EQ(argsOf("wire_session_toggle_option", 1), std::vector<std::string>{"privacy-mode"});
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_privacy_mode").empty());
}

TEST_F(SessionShortcutActionsTest, ShowingMyCursorTurnsViewOnlyOn) {
  std::shared_ptr<FFI> remote = start(1, 0);
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "show-my-cursor"}, {fake::ok({true})});
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "view-only"}, {fake::ok({true})});
  trigger(*remote, "toggle_show_my_cursor");
  EXPECT_EQ(argsOf("wire_session_toggle_option", 1), (std::vector<std::string>{"show-my-cursor", "view-only"}));
  EXPECT_TRUE(remote->ffiModel().showMyCursor());
  EXPECT_TRUE(remote->ffiModel().peerStates("peer-1").viewOnly());

  // Leaving view-only re-reads the cursor option, which the core turned off with it.
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "view-only"}, {fake::ok({false})});
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "show-my-cursor"}, {fake::ok({})});
  trigger(*remote, "toggle_view_only");
  EXPECT_FALSE(remote->ffiModel().peerStates("peer-1").viewOnly());
  EXPECT_FALSE(remote->ffiModel().showMyCursor());
  EXPECT_EQ(argsOf("wire_session_toggle_option", 1).size(), 3u);
}

TEST_F(SessionShortcutActionsTest, EachRemainingIdRunsItsAction) {
  std::shared_ptr<FFI> remote = start(1, 0);
  addTabs({"peer-1"});
  trigger(*remote, "toggle_fullscreen");
  EXPECT_TRUE(windowState->fullscreen().value());
  trigger(*remote, "toggle_toolbar");
  EXPECT_EQ(argsOf("wire_session_toggle_option", 1), std::vector<std::string>{"hide-toolbar"});
  const bool pinned = toolbar->pin();
  trigger(*remote, "pin_toolbar");
  EXPECT_NE(toolbar->pin(), pinned);
  trigger(*remote, "toggle_voice_call");
  EXPECT_EQ(fake::callsOf("wire_session_request_voice_call").size(), 1u);
  voiceCallStatusOf(context, remote->sessionId())->set(VoiceCallStatus::kConnected);
  trigger(*remote, "toggle_voice_call");
  EXPECT_EQ(fake::callsOf("wire_session_close_voice_call").size(), 1u);
  trigger(*remote, "toggle_chat");
  auto& chat = dynamic_cast<SessionChatModel&>(remote->chatModel());
  EXPECT_EQ(chat.currentKey(), (MessageKey{remote->id(), kClientModeId}));
  // No overlay in this window: the window stays hidden, but it asked for the block.
  EXPECT_TRUE(chat.overlayState()->middleBlocked().value());

  // The wheel falls back to the user default when the session has no value of its own.
  fake::scriptSync("wire_main_get_user_default_option", syncValue({std::string("Y")}));
  trigger(*remote, "toggle_reverse_mouse_wheel");
  fake::scriptSync("wire_session_get_reverse_mouse_wheel_sync", syncValue({std::string("N")}));
  trigger(*remote, "toggle_reverse_mouse_wheel");
  EXPECT_EQ(argsOf("wire_session_set_reverse_mouse_wheel", 1), (std::vector<std::string>{"N", "Y"}));

  // A Linux peer offers no virtual displays to plug out.
  trigger(*remote, "plug_out_all_virtual_displays");
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_virtual_display").empty());
  PeerInfo& pi = remote->ffiModel().pi();
  pi.platform = "Windows";
  pi.platformAdditions = {{"is_installed", true}, {"idd_impl", "lumeo_idd"}};
  trigger(*remote, "plug_out_all_virtual_displays");
  EXPECT_EQ(argsOf("wire_session_toggle_virtual_display", 1), std::vector<std::string>{"-1"});
  EXPECT_EQ(argsOf("wire_session_toggle_virtual_display", 2), std::vector<std::string>{"false"});
}

TEST_F(SessionShortcutActionsTest, TabAndToolbarIdsNeedTheirOwners) {
  std::shared_ptr<FFI> remote = startDisplaySession(1, 0);
  registerSessionShortcutActions(remote, nullptr, nullptr);
  addTabs({"peer-1", "peer-2"});
  const int selected = tabs.selected();
  trigger(*remote, "switch_tab_next");
  trigger(*remote, "close_tab");
  trigger(*remote, "toggle_toolbar");
  EXPECT_EQ(tabs.length(), 2);
  EXPECT_EQ(tabs.selected(), selected);
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_option").empty());
}

}  // namespace
}  // namespace vantor::ui
