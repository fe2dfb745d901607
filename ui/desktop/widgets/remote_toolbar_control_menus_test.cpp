// test-label: ui
// The toolbar's control, keyboard, voice-call and close menus on the stand-in core: which items
// each shows for a peer and a session, the shortcut hint after a bound control entry, and what
// choosing an item does (the pointer position goes to the peer first).
#include "ui/desktop/widgets/remote_toolbar_control_menus.h"

#include "ui/desktop/widgets/desktop_tab_controller.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/session_models.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncValue;
using fake::syncText;

class ControlMenusTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.2.6", "1.2.7", "1.5.3"});
    remote = startUiInputSession();
    initSharedStates(context.registry(), "peer-1");
    remote->ffiModel().pi().platform = "Linux";
    remote->ffiModel().pi().version = "1.5.3";
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    remote->inputModel().lastPointerPos =
        QPointF(leftToEdge(windowState.get()) + 100, topToEdge(windowState.get()) + 100);
    menuContext = {.peerId = "peer-1", .ffi = remote};
    holder = std::make_unique<QWidget>();
    StandInLog::of(context).clear();
    fake::settle();
  }
  void TearDown() override {
    menuContext = {};
    holder.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void inputSource(const std::string& source) {
    fake::scriptSync("wire_main_get_input_source", syncText(source));
    windowState->getInputSource(true);
  }
  void supportedModes(std::vector<std::string> modes) {
    for (const char* mode : {"legacy", "map", "translate"}) {
      const bool on = std::find(modes.begin(), modes.end(), mode) != modes.end();
      fake::scriptSyncFor("wire_session_is_keyboard_mode_supported", {id, mode}, syncValue({on}));
    }
  }
  // Each item as its label, "!" before a disabled one, "--" for a divider.
  static std::vector<QString> rows(QMenu& menu) {
    std::vector<QString> out;
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) {
        out.push_back("--");
        continue;
      }
      out.push_back((action->isEnabled() ? "" : "!") + action->text());
    }
    return out;
  }
  // Without the keyboard toggles and the divider after them: their builder has tests of its own.
  std::vector<QString> keyboardRows() {
    QMenu menu;
    fillKeyboardMenu(menu, menuContext);
    std::vector<QString> all = rows(menu);
    QStringList toggles;
    for (const TToggleMenu& toggle : toolbarKeyboardToggles(remote)) toggles << toggle.child;
    std::vector<QString> out;
    bool afterToggle = false;
    for (const QString& row : all) {
      const bool toggle = toggles.contains(row.startsWith('!') ? row.mid(1) : row);
      if (!toggle && !(afterToggle && row == "--")) out.push_back(row);
      afterToggle = toggle;
    }
    return out;
  }
  static QAction* actionOf(QMenu& menu, const QString& label) {
    for (QAction* action : menu.actions())
      if (action->text() == label || action->text().startsWith(label + '\t')) return action;
    return nullptr;
  }

  std::shared_ptr<FFI> remote;
  ToolbarMenuContext menuContext;
  std::unique_ptr<QWidget> holder;
};

