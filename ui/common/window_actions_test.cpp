// test-label: ui
// Window actions on offscreen windows: bringing windows forward, rebuilding all, the end of the
// application with the last window, the service switch and the fingerprint copy.
#include "ui/common/window_actions.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class WindowActionsTest : public ::testing::Test {
 protected:
  WindowActionsTest() {
    WindowActions::Hooks h;
    h.isMinimized = [] { return true; };
    h.registerActiveWindow = [this](int64_t id) -> QCoro::Task<> {
      log.push_back("active " + std::to_string(id));
      co_return;
    };
    h.closeAllSubWindows = [this]() -> QCoro::Task<> {
      log.push_back("close sub-windows");
      co_return;
    };
    h.reloadCurrentWindow = [this] { log.push_back("reload"); };
    h.terminate = [this] { ++terminates; };
    h.superUserPermission = [this]() -> QCoro::Task<bool> {
      log.push_back("ask permission");
      co_return granted;
    };
    h.setStopService = [this](bool stop) -> QCoro::Task<> {
      log.push_back(stop ? "stop-service Y" : "stop-service N");
      co_return;
    };
    h.copyText = [this](const QString& text) { copied = text; };
    h.showToast = [this](const QString& text) { toasts.push_back(text); };
    h.translate = [](const QString& key) { return "tr(" + key + ")"; };
    actions.emplace(bridge_, host, mainContext.channel(), h);
  }
  void TearDown() override { fake::settle(); }
  // Sub-window `id` records the calls it gets.
  void recordCalls(int64_t id) {
    host.context(id)->channel().setMethodHandler([this, id](MethodCall call) -> QCoro::Task<QVariant> {
      log.push_back(std::to_string(id) + " got " + call.method.toStdString());
      co_return QVariant();
    });
  }

  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge_ = testkit::freshBridge(context);
  QWidget mainWidget;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  MultiWindowContext& mainContext = host.adoptMainWindow(&mainWidget, {});
  std::optional<WindowActions> actions;
  std::vector<std::string> log;
  int terminates = 0;
  bool granted = false;
  QString copied;
  std::vector<QString> toasts;
};

TEST_F(WindowActionsTest, WindowsComeToTheFront) {
  mainWidget.showMinimized();
  fake::waitFor(actions->windowOnTop());
  EXPECT_FALSE(mainWidget.isMinimized());
  EXPECT_TRUE(mainWidget.isVisible());
  EXPECT_EQ(log, std::vector<std::string>{"active 0"});

  const int64_t id = *host.createWindow("{}");
  log.clear();
  mainContext.channel().setMethodHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
    log.push_back("main got " + call.method.toStdString() + " " +
                  std::to_string(call.arguments.toMap().value("id").toLongLong()));
    co_return QVariant();
  });
  fake::waitFor(actions->windowOnTop(id));
  EXPECT_TRUE(host.context(id)->window()->isVisible());
  while (log.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(log, std::vector<std::string>{"main got show " + std::to_string(id)});
}

TEST_F(WindowActionsTest, RebuildReachesEverySubWindow) {
  const int64_t a = *host.createWindow("{}"), b = *host.createWindow("{}");
  recordCalls(a);
  recordCalls(b);
  actions->reloadAllWindows();
  while (log.size() < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::sort(log.begin() + 1, log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"reload", std::to_string(a) + " got rebuild",
                                           std::to_string(b) + " got rebuild"}));
}

TEST_F(WindowActionsTest, TheLastWindowEndsTheApplication) {
  mainWidget.show();
  fake::waitFor(actions->onActiveWindowChanged({0}));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(mainWidget.isVisible());

  host.context(0)->setPreventClose(true);
  fake::waitFor(actions->onActiveWindowChanged({}));
  EXPECT_EQ(log, std::vector<std::string>{"close sub-windows"});
  EXPECT_FALSE(mainWidget.isVisible()) << "closing is no longer prevented";
  QElapsedTimer waited;
  waited.start();
  while (terminates < 3 && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_GE(terminates, 3) << "terminate is asked again until the process ends";
}

TEST_F(WindowActionsTest, ServiceSwitchAndFingerprint) {
  fake::waitFor(actions->start_service(true));
  EXPECT_EQ(log, std::vector<std::string>{"stop-service N"}) << "not installed: no permission needed";
  log.clear();
  fake::scriptSync("wire_main_is_installed", fake::list({{true}, {true}}));
  fake::waitFor(actions->start_service(true));
  EXPECT_EQ(log, std::vector<std::string>{"ask permission"}) << "refused: unchanged";
  granted = true;
  log.clear();
  fake::waitFor(actions->start_service(false));
  EXPECT_EQ(log, (std::vector<std::string>{"ask permission", "stop-service Y"}));

  actions->onCopyFingerprint("");
  actions->onCopyFingerprint("ab:cd");
  EXPECT_EQ(copied, "ab:cd");
  EXPECT_EQ(toasts, (std::vector<QString>{"tr(no fingerprints)", "ab:cd\ntr(Copied)"}));
}

}  // namespace
}  // namespace vantor::ui
