// test-label: ui
#include "tests/fixtures/qt_application.h"
#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/log_redaction.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace vantor::ui {
namespace {

QApplication& app() { return testkit::qt_application(); }

// Journals every event it gets as "<listener>:<event>", and the specific callbacks it overrides.
struct Journal : MultiWindowListener {
  Journal(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void onWindowEvent(const QString& event) override { log.push_back(name + ":" + event.toStdString()); }
  void onWindowBlur() override { log.push_back(name + ":onWindowBlur"); }
  void onWindowClose() override {
    log.push_back(name + ":onWindowClose");
    if (on_close) on_close();
  }
  std::vector<std::string>& log;
  std::string name;
  std::function<void()> on_close;
};

void run_for(std::chrono::milliseconds span) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class MultiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { host.adoptMainWindow(&main_widget, {}); }
  QApplication& qt = app();
  std::vector<QStringList> launched;
  MultiWindowHost host{[this](MultiWindowContext& context) { launched.push_back(context.arguments()); }};
  QWidget main_widget;
  std::vector<std::string> log;
};

TEST(SubWindowIdsTest, WindowZeroIsDroppedAndNoAnswerIsEmpty) {
  struct Case {
    QVariant reply;
    std::vector<int64_t> ids;
  } cases[] = {
      {QVariantList{0, 2, 5}, {2, 5}},
      {QVariant(), {}},
      {QVariantList{}, {}},
      {QVariantList{QVariant::fromValue<qint64>(1LL << 40), 0}, {1LL << 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(subWindowIds(c.reply), c.ids) << c.reply.toString().toStdString();
}

TEST_F(MultiWindowTest, CreateWindowMakesTheNextIdAndAFramelessTopLevelWindow) {
  DesktopMultiWindow& channel = host.context(0)->channel();
  EXPECT_EQ(channel.createWindow(R"({"type":1,"id":"123"})"), 1);
  EXPECT_EQ(channel.createWindow("{}"), 2);
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0], (QStringList{"multi_window", "1", R"({"type":1,"id":"123"})"}));
  EXPECT_EQ(launched[1][1], "2");

  QWidget* window = host.context(2)->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(channel.getAllSubWindowIds(), (std::vector<int64_t>{1, 2}));

  MultiWindowHost without_entry{nullptr};
  EXPECT_EQ(without_entry.createWindow("{}"), std::nullopt);
}

TEST_F(MultiWindowTest, CallsAreQueuedToTheTargetWithTheCallersId) {
  host.createWindow("{}");
  std::vector<MethodCall> received;
  host.context(1)->channel().setMethodHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    received.push_back(call);
    const auto pause = std::chrono::milliseconds(20);
    co_await QCoro::sleepFor(pause);  // a handler that waits before it answers
    co_return QVariant(call.arguments.toMap().value("n").toInt() + 1);
  });

  DesktopMultiWindow& channel = host.context(0)->channel();
  QCoro::Task<CallResult> pending = channel.invokeMethod(1, "add_one", QVariantMap{{"n", 41}});
  EXPECT_TRUE(received.empty()) << "the call runs from the target's event loop, not inside the caller";
  const CallResult result = QCoro::waitFor(pending);
  ASSERT_TRUE(result.ok()) << result.error.toStdString();
  EXPECT_EQ(result.value.toInt(), 42);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "add_one");
  EXPECT_EQ(received[0].fromWindowId, 0);

  // Window 1 calls the main window, which has no handler; and a window that does not exist.
  EXPECT_FALSE(QCoro::waitFor(host.context(1)->channel().invokeMethod(0, "show")).ok());
  EXPECT_FALSE(QCoro::waitFor(channel.invokeMethod(9, "show")).ok());
}

TEST(MultiWindowHostTest, ACallStillQueuedWhenTheHostGoesEndsWithAnErrorAndTouchesNothing) {
  app();
  std::vector<int64_t> handled;
  auto entry = [&handled](MultiWindowContext& context) {
    context.channel().setMethodHandler([&handled, id = context.id()](MethodCall) -> QCoro::Task<QVariant> {
      handled.push_back(id);
      co_return QVariant(true);
    });
  };
  // The second host takes the first one's place, so a call that still reads the first one
  // reaches the second one's window instead of failing.
  std::optional<MultiWindowHost> host;
  host.emplace(entry);
  QWidget main_widget;
  host->adoptMainWindow(&main_widget, {});
  ASSERT_EQ(host->createWindow("{}"), 1);
  QCoro::Task<CallResult> queued = host->context(0)->channel().invokeMethod(1, "show");
  host.reset();
  host.emplace(entry);
  host->adoptMainWindow(&main_widget, {});
  ASSERT_EQ(host->createWindow("{}"), 1);

  const CallResult result = QCoro::waitFor(queued);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(handled.empty()) << "the call of a host that is gone ran in window " << handled.front();
}