TEST_F(ControlMenusTest, KeyboardMenuItemsFollowTheModesSourcesAndViewOnly) {
  fake::scriptSync("wire_main_supported_input_source",
                   syncText(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"));
  const std::vector<QString> tail{"--", "View Mode", "Show my cursor", "--", "Trackpad speed"};
  const auto with = [&](std::vector<QString> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<QString> sources{"--", "Input source 1", "Input source 2"};
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> supported;
    bool wayland;
    bool viewOnly;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {"every supported mode", "Input source 1", {"legacy", "map", "translate"}, false, false,
       with({"Legacy mode", "Map mode", "Translate mode beta", "--", "Input source 1", "Input source 2"})},
      {"unsupported modes are left out", "Input source 1", {"legacy", "translate"}, false, false,
       with({"Legacy mode", "Translate mode beta", "--", "Input source 1", "Input source 2"})},
      {"a wayland peer offers map only", "Input source 1", {"legacy", "map", "translate"}, true, false,
       with({"Map mode", "--", "Input source 1", "Input source 2"})},
      {"input source 2 takes map", "Input source 2", {"legacy", "map", "translate"}, false, false,
       with({"Map mode", "--", "Input source 1", "Input source 2"})},
      {"input source 2 without map takes legacy", "Input source 2", {"legacy", "translate"}, false, false,
       with({"Legacy mode", "--", "Input source 1", "Input source 2"})},
      {"view only disables the choices but not view mode", "Input source 1", {"legacy", "map"}, false, true,
       {"!Legacy mode", "!Map mode", "--", "!Input source 1", "!Input source 2", "--", "View Mode", "Show my cursor",
        "--", "!Trackpad speed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inputSource(c.source);
    supportedModes(c.supported);
    remote->ffiModel().pi().platformAdditions["is_wayland"] = c.wayland;
    remote->ffiModel().peerStates("peer-1").setViewOnly(c.viewOnly);
    EXPECT_EQ(keyboardRows(), c.expected);
  }
}

TEST_F(ControlMenusTest, KeyboardMenuGatesByPeerAndPermission) {
  inputSource("Input source 1");
  supportedModes({"legacy"});
  // A single input source shows no section; an unreadable list neither.
  fake::scriptSync("wire_main_supported_input_source", syncText(R"([["Input source 1","Input source 1"]])"));
  EXPECT_EQ(keyboardRows(), (std::vector<QString>{"Legacy mode", "--", "View Mode", "Show my cursor", "--",
                                                  "Trackpad speed"}));
  fake::scriptSync("wire_main_supported_input_source", syncText("not json"));
  remote->ffiModel().pi().version = "1.1.9";
  remote->ffiModel().pi().platform = "Android";
  EXPECT_EQ(keyboardRows(), (std::vector<QString>{"Legacy mode", "--", "!View Mode", "--", "Trackpad speed"}));
  remote->ffiModel().pi().version = "1.2.6";
  EXPECT_EQ(keyboardRows().back(), "Trackpad speed");
  remote->ffiModel().pi().version = "1.2.7";
  const std::vector<QString> android = keyboardRows();
  const std::vector<QString> mobile(android.end() - 7, android.end());
  EXPECT_EQ(mobile, (std::vector<QString>{"--", "Back", "Home", "Apps", "Volume up", "Volume down", "Power"}));

  remote->ffiModel().setPermissions({{"keyboard", false}});
  EXPECT_EQ(buildKeyboardMenu(menuContext, holder.get()), nullptr);
  remote->ffiModel().setPermissions({});
  auto* button = qobject_cast<QToolButton*>(buildKeyboardMenu(menuContext, holder.get()));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->toolTip(), "Keyboard Settings");
}

TEST_F(ControlMenusTest, ChoosingAKeyboardModeSetsItAndViewModeTogglesTheOption) {
  inputSource("Input source 1");
  supportedModes({"legacy", "map"});
  QMenu menu;
  fillKeyboardMenu(menu, menuContext);
  QAction* map = actionOf(menu, "Map mode");
  ASSERT_TRUE(map);
  map->trigger();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_set_keyboard_mode").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_set_keyboard_mode")[0].args, (std::vector<std::string>{id, "map"}));
  // The menu shows the mode the core reports for the session.
  fake::scriptRepliesFor("wire_session_get_keyboard_mode", {id}, {fake::ok({std::string("map")})});
  QMenu reopened;
  fillKeyboardMenu(reopened, menuContext);
  fake::settle();
  ASSERT_TRUE(actionOf(reopened, "Map mode"));
  EXPECT_TRUE(actionOf(reopened, "Map mode")->isChecked());
  EXPECT_FALSE(actionOf(reopened, "Legacy mode")->isChecked());
  actionOf(menu, "View Mode")->trigger();
  fake::settle();
  const auto toggled = fake::callsOf("wire_session_toggle_option");
  ASSERT_FALSE(toggled.empty());
  EXPECT_EQ(toggled[0].args, (std::vector<std::string>{id, "view-only"}));
  // The core answered nothing: the chosen value holds.
  EXPECT_TRUE(remote->ffiModel().peerStates("peer-1").viewOnly());
}

TEST_F(ControlMenusTest, ChoosingAnInputSourceSetsItAndTheSessionRechecksItsKeyboardMode) {
  inputSource("Input source 1");
  supportedModes({"legacy", "map"});
  fake::scriptSync("wire_main_supported_input_source",
                   syncText(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"));
  QMenu menu;
  fillKeyboardMenu(menu, menuContext);
  QAction* second = actionOf(menu, "Input source 2");
  ASSERT_TRUE(second);
  EXPECT_TRUE(actionOf(menu, "Input source 1")->isChecked());
  fake::settle();
  const size_t modeReads = fake::callsOf("wire_session_get_keyboard_mode").size();
  second->trigger();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_input_source").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_input_source")[0].args, (std::vector<std::string>{id, "Input source 2"}));
  // The mode is read again after the change.
  EXPECT_GT(fake::callsOf("wire_session_get_keyboard_mode").size(), modeReads);
}

TEST_F(ControlMenusTest, ABoundControlEntryShowsItsCombinationAfterTheLabel) {
  testkit::scriptShortcutOption(
      R"({"enabled":true,"bindings":[{"action":"insert_lock","key":"l","mods":["primary","alt"]}]})");
  QMenu menu;
  fillControlMenu(menu, menuContext, nullptr);
  QAction* lock = actionOf(menu, "Insert Lock");
  ASSERT_TRUE(lock);
  const QStringList parts = lock->text().split('\t');
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(parts[0], "Insert Lock");
  EXPECT_TRUE(parts[1].contains("Ctrl") && parts[1].contains("Alt")) << parts[1].toStdString();
  ASSERT_TRUE(actionOf(menu, "Refresh"));
  EXPECT_EQ(actionOf(menu, "Refresh")->text(), "Refresh");
  EXPECT_EQ(labelWithShortcutHint("Refresh", std::nullopt), "Refresh");
}

TEST_F(ControlMenusTest, ChoosingAnItemSendsThePointerPositionBeforeItsAction) {
  QMenu menu;
  fillControlMenu(menu, menuContext, nullptr);
  QAction* lock = actionOf(menu, "Insert Lock");
  ASSERT_TRUE(lock);
  fake::settle();
  const size_t before = fake::journal().size();
  lock->trigger();
  fake::settle();
  const std::vector<fake::Call> calls = fake::journal();
  std::vector<std::string> names;
  for (size_t i = before; i < calls.size(); ++i)
    if (calls[i].exportName == "wire_session_send_mouse" || calls[i].exportName == "wire_session_lock_screen")
      names.push_back(calls[i].exportName);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "wire_session_send_mouse");
  EXPECT_EQ(names.back(), "wire_session_lock_screen");
}

