// test-label: ui
// The session's control entries per peer and connection, the shortcut handlers they register,
// the pending screenshot, block input, the Wayland keyboard consent and the OS-password entry,
// on the stand-in core.
#include "ui/common/widgets/toolbar_controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QClipboard>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/ui_recording_main_window.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/ffi.h"
#include "ui/models/session_models.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncValue;
using fake::syncText;

class ToolbarControlsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.2.6", "1.2.7", "1.5.3"});
    remote = startUiInputSession();
    initSharedStates(context.registry(), "peer-1");
    peer("Linux", "1.5.3");
    StandInLog::of(context).clear();
  }
  void TearDown() override {
    clearWaylandKeyboardPromptSuppressedForConnection(key());
    overlay.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  void peer(const QString& platform, const QString& version) {
    PeerInfo& pi = remote->ffiModel().pi();
    pi.platform = platform;
    pi.version = version;
  }
  void sessionsOpen(uint64_t count) {
    fake::scriptSync("wire_peer_get_sessions_count", syncValue({static_cast<int64_t>(count)}));
  }
  void screenshotSupported() {
    fake::scriptSyncFor("wire_session_get_common_sync", {id, "is_screenshot_supported", ""}, syncText("true"));
  }
  std::vector<QString> labels(const std::shared_ptr<FFI>& session) {
    std::vector<QString> out;
    for (const TTextMenu& entry : toolbarControls(nullptr, "peer-1", session))
      out.push_back(entry.divider ? QString("--") : entry.label);
    return out;
  }
  std::vector<TTextMenu> entries() { return toolbarControls(nullptr, "peer-1", remote); }
  const TTextMenu* find(const std::vector<TTextMenu>& list, const QString& label) {
    for (const TTextMenu& entry : list)
      if (entry.label == label) return &entry;
    return nullptr;
  }
  size_t calls(std::string_view name) {
    fake::settle();
    return fake::callsOf(name).size();
  }
  QString key() const { return session.toString(QUuid::WithoutBraces); }
  // A window area the dialogs appear over.
  void withOverlay() {
    overlay = std::make_unique<QWidget>();
    overlay->resize(800, 600);
    OverlayDialogManager::of(context).setOverlayState(overlay.get());
  }
  template <class T>
  T* dialogChild(const QString& name) {
    fake::settle();
    return overlay ? overlay->findChild<T*>(name) : nullptr;
  }
  bool keyboardOn() { return KeyboardEnabledState::find(context.registry(), "peer-1")->value(); }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> overlay;
};

