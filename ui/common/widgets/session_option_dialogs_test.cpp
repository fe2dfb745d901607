// test-label: ui
// The session option dialogs on the stand-in core: what the custom image quality dialog offers
// per peer version and connection and what it sends on Close and Escape; the OS password and
// automatic login; the restart and switch-sides confirmations; the trackpad speed's range,
// saving and failure; screenshots of the trackpad dialog in both themes.
#include "ui/common/widgets/session_option_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/shared_state.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using namespace std::chrono_literals;

// As typed: the field reports an edit.
void type(QLineEdit* field, const QString& text) {
  field->selectAll();
  if (text.isEmpty()) {
    field->del();
  } else {
    field->insert(text);
  }
}

void keyClick(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class SessionOptionDialogsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.2.2", "1.5.3"});
    beforeStart();
    remote = startUiInputSession();
    overlay = std::make_unique<QWidget>();
    overlay->resize(800, 600);
    OverlayDialogManager::of(context).setOverlayState(overlay.get());
  }
  virtual void beforeStart() {}
  void TearDown() override {
    OverlayDialogManager::of(context).dismissAll();
    overlay.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  template <class T>
  T* child(const QString& name) {
    fake::settle();
    return overlay->findChild<T*>(name);
  }
  // The framed dialog around a named part.
  QWidget* card(const QString& name) {
    QWidget* part = child<QWidget>(name);
    while (part && part->objectName() != "card") part = part->parentWidget();
    return part;
  }
  std::vector<std::vector<std::string>> argsOf(std::string_view name) {
    fake::settle();
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf(name)) out.push_back(call.args);
    return out;
  }
  size_t dialogs() {
    fake::settle();
    return OverlayDialogManager::of(context).count();
  }
  QStringList toasts() {
    QStringList out;
    for (QLabel* label : overlay->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) out << label->text();
    return out;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> overlay;
};

TEST_F(SessionOptionDialogsTest, CustomImageQualityOffersWhatThePeerAndTheConnectionTake) {
  struct Case {
    const char* name;
    QString version;
    bool publicServer;
    std::optional<bool> direct;  // none: no connection state yet
    int storedQuality;
    std::string storedFps;
    bool fpsShown;
    bool moreShown;
    int quality;  // shown
  };
  const std::vector<Case> cases{
      {"old peer", "1.1.9", false, true, 500, "24", false, false, 50},
      {"relayed on the public server", "1.5.3", true, false, 150, "24", false, false, 50},
      {"direct on the public server", "1.5.3", true, true, 150, "24", true, true, 150},
      {"no state on the public server", "1.5.3", true, std::nullopt, 80, "24", false, false, 80},
      {"frame rate but no high quality", "1.2.0", false, false, 150, "200", true, false, 50},
      {"own server", "1.5.3", false, false, 5, "abc", true, true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTypeState::remove(context.registry(), "peer-1");
    if (c.direct) ConnectionTypeState::init(context.registry(), "peer-1")->setDirect(*c.direct);
    remote->ffiModel().pi().version = c.version;
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({c.publicServer})});
    fake::scriptReplies("wire_session_get_custom_image_quality",
                        {fake::ok({std::vector<int32_t>{c.storedQuality, 0}})});
    fake::scriptRepliesFor("wire_session_get_option", {id, "custom-fps"}, {fake::ok({c.storedFps})});
    customImageQualityDialog(session, "peer-1", remote);
    auto* quality = child<QSlider>("qualitySlider");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->value(), c.quality);
    EXPECT_EQ(quality->maximum(), c.quality > 100 ? 2000 : 100);
    EXPECT_EQ(child<QSlider>("fpsSlider") != nullptr, c.fpsShown);
    EXPECT_EQ(child<QCheckBox>("moreQuality") != nullptr, c.moreShown);
    if (QSlider* fps = child<QSlider>("fpsSlider")) { EXPECT_EQ(fps->value(), c.storedFps == "24" ? 24 : 30); }
    OverlayDialogManager::of(context).dismissAll();
    fake::settle();
  }
}

