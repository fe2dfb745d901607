// test-label: ui
// The session events that write a peer's shared states, on the stand-in core: the fields each
// handler reads and what it changes, missing states, and a session object that is gone.
#include "ui/models/peer_state_handlers.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "ui/common/shared_state.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncValue;

// Records what the handlers ask of the session.
struct FakeSession : PeerStateSession {
  void notifyListeners() override { ++notified; }
  QString peerVersion() const override { return version; }
  bool sessionAlive() const override { return alive; }
  bool isDefaultConnection() const override { return desktop; }
  bool relativeMouseModeOn() const override { return relativeMouse; }
  void disableRelativeMouseMode() override { relativeMouse = false; }
  void reloadKeyboardMode() override { ++keyboardModeReloads; }
  void setPortableServiceRunning(bool running) override { portable = running; }
  void cacheConnectionType(bool secure, bool direct, const QString& streamType) override {
    cached = QString("%1 %2 %3").arg(secure).arg(direct).arg(streamType);
  }
  void showToast(const QString& text) override { toasts.push_back(text); }

  int notified = 0;
  QString version = "1.5.3";
  bool alive = true;
  bool desktop = true;
  bool relativeMouse = false;
  int keyboardModeReloads = 0;
  std::optional<bool> portable;
  QString cached;
  std::vector<QString> toasts;
};

struct Handlers : ::testing::Test {
  Handlers() {
    fake::testApp();
    fake::reset();
    EXPECT_TRUE(window.createBridge());
    fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.5.3"});
    initSharedStates(window.registry(), "123");
  }
  void scriptToggle(const char* name, bool on) {
    fake::scriptSyncFor("wire_session_get_toggle_option_sync", {sessionText, name}, syncValue({on}));
  }
  template <class State>
  auto state() {
    return State::find(window.registry(), "123");
  }

  WindowContext window{5, AppType::kRemote, {}};
  QUuid session = QUuid::createUuid();
  std::string sessionText = session.toString(QUuid::WithoutBraces).toStdString();
  FakeSession host;
  PeerStateHandlers handlers{window, session, "123", host};
};

TEST_F(Handlers, ConnectionReadyFillsTheConnectionTypeAndTheCache) {
  struct Case {
    QVariantMap event;
    QString secure, direct, stream, cached;
  };
  const std::vector<Case> cases = {
      {{{"secure", "true"}, {"direct", "false"}}, "secure", "_relay", "", "1 0 "},
      {{{"secure", "false"}, {"direct", "true"}, {"stream_type", "Relay"}}, "insecure", "", "Relay", "0 1 Relay"},
      {{{"secure", "yes"}}, "insecure", "_relay", "", "0 0 "},
  };
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::init(window.registry(), "123");
  for (const Case& c : cases) {
    handlers.onConnectionReady(c.event);
    EXPECT_EQ(type->secureType()(), c.secure);
    EXPECT_EQ(type->directType()(), c.direct);
    EXPECT_EQ(type->streamType()(), c.stream);
    EXPECT_TRUE(type->isValid());
    EXPECT_EQ(host.cached, c.cached);
    EXPECT_EQ(handlers.secure(), c.secure == "secure");
    EXPECT_EQ(handlers.direct(), c.direct.isEmpty());
  }

  // Without the state (the tab went) the model and the cache still follow.
  ConnectionTypeState::remove(window.registry(), "123");
  handlers.onConnectionReady({{"secure", "true"}, {"direct", "true"}});
  EXPECT_EQ(host.cached, "1 1 ");
  EXPECT_TRUE(handlers.secure());
}

TEST_F(Handlers, BlockInputFollowsTheInputState) {
  for (const auto& [text, on] : std::vector<std::pair<QString, bool>>{{"on", true}, {"off", false}, {"", false}}) {
    handlers.updateBlockInputState({{"input_state", text}});
    EXPECT_EQ(state<BlockInputState>()->value(), on) << text.toStdString();
  }
  EXPECT_EQ(host.notified, 3);
  removeSharedStates(window.registry(), "123");
  handlers.updateBlockInputState({{"input_state", "on"}});
  EXPECT_EQ(host.notified, 4) << "a missing state is nothing to update";
}

TEST_F(Handlers, FingerprintIsTheFieldOrEmpty) {
  handlers.onFingerprint({{"fingerprint", "ab:cd"}});
  EXPECT_EQ(state<FingerprintState>()->value(), "ab:cd");
  handlers.onFingerprint({});
  EXPECT_EQ(state<FingerprintState>()->value(), "");
}