TEST_F(ToolbarControlsTest, EntriesFollowThePeerThePermissionsAndTheConnection) {
  const std::vector<QString> common{"OS Password", "Send clipboard keystrokes", "Transfer file", "Terminal (beta)",
                                    "TCP tunneling", "Note", "--"};
  const auto with = [&](std::vector<QString> tail) {
    std::vector<QString> all = common;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* name;
    QString platform;
    QString version;
    QVariantMap permissions;
    bool viewOnly;
    uint64_t sessions;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {"linux peer", "Linux", "1.5.3", {}, false, 1,
       with({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh"})},
      {"view-only linux peer keeps restart", "Linux", "1.5.3", {}, true, 1,
       with({"Restart remote device", "Switch Sides", "Refresh"})},
      {"a second session removes switch sides", "Linux", "1.5.3", {}, false, 2,
       with({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh"})},
      {"old peer cannot switch sides", "Linux", "1.1.9", {}, false, 1,
       with({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh"})},
      {"windows peer without sas blocks input", "Windows", "1.5.3", {}, false, 1,
       with({"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh"})},
      {"no restart nor block permission", "Windows", "1.5.3", {{"restart", false}, {"block_input", false}}, false, 1,
       with({"Insert Lock", "Switch Sides", "Refresh"})},
      {"android peer", "Android", "1.5.3", {}, false, 1,
       {"OS Password", "Transfer file", "Terminal (beta)", "TCP tunneling", "Note", "--", "Insert Lock", "Refresh"}},
      {"no keyboard permission", "Linux", "1.5.3", {{"keyboard", false}}, false, 1,
       {"Transfer file", "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Refresh"}},
      {"no version yet: no refresh", "Mac OS", "", {}, false, 1, with({"Restart remote device", "Insert Lock"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer(c.platform, c.version);
    remote->ffiModel().setPermissions(c.permissions);
    remote->ffiModel().peerStates("peer-1").setViewOnly(c.viewOnly);
    sessionsOpen(c.sessions);
    EXPECT_EQ(labels(remote), c.expected);
  }
}

TEST_F(ToolbarControlsTest, ElevationAndScreenshotAndNoteHaveTheirOwnConditions) {
  sessionsOpen(1);
  screenshotSupported();
  peer("Windows", "1.5.3");
  remote->elevationModel().canElevate = true;
  fake::scriptSync("wire_is_disable_account", syncValue({true}));
  std::vector<QString> got = labels(remote);
  EXPECT_EQ(got.front(), "Request Elevation");
  EXPECT_EQ(got.back(), "Take screenshot");
  EXPECT_EQ(std::count(got.begin(), got.end(), QString("Note")), 0);
  remote->elevationModel().running = true;
  got = labels(remote);
  EXPECT_NE(got.front(), "Request Elevation");
}

TEST_F(ToolbarControlsTest, ACameraViewGetsOnlyRefreshAndTheScreenshot) {
  const QUuid cameraSession = QUuid::createUuid();
  std::shared_ptr<FFI> camera = FFI::create(ffi, cameraSession);
  StartOptions options;
  options.isViewCamera = true;
  camera->start("peer-1", options);
  camera->ffiModel().pi().platform = "Linux";
  camera->ffiModel().pi().version = "1.5.3";
  sessionsOpen(1);
  fake::scriptSyncFor("wire_session_get_common_sync",
                      {cameraSession.toString(QUuid::WithoutBraces).toStdString(), "is_screenshot_supported", ""},
                      syncText("true"));
  EXPECT_EQ(labels(camera), (std::vector<QString>{"Refresh", "Take screenshot"}));
  camera.reset();
}

TEST_F(ToolbarControlsTest, EntriesWithAnActionAreTheShortcutHandlersAndOthersAreNot) {
  sessionsOpen(1);
  entries();
  remote->shortcutModel().onTriggered("insert_lock");
  remote->shortcutModel().onTriggered("send_ctrl_alt_del");
  EXPECT_EQ(calls("wire_session_lock_screen"), 1u);
  EXPECT_EQ(calls("wire_session_ctrl_alt_del"), 1u);
  // View only: those entries are gone, and with them their handlers.
  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  entries();
  remote->shortcutModel().onTriggered("insert_lock");
  remote->shortcutModel().onTriggered("send_ctrl_alt_del");
  EXPECT_EQ(calls("wire_session_lock_screen"), 1u);
  EXPECT_EQ(calls("wire_session_ctrl_alt_del"), 1u);
  withOverlay();
  remote->shortcutModel().onTriggered("restart_remote");
  EXPECT_NE(dialogChild<QWidget>("restartRemoteDevice"), nullptr);
}

TEST_F(ToolbarControlsTest, APendingScreenshotShowsTakingAndHasNoHandler) {
  screenshotSupported();
  remote->ffiModel().pi().currentDisplay = 0;
  const std::vector<TTextMenu> before = entries();
  const TTextMenu* take = find(before, "Take screenshot");
  ASSERT_TRUE(take && take->action);
  remote->shortcutModel().onTriggered("screenshot");
  ASSERT_EQ(calls("wire_session_take_screenshot"), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_take_screenshot")[0].args, (std::vector<std::string>{id, "0"}));
  const std::vector<TTextMenu> pending = entries();
  const TTextMenu* taking = find(pending, "Taking screenshot ...");
  ASSERT_TRUE(taking);
  EXPECT_FALSE(taking->action);
  remote->shortcutModel().onTriggered("screenshot");
  EXPECT_EQ(calls("wire_session_take_screenshot"), 1u);
  // After 30 s the entry can be used again.
  clock.advance(Millis(30'000));
  EXPECT_TRUE(find(entries(), "Take screenshot"));
}

TEST_F(ToolbarControlsTest, AllDisplaysCannotBeTakenAsOneScreenshot) {
  screenshotSupported();
  remote->ffiModel().pi().currentDisplay = -1;
  entries();
  remote->shortcutModel().onTriggered("screenshot");
  EXPECT_EQ(calls("wire_session_take_screenshot"), 0u);
  EXPECT_FALSE(remote->ffiModel().screenshotTimer.active());
}

TEST_F(ToolbarControlsTest, BlockInputFlipsAtOnceAndItsLabelFollows) {
  peer("Windows", "1.5.3");
  const std::vector<TTextMenu> first = entries();
  const TTextMenu* block = find(first, "Block user input");
  ASSERT_TRUE(block && block->action);
  block->action();
  ASSERT_EQ(calls("wire_session_toggle_option"), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_toggle_option")[0].args, (std::vector<std::string>{id, "block-input"}));
  EXPECT_TRUE(BlockInputState::find(context.registry(), "peer-1")->value());
  const std::vector<TTextMenu> again = entries();
  const TTextMenu* unblock = find(again, "Unblock user input");
  ASSERT_TRUE(unblock);
  unblock->action();
  EXPECT_EQ(fake::callsOf("wire_session_toggle_option").back().args, (std::vector<std::string>{id, "unblock-input"}));
  EXPECT_FALSE(BlockInputState::find(context.registry(), "peer-1")->value());
}

TEST_F(ToolbarControlsTest, TheWaylandPromptRule) {
  struct Case {
    bool consent;
    bool suppressed;
    bool wayland;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{{false, false, true, true},
                                        {true, false, true, false},
                                        {false, true, true, false},
                                        {false, false, false, false}}) {
    if (c.suppressed) setWaylandKeyboardPromptSuppressedForConnection("k");
    EXPECT_EQ(shouldShowWaylandKeyboardPrompt(c.consent, "k", c.wayland), c.shown);
    clearWaylandKeyboardPromptSuppressedForConnection("k");
  }
}

TEST_F(ToolbarControlsTest, TheWaylandWarningAsksOncePerConnectionAndCancelSendsNothing) {
  withOverlay();
  remote->ffiModel().pi().platformAdditions["is_wayland"] = true;
  QGuiApplication::clipboard()->setText("typed text");
  entries();
  EXPECT_FALSE(find(entries(), "wayland-keyboard-input-reset-choice-tip"));
  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  QPushButton* cancel = dialogChild<QPushButton>("Cancel");
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(keyboardOn());
  // No help address in this build: no link.
  EXPECT_FALSE(dialogChild<QPushButton>("Why this happens"));
  cancel->click();
  fake::settle();
  EXPECT_EQ(calls("wire_session_input_string"), 0u);
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(key()));

  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  QPushButton* ok = dialogChild<QPushButton>("OK");
  ASSERT_TRUE(ok);
  ok->click();
  fake::settle();
  ASSERT_EQ(calls("wire_session_input_string"), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_input_string")[0].args, (std::vector<std::string>{id, "typed text"}));
  EXPECT_TRUE(keyboardOn());
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(key()));
  EXPECT_EQ(calls("wire_main_set_peer_option"), 0u);
  EXPECT_FALSE(dialogChild<QPushButton>("OK"));

  // Accepted on this connection: sent at once, and the choice can be reset.
  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  EXPECT_EQ(calls("wire_session_input_string"), 2u);
  EXPECT_FALSE(dialogChild<QPushButton>("OK"));
  const std::vector<TTextMenu> now = entries();
  const TTextMenu* reset = find(now, "wayland-keyboard-input-reset-choice-tip");
  ASSERT_TRUE(reset && reset->action);
  reset->action();
  fake::settle();
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(key()));
  EXPECT_FALSE(keyboardOn());
  ASSERT_EQ(calls("wire_main_set_peer_option"), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_peer_option")[0].args[1], "allow-wayland-keyboard");
}

TEST_F(ToolbarControlsTest, RememberingTheWaylandChoiceStoresThePeersConsent) {
  withOverlay();
  remote->ffiModel().pi().platformAdditions["is_wayland"] = true;
  QGuiApplication::clipboard()->setText("x");
  entries();
  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  QCheckBox* remember = dialogChild<QCheckBox>("remember-wayland-keyboard-choice-tip");
  ASSERT_TRUE(remember);
  remember->setChecked(true);
  dialogChild<QPushButton>("OK")->click();
  fake::settle();
  ASSERT_EQ(calls("wire_main_set_peer_option"), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_peer_option")[0].args[0], "peer-1");
  EXPECT_EQ(fake::callsOf("wire_main_set_peer_option")[0].args[1], "allow-wayland-keyboard");
  EXPECT_NE(fake::callsOf("wire_main_set_peer_option")[0].args[2], "");
  // A lasting consent: a new connection to the peer is not asked.
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"peer-1", "allow-wayland-keyboard"}, syncText("Y"));
  clearWaylandKeyboardPromptSuppressedForConnection(key());
  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  EXPECT_FALSE(dialogChild<QPushButton>("OK"));
  EXPECT_EQ(calls("wire_session_input_string"), 2u);
}

TEST_F(ToolbarControlsTest, WhileTheConsentIsStoredTheWarningIsBusyAndAFailedStoreSaysSo) {
  withOverlay();
  remote->ffiModel().pi().platformAdditions["is_wayland"] = true;
  QGuiApplication::clipboard()->setText("x");
  fake::scriptReplies("wire_main_set_peer_option", {fake::error("RESULT_ERROR", "disk full")});
  entries();
  remote->shortcutModel().onTriggered("send_clipboard_keystrokes");
  QCheckBox* remember = dialogChild<QCheckBox>("remember-wayland-keyboard-choice-tip");
  QPushButton* ok = dialogChild<QPushButton>("OK");
  QPushButton* cancel = dialogChild<QPushButton>("Cancel");
  ASSERT_TRUE(remember && ok && cancel);
  remember->setChecked(true);
  ok->click();
  // The consent is on its way to the core: nothing in the dialog acts.
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(remember->isEnabled());
  fake::settle();
  // The keys went, the connection is accepted, and the failed store is reported.
  EXPECT_EQ(calls("wire_session_input_string"), 1u);
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(key()));
  EXPECT_FALSE(dialogChild<QPushButton>("OK"));
  bool failedShown = false;
  for (QLabel* label : overlay->findChildren<QLabel*>()) failedShown = failedShown || label->text() == "Failed";
  EXPECT_TRUE(failedShown);
}

TEST_F(ToolbarControlsTest, TheOsPasswordEntryTypesTheStoredPasswordOrAsksForOne) {
  fake::scriptRepliesFor("wire_session_get_option", {id, "os-password"}, {fake::ok({std::string("pw")})});
  const std::vector<TTextMenu> list = entries();
  const TTextMenu* entry = find(list, "OS Password");
  ASSERT_TRUE(entry && entry->action && entry->trailing);
  entry->action();
  ASSERT_EQ(calls("wire_session_input_os_password"), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_input_os_password")[0].args, (std::vector<std::string>{id, "pw"}));

  fake::scriptRepliesFor("wire_session_get_option", {id, "os-password"}, {fake::ok({})});
  withOverlay();
  entry->action();
  fake::settle();
  EXPECT_EQ(calls("wire_session_input_os_password"), 1u);
  auto* field = dialogChild<QLineEdit>("osPasswordField");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->text().isEmpty());
  // Typed after saving.
  field->setText("typed");
  dialogChild<QPushButton>("OK")->click();
  EXPECT_EQ(calls("wire_session_input_os_password"), 2u);
  EXPECT_EQ(fake::callsOf("wire_session_input_os_password")[1].args, (std::vector<std::string>{id, "typed"}));
}

TEST_F(ToolbarControlsTest, TheEditIconAsksWithoutTypingAndItsClickIsNotTheEntrys) {
  fake::scriptRepliesFor("wire_session_get_option", {id, "os-password"}, {fake::ok({std::string("pw")})});
  const std::vector<TTextMenu> list = entries();
  const TTextMenu* entry = find(list, "OS Password");
  ASSERT_TRUE(entry);
  withOverlay();
  QWidget row;
  QWidget* icon = entry->trailing(&row);
  ASSERT_TRUE(qobject_cast<QAbstractButton*>(icon));
  qobject_cast<QAbstractButton*>(icon)->click();
  entry->action();
  fake::settle();
  // The dialog reads the stored password itself and, saved, types nothing.
  auto* field = dialogChild<QLineEdit>("osPasswordField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "pw");
  dialogChild<QPushButton>("OK")->click();
  EXPECT_EQ(calls("wire_session_input_os_password"), 0u);
  // The next click on the entry is the entry's again.
  entry->action();
  EXPECT_EQ(calls("wire_session_input_os_password"), 1u);
}

// The edit icon's press holds only until its dialog goes, however it goes, and only in its own
// window: the next click on the entry, here or in another window, types the stored password.
TEST_F(ToolbarControlsTest, TheEditIconsPressEndsWithItsDialogAndStaysInItsWindow) {
  fake::scriptRepliesFor("wire_session_get_option", {id, "os-password"}, {fake::ok({std::string("pw")})});
  const std::vector<TTextMenu> list = entries();
  const TTextMenu* entry = find(list, "OS Password");
  ASSERT_TRUE(entry && entry->trailing);
  withOverlay();
  QWidget row;
  auto press = [&] {
    auto* icon = qobject_cast<QAbstractButton*>(entry->trailing(&row));
    ASSERT_TRUE(icon);
    icon->click();
    ASSERT_NE(dialogChild<QLineEdit>("osPasswordField"), nullptr);
  };
  struct Case {
    const char* how;
    std::function<void()> dismiss;
  };
  const std::vector<Case> cases{
      {"the session's dismissing", [&] { remote->dialogManager().dismissAll(); }},
      {"the window's dismissing", [&] { OverlayDialogManager::of(context).dismissAll(); }},
  };
  size_t typed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    press();
    c.dismiss();
    fake::settle();
    entry->action();
    EXPECT_EQ(calls("wire_session_input_os_password"), ++typed);
  }

  // Another window's entry while this window's dialog is open.
  press();
  const QUuid otherSession = QUuid::createUuid();
  const std::string otherId = otherSession.toString(QUuid::WithoutBraces).toStdString();
  fake::scriptRepliesFor("wire_session_get_option", {otherId, "os-password"}, {fake::ok({std::string("pw2")})});
  WindowContext otherWindow{4, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  PlatformFfi otherPlatform{otherWindow, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
  fake::waitFor(otherPlatform.init());
  std::shared_ptr<FFI> other = FFI::create(otherPlatform, otherSession);
  other->start("peer-2", {});
  initSharedStates(otherWindow.registry(), "peer-2");
  other->ffiModel().pi().platform = "Linux";
  other->ffiModel().pi().version = "1.5.3";
  const std::vector<TTextMenu> otherList = toolbarControls(nullptr, "peer-2", other);
  const TTextMenu* otherEntry = find(otherList, "OS Password");
  ASSERT_TRUE(otherEntry && otherEntry->action);
  otherEntry->action();
  fake::settle();
  std::vector<std::vector<std::string>> sent;
  for (const fake::Call& call : fake::callsOf("wire_session_input_os_password"))
    if (call.args.at(0) == otherId) sent.push_back(call.args);
  EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{otherId, "pw2"}}));
  OverlayDialogManager::of(context).dismissAll();
  fake::waitFor(other->close(true));
}

TEST_F(ToolbarControlsTest, OtherConnectionKindsOpenWithTheSessionsToken) {
  testkit::RecordingMainWindow main;
  main.attach(context);
  fake::scriptSync("wire_session_get_conn_token", syncText("tok-1"));
  fake::scriptSyncFor("wire_session_get_common_sync", {id, "login_method", ""}, syncText("request-approval"));
  fake::scriptReplies("wire_main_handle_relay_id", {fake::ok({std::string("peer-1")})});
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("")})});
  const std::vector<TTextMenu> list = entries();
  for (const char* label : {"Transfer file", "Terminal (beta)", "TCP tunneling"}) find(list, label)->action();
  // Each reaches the main window as its "connect", in the order chosen.
  ASSERT_TRUE(testkit::waitUntil([&] { return main.callsOf("connect").size() == 3u; }));
  std::vector<ConnectionRequest> requests;
  for (const MethodCall& call : main.callsOf("connect")) {
    EXPECT_EQ(call.fromWindowId, context.id());
    requests.push_back(ConnectionRequest::fromConnectCall(call.arguments.toMap()));
  }
  for (const ConnectionRequest& request : requests) {
    EXPECT_EQ(request.id, "peer-1");
    EXPECT_EQ(request.connToken.value_or(""), "tok-1");
    EXPECT_EQ(request.loginMethod, "request-approval");
  }
  // The three requests go on side by side: each kind once, in whatever order they arrive.
  const auto count = [&](bool ConnectionRequest::*kind) {
    return std::count_if(requests.begin(), requests.end(), [kind](const ConnectionRequest& r) { return r.*kind; });
  };
  EXPECT_EQ(count(&ConnectionRequest::isFileTransfer), 1);
  EXPECT_EQ(count(&ConnectionRequest::isTerminal), 1);
  EXPECT_EQ(count(&ConnectionRequest::isTcpTunneling), 1);
}

TEST_F(ToolbarControlsTest, TheNoteAsksForALoginOnlyWhereAnAccountServerIsConfigured) {
  withOverlay();
  const std::vector<TTextMenu> list = entries();
  const TTextMenu* note = find(list, "Note");
  ASSERT_TRUE(note && note->action);
  // No account server: the note opens at once.
  note->action();
  fake::settle();
  EXPECT_EQ(dialogChild<QWidget>("loginDialog"), nullptr);
  EXPECT_EQ(fake::callsOf("wire_session_get_last_audit_note").size(), 1u) << "the note dialog opens with the last note";
  // With one and nobody logged in, a login that does not happen leaves the note closed.
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("https://api.example.test")})});
  note->action();
  for (int i = 0; i < 5; ++i) fake::settle();
  QWidget* login = dialogChild<QWidget>("loginDialog");
  ASSERT_NE(login, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(login, &escape);
  for (int i = 0; i < 5; ++i) fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_get_last_audit_note").size(), 1u) << "the note dialog opens with the last note";
  // Logged in: no dialog in between.
  fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, syncText("token"));
  const size_t dialogs = OverlayDialogManager::of(context).count();
  note->action();
  fake::settle();
  EXPECT_EQ(dialogChild<QWidget>("loginDialog"), nullptr);
  EXPECT_EQ(OverlayDialogManager::of(context).count(), dialogs + 1) << "the note dialog alone";
  EXPECT_EQ(fake::callsOf("wire_session_get_last_audit_note").size(), 2u) << "the note dialog opens with the last note";
}

}  // namespace
}  // namespace vantor::ui