TEST_F(ControlMenusTest, TheControlButtonFillsItsMenuOnOpening) {
  auto* button = qobject_cast<QToolButton*>(buildControlMenu(menuContext, holder.get()));
  ASSERT_TRUE(button && button->menu());
  EXPECT_EQ(button->toolTip(), "Control Actions");
  EXPECT_TRUE(button->menu()->actions().isEmpty());
  emit button->menu()->aboutToShow();
  EXPECT_TRUE(actionOf(*button->menu(), "Insert Lock"));
}

TEST_F(ControlMenusTest, TheVoiceCallMenuFollowsTheCallsStatus) {
  QWidget* voice = buildVoiceCallMenu(menuContext, holder.get());
  ASSERT_TRUE(voice);
  const auto buttons = [&] { return voice->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly); };
  const auto shown = [&]() -> QToolButton* {
    for (QToolButton* button : buttons())
      if (!button->property("gone").toBool()) return button;
    return nullptr;
  };
  const auto mark = [&] {
    for (QToolButton* button : buttons()) button->setProperty("gone", true);
  };
  EXPECT_TRUE(voice->isHidden());
  EXPECT_EQ(shown(), nullptr);

  std::shared_ptr<Observable<VoiceCallStatus>> status = voiceCallStatusOf(context, session);
  status->set(VoiceCallStatus::kWaitingForResponse);
  QToolButton* waiting = shown();
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(voice->isHidden());
  EXPECT_EQ(waiting->toolTip(), "Waiting");
  EXPECT_EQ(waiting->menu(), nullptr);
  waiting->click();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_close_voice_call").size(), 1u);

  mark();
  status->set(VoiceCallStatus::kConnected);
  QToolButton* call = shown();
  ASSERT_TRUE(call && call->menu());
  EXPECT_EQ(call->toolTip(), "Voice call");
  emit call->menu()->aboutToShow();
  QAction* end = actionOf(*call->menu(), "End call");
  ASSERT_TRUE(end);
  end->trigger();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_close_voice_call").size(), 2u);

  mark();
  status->set(VoiceCallStatus::kNotStarted);
  EXPECT_TRUE(voice->isHidden());
  EXPECT_EQ(shown(), nullptr);
}