TEST_F(SessionOptionDialogsTest, CustomImageQualitySendsOnCloseAndNothingOnEscape) {
  ConnectionTypeState::init(context.registry(), "peer-1")->setDirect(true);
  remote->ffiModel().pi().version = "1.5.3";
  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  fake::scriptReplies("wire_session_get_custom_image_quality", {fake::ok({std::vector<int32_t>{70}})});
  fake::scriptRepliesFor("wire_session_get_option", {id, "custom-fps"}, {fake::ok({std::string("24")})});

  customImageQualityDialog(session, "peer-1", remote);
  ASSERT_NE(card("customImageQuality"), nullptr);
  keyClick(card("customImageQuality"), Qt::Key_Escape);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_TRUE(argsOf("wire_session_set_custom_image_quality").empty());
  EXPECT_TRUE(argsOf("wire_session_set_custom_fps").empty());

  // Close without a change: the current values, once each.
  customImageQualityDialog(session, "peer-1", remote);
  child<QPushButton>("Close")->click();
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_EQ(argsOf("wire_session_set_custom_image_quality"), (std::vector<std::vector<std::string>>{{id, "70"}}));
  EXPECT_EQ(argsOf("wire_session_set_custom_fps"), (std::vector<std::vector<std::string>>{{id, "24"}}));

  // A change sends itself a second after the last move, with the other value's first setting once;
  // Close then has nothing left to send.
  fake::reset();
  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  fake::scriptReplies("wire_session_get_custom_image_quality", {fake::ok({std::vector<int32_t>{70}})});
  fake::scriptRepliesFor("wire_session_get_option", {id, "custom-fps"}, {fake::ok({std::string("24")})});
  fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.2.2", "1.5.3"});
  customImageQualityDialog(session, "peer-1", remote);
  auto* quality = child<QSlider>("qualitySlider");
  ASSERT_NE(quality, nullptr);
  quality->setValue(85);
  quality->setValue(90);
  clock.advance(999ms);
  EXPECT_TRUE(argsOf("wire_session_set_custom_image_quality").empty());
  clock.advance(1ms);
  EXPECT_EQ(argsOf("wire_session_set_custom_image_quality"), (std::vector<std::vector<std::string>>{{id, "90"}}));
  EXPECT_EQ(argsOf("wire_session_set_custom_fps"), (std::vector<std::vector<std::string>>{{id, "24"}}));
  child<QPushButton>("Close")->click();
  EXPECT_EQ(argsOf("wire_session_set_custom_image_quality").size(), 1u);
  EXPECT_EQ(argsOf("wire_session_set_custom_fps").size(), 1u);
}

