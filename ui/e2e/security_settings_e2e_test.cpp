// test-label: ui
// The Security settings tab against this machine's real `Vantor --server` (run in the test's own
// configuration folder, so the main window's core reaches it): a ticked box lands in the
// server's option file and a new tab reads it back; an IP whitelist written through the tab's
// dialog refuses a session from 127.0.0.1 while it holds only 10.0.0.0/8, and admits it once it
// holds 127.0.0.1; Change ID, with the server registered at a loopback rendezvous server, says
// "Not available" for an ID the rendezvous server holds taken and takes a free one.
// Before Qt, whose keyword macros clash with the rendezvous server's headers.
#include "tests/fixtures/test_rendezvous_server.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/desktop/pages/desktop_setting_page/security_tab.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/desktop/pages/desktop_setting_page/change_id_dialog.h"
#include "ui/models/server_model.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Security-Settings-Secret-5";

bool waitUntil(const std::function<bool()>& done, int seconds = 40) { return testkit::runLoopUntil(done, seconds); }

// As the main window does at its start: the core follows the server's status and options.
bool followServerStatus(WindowContext& window) {
  bool done = false;
  QCoro::Task<> asking = [](bridge::Bridge* core, bool* out) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> following = core->mainCheckConnectStatus();
    co_await following;
    *out = true;
  }(window.bridge(), &done);
  return waitUntil([&] { return done; });
}

class SecuritySettingsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    home.reload();
    ASSERT_TRUE(main.createBridge());
    ASSERT_TRUE(followServerStatus(main));
    overlay = std::make_unique<QWidget>();
    testkit::showDialogOverlay(main, *overlay);
  }
  void TearDown() override {
    tab.reset();
    if (session) QCoro::waitFor(session->close(true));
    OverlayDialogManager::of(main).dismissAll();
    if (remoteOverlay) OverlayDialogManager::of(remote).dismissAll();
  }
  // The server's stored option, as its option file holds it ("" when absent).
  std::string stored(const std::string& key) const {
    const std::filesystem::path file = home.config_dir() / "Vantor2.toml";
    if (!std::filesystem::exists(file)) return {};
    const QString text = QString::fromStdString(testkit::read_file(file));
    const QString options = text.mid(text.indexOf("[options]"));
    const QRegularExpression line("^" + QRegularExpression::escape(QString::fromStdString(key)) + R"( = '([^']*)'$)",
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(options);
    return match.hasMatch() ? match.captured(1).toStdString() : std::string();
  }
  void openTab() {
    tab = std::make_unique<SecurityTab>(main);
    tab->resize(700, 1400);
    tab->show();
    QCoreApplication::processEvents();
  }
  QCheckBox* box(const char* row) const {
    auto* check = tab->findChild<settings::OptionCheckBox*>(row);
    return check ? check->box() : nullptr;
  }
  // Types the IP whitelist into the tab's dialog and waits for the server to hold it.
  void setWhitelist(const QString& text) {
    tab->findChild<QWidget*>("whitelist")->findChild<QCheckBox*>()->click();
    ASSERT_TRUE(waitUntil([&] { return overlay->findChild<QWidget*>("whitelistDialog") != nullptr; }));
    QWidget* dialog = overlay->findChild<QWidget*>("whitelistDialog");
    dialog->findChild<QPlainTextEdit*>("whitelist")->setPlainText(text);
    dialog->findChild<QPushButton*>("OK")->click();
    ASSERT_TRUE(waitUntil([&] { return stored("whitelist") == text.toStdString(); })) << "stored: " << stored("whitelist");
  }
  // Dials the server from this process as a controlling side; true once logged in, false once the
  // peer's refusal is shown, both within 40 s. Without either, `*seen` says what the remote
  // window showed instead (a password prompt, another error) and the answer is nothing.
  std::optional<bool> dial(QString* seen) {
    seen->clear();
    if (!remoteOverlay && !testkit::setUpRemoteWindow(remote, platform, remoteOverlay)) {
      *seen = "the remote window has no bridge";
      return std::nullopt;
    }
    if (session) QCoro::waitFor(session->close(true));
    for (QWidget* old : remoteOverlay->findChildren<CustomAlertDialog*>()) old->hide();
    session = FFI::create(platform);
    StartOptions options;
    options.password = kPassword;
    session->start(QString::fromStdString(peer.address()), options);
    std::optional<bool> outcome;
    waitUntil([&] {
      if (QAbstractButton* go = testkit::shownButton(*remoteOverlay, "Continue")) go->click();
      if (session->ffiModel().pi().isSet()) outcome = true;
      for (QLabel* label : remoteOverlay->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains("blocked")) {
          *seen = label->text();
          outcome = false;
        }
      }
      return outcome.has_value();
    });
    if (!outcome) {
      QStringList shown;
      for (QLabel* label : remoteOverlay->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) shown << label->text();
      }
      *seen = "neither logged in nor refused; the remote window shows: [" + shown.join("] [") + "]";
    }
    return outcome;
  }

  testkit::TempConfigHome home;  // this machine's: the main window's and the server's
  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480, false, {}, home.root()}};
  WindowContext main{0, AppType::kMain, {}};
  std::unique_ptr<QWidget> overlay;
  std::unique_ptr<SecurityTab> tab;
  WindowContext remote{1, AppType::kRemote, {}};
  PlatformFfi platform{remote, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> remoteOverlay;
  std::shared_ptr<FFI> session;
};

