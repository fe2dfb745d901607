// test-label: ui
// The home page on the real core beside this machine's `Vantor --server`, sharing its
// configuration and registered at a loopback rendezvous server: the ID board shows the service's
// ID in its display form, and double-clicking it puts that text on the X clipboard, where another
// program (xclip) reads it; the status line reads "Ready", and "Service is not running" soon
// after the service is stopped.
// Before Qt, whose keyword macros clash with the rendezvous server's headers.
#include "tests/fixtures/test_rendezvous_server.h"
#include "ui/desktop/pages/desktop_home_page.h"
#include "ui/desktop/pages/online_status_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ui_e2e.h"
#include "ui/common/formatter/id_formatter.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

// After the UI and Qt headers: the desktop's fixture brings X11's macros.
#include "tests/fixtures/program_desktop.h"

namespace vantor::ui {
namespace {

using namespace std::chrono_literals;

class HomePageAgainstService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing = testkit::use_program_desktop_with_xdotool();
    if (!missing && !testkit::find_program("xclip")) missing = "needs xclip";
  }
  void SetUp() override {
    ASSERT_FALSE(missing) << *missing;
    environment = testkit::config_home_environment(home.root());
    environment["DISPLAY"] = testkit::program_desktop().name();
    // The ID the configuration holds, which the service serves.
    testkit::ChildProcess asking({VANTOR_CONFIG_TOOL, "id"}, testkit::ChildProcess::Output::Capture, environment);
    const std::optional<std::string> line = asking.read_line(30s);
    ASSERT_TRUE(line && !line->empty()) << "the configuration helper gave no ID";
    serviceId = QString::fromStdString(*line);
    ASSERT_EQ(asking.wait(), 0);
    const std::map<std::string, std::string> options = {
        {"custom-rendezvous-server", "127.0.0.1:" + std::to_string(rendezvous.tcp_port())},
        {"key", rendezvous.key_base64()}};
    for (const auto& [key, value] : options) {
      testkit::ChildProcess set({VANTOR_CONFIG_TOOL, "set-option", key, value}, testkit::ChildProcess::Output::Discard,
                                environment);
      ASSERT_EQ(set.wait(), 0) << key;
    }
    service = std::make_unique<testkit::ChildProcess>(std::vector<std::string>{VANTOR_PROGRAM, "--server"},
                                                      testkit::ChildProcess::Output::Discard, environment);
    LaunchState launch;
    launch.windowType = WindowType::kMain;
    context.setLaunch(launch);
    QCoro::waitFor(platform.init());
    ASSERT_NE(context.bridge(), nullptr);
    frame = std::make_unique<QWidget>();
    frame->resize(900, 600);
    OverlayDialogManager::of(context).setOverlayState(frame.get());
  }
  void TearDown() override {
    page.reset();
    frame.reset();
    service.reset();
  }
  QLineEdit* shownId() const {
    return page && page->leftPane() ? page->leftPane()->findChild<QLineEdit*>("serverId") : nullptr;
  }
  // What another program reads from the X clipboard; the loop runs meanwhile, so that this
  // process can answer as the selection's owner.
  std::optional<QString> clipboardOfX() {
    QProcess xclip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(testkit::program_desktop().name()));
    xclip.setProcessEnvironment(env);
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    if (!testkit::runLoopUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20)) {
      xclip.kill();
      xclip.waitForFinished();
      return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
  }

  static testkit::TestRendezvousServer::Options rendezvousOptions() {
    testkit::TestRendezvousServer::Options options;
    options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
    return options;
  }
  // The page; with `statusLine`, the main window's status line as its right side.
  void showPage(bool statusLine = false) {
    DesktopHomePage::Hooks hooks;
    if (statusLine) {
      hooks.connectionPage = [this](QWidget* parent) { return new OnlineStatusWidget(context, {}, parent); };
    }
    page = std::make_unique<DesktopHomePage>(context, std::move(hooks), frame.get());
    page->resize(frame->size());
    frame->show();
  }
  QString status() const {
    QLabel* text = page ? page->findChild<QLabel*>("onlineStatusText") : nullptr;
    return text && text->isVisible() ? text->text() : QString();
  }

  static inline std::optional<std::string> missing;
  testkit::TempConfigHome home;
  testkit::TestRendezvousServer rendezvous{rendezvousOptions()};
  std::map<std::string, std::string> environment;
  QString serviceId;
  std::unique_ptr<testkit::ChildProcess> service;
  WindowContext context{0, AppType::kMain, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> frame;
  std::unique_ptr<DesktopHomePage> page;
};

TEST_F(HomePageAgainstService, TheIdBoardShowsTheServicesIdAndDoubleClickCopiesItToTheXClipboard) {
  showPage();
  const QString shown = formatID(serviceId);
  ASSERT_TRUE(testkit::runLoopUntil([&] { return shownId() && shownId()->text() == shown; }, 30))
      << (shownId() ? shownId()->text().toStdString() : std::string("no ID board")) << " instead of "
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(' ')) << "a nine-digit ID shows in groups";

  QLineEdit* id = shownId();
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), id->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(id, &click);
  const std::optional<QString> copied = clipboardOfX();
  ASSERT_TRUE(copied) << "xclip read nothing";
  EXPECT_EQ(*copied, shown) << "copied as shown, with its spaces";
}

TEST_F(HomePageAgainstService, TheStatusLineReadsReadyThenServiceIsNotRunningOnceTheServiceStops) {
  showPage(true);
  ASSERT_TRUE(testkit::runLoopUntil([&] { return status() == "Ready"; }, 60))
      << "the status line reads \"" << status().toStdString() << "\"";
  // As the settings' stop switch does it.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> stopping = context.bridge()->mainSetOption("stop-service", "Y");
  ASSERT_TRUE(testkit::runLoopUntil([&] { return stopping.isReady(); }, 10));
  QElapsedTimer sinceStop;
  sinceStop.start();
  ASSERT_TRUE(testkit::runLoopUntil([&] { return status() == "Service is not running"; }, 10))
      << "the status line reads \"" << status().toStdString() << "\"";
  EXPECT_LE(sinceStop.elapsed(), 2000) << "the status line took " << sinceStop.elapsed() << " ms";
}

}  // namespace
}  // namespace vantor::ui
