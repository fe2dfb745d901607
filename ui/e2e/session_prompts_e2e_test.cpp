// test-label: ui
// The connection prompts of a remote window against a real peer, answered through the window's
// own dialogs: the insecure-connection box with Continue and Disconnect, the password dialog, a
// wrong password answered by the wrong-password dialog whose Retry brings the password dialog
// back, and a peer demanding a one-time code, answered with the code `oathtool` computes (the
// trust box only when the core has trusted devices on). Screenshots of the prompts are saved.
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "src/auth_2fa/two_factor.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "ui/common/session_prompts.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Session-Prompts-Secret-7";
// The one-time-code secret of the two-factor peer, as `oathtool` takes it (hexadecimal).
constexpr const char* kTotpHex = "3132333435363738393031323334353637383930";

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 40); }

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The peer's "2fa" record: the secret sealed with this machine's key, as enrolment on the peer
// stores it. The controlling side's configuration home stands in a machine id of its own; the
// peer reads the real one.
std::string totpRecord() {
  namespace ps = zqh_common::password_security;
  zqh_common::set_machine_uid_reader_for_tests(nullptr);
  struct Restore {
    ~Restore() {
      zqh_common::set_machine_uid_reader_for_tests(
          [](std::string&) -> std::optional<std::string> { return "0123456789abcdef0123456789abcdef"; });
    }
  } restore;
  auth_2fa::TOTPInfo info;
  info.name = "e2e";
  info.secret = ps::encrypt_stored_bytes(fromHex(kTotpHex), ps::kVersion, 1024);
  info.created_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  return auth_2fa::totp_info_to_json(info);
}

QString oathtoolCode() {
  QProcess tool;
  tool.start("oathtool", {"--totp", kTotpHex});
  if (!tool.waitForFinished(10000)) return {};
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

void saveScreenshot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/" +
                         QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "_output";
  QDir().mkpath(folder);
  widget.grab().toImage().save(folder + "/" + name + ".png");
}

class SessionPromptsE2eTest : public ::testing::Test {
 protected:
  void start(testkit::UiPeer& peer, const QString& password) {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    ASSERT_TRUE(testkit::setUpRemoteWindow(context, platform, overlay));
    overlay->resize(800, 600);
    MyTheme::of(context).setWindowWidget(overlay.get());
    session = FFI::create(platform);
    StartOptions options;
    options.password = password;
    session->start(QString::fromStdString(peer.address()), options);
  }

  // The one dialog on the overlay that is still shown, or null.
  CustomAlertDialog* openDialog() const {
    CustomAlertDialog* found = nullptr;
    for (CustomAlertDialog* dialog : overlay->findChildren<CustomAlertDialog*>()) {
      if (dialog->isVisible()) found = dialog;
    }
    return found;
  }
  template <class Field>
  Field* shownField(const char* name) const {
    CustomAlertDialog* dialog = openDialog();
    Field* field = dialog ? dialog->findChild<Field*>(name) : nullptr;
    return field && field->isVisible() ? field : nullptr;
  }
  QPushButton* dialogButton(const char* name) const {
    CustomAlertDialog* dialog = openDialog();
    return dialog ? dialog->findChild<QPushButton*>(name) : nullptr;
  }

  // The insecure box of a dialled address: both answers offered, Continue taken.
  void continueInsecure() {
    ASSERT_TRUE(waitUntil([&] { return testkit::shownButton(*overlay, "Continue") != nullptr; }))
        << "no insecure-connection box";
    EXPECT_NE(testkit::shownButton(*overlay, "Disconnect"), nullptr);
    saveScreenshot(*overlay, "insecure_connection");
    testkit::shownButton(*overlay, "Continue")->click();
  }
  void enterPassword(const QString& password, const char* screenshot) {
    ASSERT_TRUE(waitUntil([&] { return shownField<PasswordView>("password") != nullptr; })) << "no password dialog: " << shown();
    shownField<PasswordView>("password")->lineEdit()->setText(password);
    saveScreenshot(*overlay, screenshot);
    dialogButton("OK")->click();
  }
  bool loggedIn() const { return session->ffiModel().pi().isSet(); }
  // What the overlay shows, for failure messages: each dialog's buttons and texts.
  std::string shown() const {
    QStringList seen;
    for (QWidget* widget : overlay->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) seen << "button:" + button->objectName();
      if (auto* label = qobject_cast<QLabel*>(widget)) seen << "label:" + label->text();
    }
    return seen.join("; ").toStdString();
  }

  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;
  std::shared_ptr<FFI> session;
};

TEST_F(SessionPromptsE2eTest, AWrongPasswordIsRetriedThroughTheDialogs) {
  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480}};
  // A stale saved password first: the peer refuses it.
  start(peer, "a-stale-password");
  continueInsecure();
  for (const char* typed : {"not-the-password", kPassword}) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(waitUntil([&] { return dialogButton("Retry") != nullptr; })) << "no wrong-password dialog: " << shown();
    EXPECT_NE(dialogButton("Cancel"), nullptr);
    saveScreenshot(*overlay, "wrong_password_dialog");
    dialogButton("Retry")->click();
    enterPassword(typed, "password_dialog");
  }
  ASSERT_TRUE(waitUntil([&] { return loggedIn(); })) << "not logged in with the right password: " << shown();
  QCoro::waitFor(session->close(true));
}

TEST_F(SessionPromptsE2eTest, AOneTimeCodeFromTheAuthenticatorLogsIn) {
  const std::string record = totpRecord();
  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480, false, {{"2fa", record}}}};
  start(peer, kPassword);
  continueInsecure();
  ASSERT_TRUE(waitUntil([&] { return shownField<Dialog2FaField>("code") != nullptr; })) << "no two-factor dialog: " << shown();
  const bridge::BridgeResult<bool> trusted = context.bridge()->sessionGetEnableTrustedDevices(session->sessionId());
  ASSERT_TRUE(trusted.ok());
  EXPECT_EQ(openDialog()->findChild<QCheckBox*>("trust") != nullptr, trusted.value());
  const QString code = oathtoolCode();
  ASSERT_EQ(code.size(), 6) << "oathtool gave " << code.toStdString();
  shownField<Dialog2FaField>("code")->lineEdit()->setText(code);
  saveScreenshot(*overlay, "two_factor_dialog");
  ASSERT_TRUE(dialogButton("OK")->isEnabled());
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return loggedIn(); })) << "not logged in with the one-time code";
  QCoro::waitFor(session->close(true));
}

}  // namespace
}  // namespace vantor::ui