TEST_F(MultiWindowTest, ACallWhoseCallerIsNoIntegerFailsAlone) {
  DesktopMultiWindow& channel = host.context(0)->channel();
  channel.setMethodHandler([](MethodCall call) -> QCoro::Task<QVariant> {
    co_return QVariant::fromValue<qint64>(call.fromWindowId);
  });
  EXPECT_FALSE(QCoro::waitFor(channel.onCall("m", {{"fromWindowId", "two"}})).ok());
  EXPECT_FALSE(QCoro::waitFor(channel.onCall("m", {})).ok());
  const CallResult good = QCoro::waitFor(channel.onCall("m", {{"fromWindowId", 3}}));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value.toLongLong(), 3);
}

TEST_F(MultiWindowTest, EventsReachTheListenersOfACopyAndALeavingListenerEndsTheDispatch) {
  DesktopMultiWindow& channel = host.context(0)->channel();
  Journal first(log, "a"), second(log, "b"), late(log, "c");
  channel.addListener(&first);
  channel.addListener(&second);

  channel.dispatchEvent("blur");
  EXPECT_EQ(log, (std::vector<std::string>{"a:blur", "a:onWindowBlur", "b:blur", "b:onWindowBlur"}));

  log.clear();
  first.on_close = [&] {
    channel.removeListener(&first);
    channel.addListener(&late);  // counts from the next event
  };
  QCoro::waitFor(channel.onCall("onEvent", {{"arguments", QVariantMap{{"eventName", "close"}}}}));
  EXPECT_EQ(log, (std::vector<std::string>{"a:close", "a:onWindowClose"}));

  log.clear();
  channel.dispatchEvent("custom");
  EXPECT_EQ(log, (std::vector<std::string>{"b:custom", "c:custom"}));
}

TEST_F(MultiWindowTest, MovesAndResizesSettleIntoOneEventAfterTheLast) {
  host.createWindow("{}");
  Journal journal(log, "w");
  host.context(1)->channel().addListener(&journal);
  WindowController controller = WindowController::fromWindowId(host, 1);
  controller.show();
  run_for(std::chrono::milliseconds(350));
  log.clear();

  controller.setFrame(QRectF(10, 20, 300, 200));
  run_for(std::chrono::milliseconds(100));
  controller.setFrame(QRectF(15, 25, 310, 210));
  run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(std::count(log.begin(), log.end(), "w:moved"), 0) << "not yet 300 ms after the last move";
  run_for(std::chrono::milliseconds(350));
  EXPECT_EQ(std::count(log.begin(), log.end(), "w:move"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "w:moved"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "w:resize"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "w:resized"), 1);
  EXPECT_EQ(controller.getFrame(), QRectF(QPointF(15, 25), QPointF(325, 235)));
}

TEST_F(MultiWindowTest, PreventCloseKeepsTheWindowAndRaisesClose) {
  host.createWindow("{}");
  for (int64_t id : {0, 1}) {  // the main window too
    SCOPED_TRACE(id);
    Journal journal(log, "w");
    host.context(id)->channel().addListener(&journal);
    WindowController controller = WindowController::fromWindowId(host, id);
    controller.show();
    run_for(std::chrono::milliseconds(20));
    log.clear();
    controller.setPreventClose(true);
    controller.close();
    EXPECT_FALSE(controller.isHidden());
    EXPECT_EQ(log, (std::vector<std::string>{"w:close", "w:onWindowClose"}));

    controller.setPreventClose(false);
    controller.close();
    EXPECT_TRUE(controller.isHidden());
    EXPECT_NE(host.context(id), nullptr) << "a closed window is hidden, not destroyed";
    host.context(id)->channel().removeListener(&journal);
  }
}

TEST(LogRedactionTest, PasswordsAndTokensNeverReachTheLog) {
  const QVariantMap call{{"id", "123"},
                         {"password", "hunter2"},
                         {"nested", QVariantList{QVariantMap{{"connToken", "t0k"}, {"kind", 1}}}}};
  const QVariantMap logged = redactedForLog(QVariant(call)).toMap();
  EXPECT_EQ(logged.value("nested").toList()[0].toMap().value("connToken"), "<redacted>");
  EXPECT_EQ(logged.value("nested").toList()[0].toMap().value("kind"), 1);
  EXPECT_EQ(logged.value("password"), "<redacted>");
  EXPECT_EQ(logged.value("id"), "123");

  const QString text = redactedForLog(QString(R"({"id":"9","password":"hunter2","connToken":"t0k"})"));
  EXPECT_FALSE(text.contains("hunter2"));
  EXPECT_FALSE(text.contains("t0k"));
  EXPECT_TRUE(text.contains(R"("id":"9")"));
  EXPECT_EQ(redactedForLog(QString("plain password text")), "plain password text");
}

}  // namespace
}  // namespace vantor::ui