TEST_F(Handlers, PrivacyModeTakesTheImplementationKeyWhileOn) {
  scriptToggle("privacy-mode", true);
  fake::scriptRepliesFor("wire_session_get_option", {sessionText, "privacy-mode-impl-key"},
                         {fake::ok({std::string("privacy_mode_impl_virtual_display")})});
  fake::waitFor(handlers.updatePrivacyMode());
  EXPECT_EQ(state<PrivacyModeState>()->value(), "privacy_mode_impl_virtual_display");
  EXPECT_EQ(host.notified, 1);

  // The core knows no key: the default implementation.
  fake::scriptRepliesFor("wire_session_get_option", {sessionText, "privacy-mode-impl-key"}, {fake::ok({})});
  fake::waitFor(handlers.updatePrivacyMode());
  EXPECT_EQ(state<PrivacyModeState>()->value(), "privacy_mode_impl_mag");

  scriptToggle("privacy-mode", false);
  fake::waitFor(handlers.updatePrivacyMode());
  EXPECT_EQ(state<PrivacyModeState>()->value(), "");

  // A failing core and a missing state are swallowed.
  scriptToggle("privacy-mode", true);
  fake::scriptRepliesFor("wire_session_get_option", {sessionText, "privacy-mode-impl-key"},
                         {fake::error("RESULT_ERROR", "no session")});
  fake::waitFor(handlers.updatePrivacyMode());
  EXPECT_EQ(state<PrivacyModeState>()->value(), "");
  removeSharedStates(window.registry(), "123");
  fake::waitFor(handlers.updatePrivacyMode());
  EXPECT_EQ(host.notified, 5);
}

TEST_F(Handlers, PrivacyModeAnsweredAfterTheSessionWentIsDropped) {
  scriptToggle("privacy-mode", true);
  auto gone = std::make_unique<PeerStateHandlers>(window, session, "123", host);
  QCoro::Task<> updating = gone->updatePrivacyMode();
  gone.reset();
  fake::waitFor(std::move(updating));
  EXPECT_EQ(state<PrivacyModeState>()->value(), "");
}

TEST_F(Handlers, PermissionsKeepWhatTheEventDoesNotCarry) {
  handlers.updatePermission({{"name", "permission"}, {"", "true"}, {"keyboard", "true"}, {"clipboard", "true"}});
  EXPECT_EQ(handlers.permissions(), (QMap<QString, bool>{{"keyboard", true}, {"clipboard", true}}));
  handlers.updatePermission({{"clipboard", "false"}, {"audio", "yes"}});
  EXPECT_EQ(handlers.permissions(),
            (QMap<QString, bool>{{"keyboard", true}, {"clipboard", false}, {"audio", false}}));
  EXPECT_TRUE(state<KeyboardEnabledState>()->value());
  EXPECT_EQ(host.notified, 2);
}

TEST_F(Handlers, KeyboardPermissionSetsTheStateOfADesktopSessionOnly) {
  struct Case {
    bool alive, desktop;
    QString keyboard;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {true, true, "false", false},  {true, true, "true", true},   {true, false, "false", true},
      {false, true, "false", true},  {true, true, "", false},
  };
  for (const Case& c : cases) {
    KeyboardEnabledState::init(window.registry(), "123");
    host.alive = c.alive;
    host.desktop = c.desktop;
    handlers.updatePermission({{"keyboard", c.keyboard}});
    EXPECT_EQ(state<KeyboardEnabledState>()->value(), c.enabled)
        << c.alive << c.desktop << c.keyboard.toStdString();
  }
}