// A move waits a second before it is sent; closing the dialog in that second sends it at once,
// after which the first settings fill in only what the move left.
TEST_F(SessionOptionDialogsTest, CustomImageQualityMovedJustBeforeClosingIsSent) {
  ConnectionTypeState::init(context.registry(), "peer-1")->setDirect(true);
  remote->ffiModel().pi().version = "1.5.3";
  struct Case {
    const char* name;
    int key;  // 0: the Close button
    std::vector<std::vector<std::string>> quality;
    std::vector<std::vector<std::string>> fps;
  };
  const std::vector<Case> cases{
      {"Close", 0, {{id, "90"}}, {{id, "24"}}},
      {"Escape", Qt::Key_Escape, {{id, "90"}}, {{id, "24"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    fake::scriptVersionNumbers({"1.1.9", "1.2.0", "1.2.2", "1.5.3"});
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
    fake::scriptReplies("wire_session_get_custom_image_quality", {fake::ok({std::vector<int32_t>{70}})});
    fake::scriptRepliesFor("wire_session_get_option", {id, "custom-fps"}, {fake::ok({std::string("24")})});
    customImageQualityDialog(session, "peer-1", remote);
    auto* quality = child<QSlider>("qualitySlider");
    ASSERT_NE(quality, nullptr);
    quality->setValue(90);
    clock.advance(300ms);
    if (c.key == 0) {
      child<QPushButton>("Close")->click();
    } else {
      keyClick(card("customImageQuality"), c.key);
    }
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_EQ(argsOf("wire_session_set_custom_image_quality"), c.quality);
    EXPECT_EQ(argsOf("wire_session_set_custom_fps"), c.fps);
    clock.advance(2s);
    EXPECT_EQ(argsOf("wire_session_set_custom_image_quality"), c.quality) << "nothing is sent twice";
  }
}

TEST_F(SessionOptionDialogsTest, OsPasswordStoresTheTrimmedTextAndAutoLogin) {
  struct Case {
    const char* name;
    bool login;
    QString typed;
    bool autoLogin;
    std::string stored;
    std::string autoStored;
    bool typedOnPeer;
  };
  const std::vector<Case> cases{
      {"empty with login types nothing", true, "", false, "", "", false},
      {"trimmed and typed", true, "  secret ", true, "secret", "Y", true},
      {"edit only", false, "secret", false, "secret", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    int closed = 0;
    showSetOSPassword(context, session, remote->dialogManager(), c.login, QString(), [&closed] { ++closed; });
    auto* field = child<QLineEdit>("osPasswordField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    field->setText(c.typed);
    child<QCheckBox>("autoLogin")->setChecked(c.autoLogin);
    keyClick(field, Qt::Key_Return);
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(argsOf("wire_session_peer_option"),
              (std::vector<std::vector<std::string>>{{id, "os-password", c.stored}, {id, "auto-login", c.autoStored}}));
    EXPECT_EQ(argsOf("wire_session_input_os_password").size(), c.typedOnPeer ? 1u : 0u);
  }

  // The stored values fill the dialog; Escape stores nothing and still reports the close.
  fake::reset();
  fake::scriptRepliesFor("wire_session_get_option", {id, "os-password"}, {fake::ok({std::string("stored")})});
  fake::scriptRepliesFor("wire_session_get_option", {id, "auto-login"}, {fake::ok({std::string("Y")})});
  int closed = 0;
  showSetOSPassword(context, session, remote->dialogManager(), false, std::nullopt, [&closed] { ++closed; });
  ASSERT_NE(child<QLineEdit>("osPasswordField"), nullptr);
  EXPECT_EQ(child<QLineEdit>("osPasswordField")->text(), "stored");
  EXPECT_TRUE(child<QCheckBox>("autoLogin")->isChecked());
  keyClick(child<QLineEdit>("osPasswordField"), Qt::Key_Escape);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(argsOf("wire_session_peer_option").empty());
}

TEST_F(SessionOptionDialogsTest, RestartAndSwitchSidesAskFirst) {
  PeerInfo pi;  // no user name nor host name
  showRestartRemoteDevice(context, pi, "peer-1", session, remote->dialogManager());
  QStringList texts;
  for (QLabel* label : card("restartRemoteDevice")->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Are you sure you want to restart \n@(peer-1) ?")) << texts.join("|").toStdString();
  keyClick(card("restartRemoteDevice"), Qt::Key_Escape);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_TRUE(argsOf("wire_session_restart_remote_device").empty());
  pi.username = "ann";
  pi.hostname = "box";
  showRestartRemoteDevice(context, pi, "peer-1", session, remote->dialogManager());
  keyClick(card("restartRemoteDevice"), Qt::Key_Return);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_EQ(argsOf("wire_session_restart_remote_device"), (std::vector<std::vector<std::string>>{{id}}));

  showConfirmSwitchSidesDialog(context, session, "peer-1", remote->dialogManager());
  child<QPushButton>("Cancel")->click();
  EXPECT_EQ(dialogs(), 0u);
  showConfirmSwitchSidesDialog(context, session, "peer-1", remote->dialogManager());
  child<QPushButton>("OK")->click();
  EXPECT_EQ(argsOf("wire_session_switch_sides"), (std::vector<std::vector<std::string>>{{id}}));
  EXPECT_EQ(dialogs(), 0u);
}

// The user and host names come from the peer's own information: a name that looks like markup is
// shown as the characters it holds, and no image it names is loaded.
TEST_F(SessionOptionDialogsTest, RestartShowsThePeersNamesAsTypedText) {
  PeerInfo pi;
  pi.username = "<b>ann</b>";
  pi.hostname = "<img src=\"file:///etc/hostname\">";
  showRestartRemoteDevice(context, pi, "peer-1", session, remote->dialogManager());
  const QString asked = "Are you sure you want to restart \n" + pi.username + "@" + pi.hostname + "(peer-1) ?";
  QLabel* shown = nullptr;
  for (QLabel* label : card("restartRemoteDevice")->findChildren<QLabel*>()) {
    if (label->text() == asked) shown = label;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  keyClick(card("restartRemoteDevice"), Qt::Key_Escape);
  EXPECT_TRUE(argsOf("wire_session_restart_remote_device").empty());
}

// The core's answer can take a moment; OK or Enter pressed again meanwhile asks the peer once.
TEST_F(SessionOptionDialogsTest, SwitchSidesAsksThePeerOnceWhileItsAnswerIsAwaited) {
  fake::scriptReplies("wire_session_switch_sides", {});  // answered below
  showConfirmSwitchSidesDialog(context, session, "peer-1", remote->dialogManager());
  child<QPushButton>("OK")->click();
  child<QPushButton>("OK")->click();
  keyClick(card("switchSides"), Qt::Key_Return);
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_switch_sides");
  ASSERT_EQ(asked.size(), 1u);
  fake::post(asked[0].port, fake::ok({}));
  EXPECT_TRUE(fake::settleUntil([&] { return dialogs() == 0u; }));
  EXPECT_EQ(fake::callsOf("wire_session_switch_sides").size(), 1u);
}

TEST_F(SessionOptionDialogsTest, TrackpadSpeedTakesTenToAThousand) {
  struct Case {
    QString typed;
    bool saved;
  };
  const std::vector<Case> cases{{"9", false}, {"1001", false}, {"fast", false}, {"", false},
                                {"10", true}, {"1000", true},  {"100", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    fake::reset();
    fake::scriptReplies("wire_session_get_trackpad_speed", {fake::ok({int64_t{c.typed.toInt()}})});
    remote->inputModel().trackpadSpeed = 100;
    trackpadSpeedDialog(context, session, *remote);
    auto* field = child<QLineEdit>("trackpadSpeedField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "100");
    type(field, c.typed);
    child<QPushButton>("OK")->click();
    fake::settle();
    const bool valid = isValidTrackpadSpeed(c.typed);
    EXPECT_EQ(toasts().contains("Invalid format: 10-1000"), !valid);
    EXPECT_EQ(dialogs(), valid ? 0u : 1u);
    const auto sent = argsOf("wire_session_set_trackpad_speed");
    EXPECT_EQ(sent.size(), c.saved ? 1u : 0u);
    if (c.saved) {
      EXPECT_EQ(sent[0], (std::vector<std::string>{id, c.typed.toStdString()}));
      EXPECT_EQ(remote->inputModel().trackpadSpeed, c.typed.toInt());  // read back
    }
    OverlayDialogManager::of(context).dismissAll();
    for (QLabel* toast : overlay->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) delete toast;
  }
}

TEST_F(SessionOptionDialogsTest, TrackpadSpeedSubmittedInTheFieldAndAFailedSaveCanBeRetried) {
  remote->inputModel().trackpadSpeed = 100;
  fake::scriptReplies("wire_session_set_trackpad_speed", {fake::error("io", "peer gone")});
  trackpadSpeedDialog(context, session, *remote);
  auto* field = child<QLineEdit>("trackpadSpeedField");
  ASSERT_NE(field, nullptr);
  type(field, "250");
  keyClick(field, Qt::Key_Return);
  fake::settle();
  EXPECT_EQ(argsOf("wire_session_set_trackpad_speed").size(), 1u);
  EXPECT_TRUE(toasts().contains("Failed"));
  EXPECT_EQ(dialogs(), 1u);
  EXPECT_TRUE(child<QPushButton>("OK")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("Cancel")->isEnabled());

  fake::scriptReplies("wire_session_set_trackpad_speed", {fake::ok({})});
  fake::scriptReplies("wire_session_get_trackpad_speed", {fake::ok({int64_t{250}})});
  // The slider writes the field too.
  child<QSlider>("trackpadSpeedSlider")->setValue(250);
  EXPECT_EQ(field->text(), "250");
  keyClick(card("trackpadSpeed"), Qt::Key_Return);
  EXPECT_EQ(argsOf("wire_session_set_trackpad_speed").size(), 2u);
  EXPECT_EQ(dialogs(), 0u);
  EXPECT_EQ(remote->inputModel().trackpadSpeed, 250);
}

TEST_F(SessionOptionDialogsTest, EveryControlHasAName) {
  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  remote->ffiModel().pi().version = "1.5.3";
  PeerInfo pi;
  const std::vector<std::pair<const char*, std::function<void()>>> opens{
      {"customImageQuality", [&] { customImageQualityDialog(session, "peer-1", remote); }},
      {"osPassword", [&] { showSetOSPassword(context, session, remote->dialogManager(), true, QString(), {}); }},
      {"restartRemoteDevice", [&] { showRestartRemoteDevice(context, pi, "peer-1", session, remote->dialogManager()); }},
      {"switchSides", [&] { showConfirmSwitchSidesDialog(context, session, "peer-1", remote->dialogManager()); }},
      {"trackpadSpeed", [&] { trackpadSpeedDialog(context, session, *remote); }},
  };
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    open();
    QWidget* frame = card(name);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(testkit::unnamedInteractiveWidgets(frame), QStringList());
    OverlayDialogManager::of(context).dismissAll();
    fake::settle();
  }
}

class SessionOptionScreenshotTest : public SessionOptionDialogsTest,
                                    public ::testing::WithParamInterface<const char*> {
 protected:
  void beforeStart() override {
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string(GetParam())}, {true}}));
  }
};

TEST_P(SessionOptionScreenshotTest, TheTrackpadDialogInTheWindowsTheme) {
  const bool dark = std::string(GetParam()) == "dark";
  const AppTheme& theme = MyTheme::of(context).theme();
  EXPECT_EQ(theme.dark, dark);
  overlay->setPalette(theme.palette);
  overlay->setStyleSheet(theme.styleSheet);
  trackpadSpeedDialog(context, session, *remote);
  QWidget* frame = card("trackpadSpeed");
  ASSERT_NE(frame, nullptr);
  overlay->show();
  QApplication::processEvents();
  const QImage shot = overlay->grab().toImage();
  EXPECT_TRUE(testkit::saveScreenshot(shot, QString("trackpad_speed_dialog_%1").arg(GetParam())));
  // The card's corner area shows the theme's dark or light surface.
  const QColor inside = shot.pixelColor(frame->mapTo(overlay.get(), QPoint(frame->width() / 2, 6)));
  EXPECT_EQ(inside.lightness() < 128, dark) << inside.name().toStdString();
  overlay->hide();
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionOptionScreenshotTest, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vantor::ui