// The input devices come from the core after the menu opened and take their place above "End
// call"; "System Sound" stands for the core's default device.
TEST_F(ControlMenusTest, TheVoiceCallMenuListsTheCoresInputDevices) {
  fake::scriptSync("wire_main_audio_support_loopback", fake::syncBool(true));
  fake::scriptReplies("wire_main_get_sound_inputs", {fake::ok(fake::list({{std::string("Mic")}}))});
  fake::scriptReplies("wire_get_voice_call_input_device", {fake::ok({std::string("Mic")})});
  QMenu menu;
  fillVoiceCallMenu(menu, menuContext);
  for (int turn = 0; turn < 10; ++turn) fake::settle();
  QStringList rows;
  for (QAction* action : menu.actions()) rows << (action->isSeparator() ? "--" : action->text());
  EXPECT_EQ(rows, (QStringList{"System Sound", "Mic", "--", "End call"}));
  ASSERT_TRUE(actionOf(menu, "Mic"));
  EXPECT_TRUE(actionOf(menu, "Mic")->isChecked());
  actionOf(menu, "System Sound")->trigger();
  fake::settle();
  const std::vector<fake::Call> set = fake::callsOf("wire_set_voice_call_input_device");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args, (std::vector<std::string>{"false", ""}));
  actionOf(menu, "End call")->trigger();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_close_voice_call").size(), 1u);
}

TEST_F(ControlMenusTest, CloseRunsTheNoteThenClosesUnlessCancelled) {
  auto* close = qobject_cast<QToolButton*>(buildCloseMenu(menuContext, holder.get()));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->toolTip(), "Close");
  auto tabs = context.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
  for (const char* key : {"peer-0", "peer-1"}) tabs->add({.key = key, .label = key, .page = new QWidget});
  testkit::scriptAuditNoteDue("");
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled);
    close->click();
    fake::settle();
    QPushButton* answer = testkit::noteButton(overlay, cancelled ? "Cancel" : "OK");
    ASSERT_TRUE(answer) << "the note is asked first";
    answer->click();
    fake::settle();
    std::vector<QString> left;
    for (const TabInfo& tab : tabs->tabs()) left.push_back(tab.key);
    EXPECT_EQ(left, cancelled ? (std::vector<QString>{"peer-0", "peer-1"}) : std::vector<QString>{"peer-0"});
  }
}

TEST_F(ControlMenusTest, ScreenshotsOfTheOpenControlAndKeyboardMenus) {
  inputSource("Input source 1");
  supportedModes({"legacy", "map", "translate"});
  fake::scriptSync("wire_main_supported_input_source",
                   syncText(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"));
  testkit::scriptShortcutOption(
      R"({"enabled":true,"bindings":[{"action":"insert_lock","key":"l","mods":["primary","alt"]}]})");
  for (const bool control : {true, false}) {
    QMenu menu;
    if (control) fillControlMenu(menu, menuContext, nullptr);
    else fillKeyboardMenu(menu, menuContext);
    menu.adjustSize();
    menu.ensurePolished();
    const QImage image = testkit::saveScreenshot(menu, control ? "control_menu" : "keyboard_menu");
    EXPECT_GT(image.height(), 150);
    EXPECT_GT(image.width(), 100);
  }
}

}  // namespace
}  // namespace vantor::ui