TEST_F(Handlers, RevokedKeyboardEndsRelativeMouseModeOnceWithAToast) {
  const std::string tip = "Keyboard permission was revoked. Relative mouse mode has been disabled.";
  fake::scriptSync("wire_translate", syncValue({tip}));
  host.relativeMouse = true;
  handlers.updatePermission({{"keyboard", "true"}});
  EXPECT_TRUE(host.relativeMouse);
  handlers.updatePermission({{"keyboard", "false"}});
  EXPECT_FALSE(host.relativeMouse);
  ASSERT_EQ(host.toasts.size(), 1u);
  EXPECT_EQ(host.toasts[0].toStdString(), tip);
  EXPECT_EQ(fake::callsOf("wire_translate").at(0).args.at(0), "rel-mouse-permission-lost-tip");

  host.relativeMouse = true;
  handlers.updatePermission({{"keyboard", "false"}});
  EXPECT_TRUE(host.relativeMouse) << "it was revoked already";
  EXPECT_EQ(host.toasts.size(), 1u);

  // Revoked before any grant counts too; a gone session is left alone.
  PeerStateHandlers fresh{window, session, "123", host};
  host.alive = false;
  fresh.updatePermission({{"keyboard", "false"}});
  EXPECT_TRUE(host.relativeMouse);
  host.alive = true;
  PeerStateHandlers first{window, session, "123", host};
  first.updatePermission({{"keyboard", "false"}});
  EXPECT_FALSE(host.relativeMouse);
  EXPECT_EQ(host.toasts.size(), 2u);
}

TEST_F(Handlers, ViewOnlyShowsTheRemoteCursorOrTheToggleFromPeersOf120On) {
  scriptToggle("show-remote-cursor", false);
  handlers.setViewOnly(true);
  EXPECT_TRUE(handlers.viewOnly());
  EXPECT_TRUE(state<ShowRemoteCursorState>()->value());
  EXPECT_EQ(host.notified, 1);
  handlers.setViewOnly(true);
  EXPECT_EQ(host.notified, 1) << "no change";

  handlers.setViewOnly(false);
  EXPECT_FALSE(handlers.viewOnly());
  EXPECT_FALSE(state<ShowRemoteCursorState>()->value());
  scriptToggle("show-remote-cursor", true);
  handlers.setViewOnly(false);
  EXPECT_TRUE(state<ShowRemoteCursorState>()->value());
  EXPECT_EQ(host.notified, 2);

  // Without the state the flag still follows.
  removeSharedStates(window.registry(), "123");
  handlers.setViewOnly(true);
  EXPECT_TRUE(handlers.viewOnly());

  for (const auto& [version, follows] : std::vector<std::pair<QString, bool>>{{"1.1.9", false}, {"1.2.0", true}}) {
    PeerStateHandlers older{window, session, "123", host};
    host.version = version;
    older.setViewOnly(true);
    EXPECT_EQ(older.viewOnly(), follows) << version.toStdString();
  }
}

TEST_F(Handlers, SyncedPeerOptions) {
  scriptToggle("show-remote-cursor", false);
  handlers.handleSyncPeerOption({{"k", "view-only"}, {"v", true}});
  EXPECT_TRUE(handlers.viewOnly());
  handlers.handleSyncPeerOption({{"k", "view-only"}, {"v", false}});
  EXPECT_FALSE(handlers.viewOnly());
  handlers.handleSyncPeerOption({{"k", "view-only"}, {"v", "true"}});
  EXPECT_TRUE(handlers.viewOnly());

  handlers.handleSyncPeerOption({{"k", "keyboard_mode"}, {"v", ""}});
  EXPECT_EQ(host.keyboardModeReloads, 1);
  host.alive = false;
  handlers.handleSyncPeerOption({{"k", "keyboard_mode"}, {"v", ""}});
  EXPECT_EQ(host.keyboardModeReloads, 1);

  auto global = window.registry().put(std::make_shared<StateGlobal>(5, nullptr, window.bridge()));
  fake::scriptSync("wire_main_get_input_source", syncValue({std::string("Input source 1")}));
  EXPECT_EQ(global->getInputSource(), "Input source 1");
  fake::scriptSync("wire_main_get_input_source", syncValue({std::string("Input source 2")}));
  handlers.handleSyncPeerOption({{"k", "input_source"}, {"v", ""}});
  EXPECT_EQ(global->getInputSource(), "Input source 2") << "read again";

  const size_t calls = fake::journal().size();
  handlers.handleSyncPeerOption({{"k", "other"}, {"v", "1"}});
  EXPECT_EQ(fake::journal().size(), calls);
}

TEST_F(Handlers, PortableServiceRunningReachesALiveSessionOnly) {
  handlers.handlePortableServiceRunning({{"running", "true"}});
  EXPECT_EQ(host.portable, true);
  handlers.handlePortableServiceRunning({{"running", "false"}});
  EXPECT_EQ(host.portable, false);
  host.alive = false;
  handlers.handlePortableServiceRunning({{"running", "true"}});
  EXPECT_EQ(host.portable, false);
}

}  // namespace
}  // namespace vantor::ui