TEST_F(SecuritySettingsE2eTest, ATickedBoxLandsInTheServersConfigAndReadsBack) {
  openTab();
  ASSERT_TRUE(box("enable-tunnel"));
  ASSERT_TRUE(box("enable-tunnel")->isChecked());
  box("enable-tunnel")->click();
  ASSERT_TRUE(waitUntil([&] { return stored("enable-tunnel") == "N"; })) << "the server never stored it";
  EXPECT_FALSE(box("enable-tunnel")->isChecked());
  openTab();
  EXPECT_FALSE(box("enable-tunnel")->isChecked()) << "a new tab reads the stored value back";
  box("enable-tunnel")->click();
  // On is the empty text, or "Y" where the build stores both states.
  ASSERT_TRUE(waitUntil([&] { return stored("enable-tunnel") != "N"; })) << "switched on again";
  openTab();
  EXPECT_TRUE(box("enable-tunnel")->isChecked());
}

TEST_F(SecuritySettingsE2eTest, TheIpWhitelistDecidesWhetherASessionFromLoopbackIsAdmitted) {
  openTab();
  setWhitelist("10.0.0.0/8");
  QString seen;
  std::optional<bool> admitted = dial(&seen);
  ASSERT_TRUE(admitted.has_value()) << seen.toStdString();
  EXPECT_FALSE(*admitted);
  EXPECT_TRUE(seen.contains("Your ip is blocked by the peer")) << seen.toStdString();

  setWhitelist("127.0.0.1");
  admitted = dial(&seen);
  ASSERT_TRUE(admitted.has_value()) << seen.toStdString();
  EXPECT_TRUE(*admitted) << seen.toStdString();
}

class ChangeIdE2eTest : public ::testing::Test {
 protected:
  static constexpr const char* kTaken = "takenId1";
  static constexpr const char* kFree = "freeId22";
  static testkit::TestRendezvousServer::Options rendezvousOptions() {
    testkit::TestRendezvousServer::Options options;
    options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
    options.register_pk_result = [](const zqh::RegisterPk& pk) -> std::optional<zqh::RegisterPkResponse::Result> {
      if (pk.id() == kTaken) return zqh::RegisterPkResponse::ID_EXISTS;
      return std::nullopt;
    };
    return options;
  }
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    home.reload();
    ASSERT_TRUE(main.createBridge());
    ASSERT_TRUE(followServerStatus(main));
    overlay = std::make_unique<QWidget>();
    testkit::showDialogOverlay(main, *overlay);
  }
  void TearDown() override {
    tab.reset();
    OverlayDialogManager::of(main).dismissAll();
  }
  QWidget* dialog() const { return overlay->findChild<QWidget*>("changeId"); }
  QString error() const {
    for (QLabel* label : dialog()->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().startsWith("Prompt")) return label->text();
    }
    return {};
  }
  void submit(const char* id) {
    dialog()->findChild<QLineEdit*>("newId")->setText(id);
    dialog()->findChild<QPushButton*>("OK")->click();
  }

  testkit::TempConfigHome home;
  testkit::TestRendezvousServer rendezvous{rendezvousOptions()};
  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480, false,
                        {{"custom-rendezvous-server", "127.0.0.1:" + std::to_string(rendezvous.tcp_port())},
                         {"key", rendezvous.key_base64()}},
                        home.root()}};
  WindowContext main{0, AppType::kMain, {}};
  std::unique_ptr<QWidget> overlay;
  std::unique_ptr<SecurityTab> tab;
};

TEST_F(ChangeIdE2eTest, ATakenIdIsNotAvailableAndAFreeOneIsTaken) {
  tab = std::make_unique<SecurityTab>(main);
  tab->show();
  ASSERT_TRUE(waitUntil([&] {
    auto* change = tab->findChild<QPushButton*>("changeId");
    return change && change->isEnabled();
  }, 60)) << "the server never registered with the rendezvous server";
  tab->findChild<QPushButton*>("changeId")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  submit(kTaken);
  ASSERT_TRUE(waitUntil([&] { return !error().isEmpty(); })) << "no answer";
  EXPECT_EQ(error(), "Prompt: Not available");
  EXPECT_FALSE(dialog()->findChild<QProgressBar*>()->isVisible());

  submit(kFree);
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; })) << "still open: " << error().toStdString();
  ServerModel& model = ServerModel::of(main);
  ASSERT_TRUE(waitUntil([&] {
    QCoro::Task<> fetching = model.fetchID();
    QCoreApplication::processEvents();
    return model.serverId() == kFree;
  })) << "the ID shown is " << model.serverId().toStdString();
}

}  // namespace
}  // namespace vantor::ui
