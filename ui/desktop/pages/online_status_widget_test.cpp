// test-label: ui
// The status line offscreen on the stand-in core and a manual clock: the mapping of the core's
// status to dot, text and links, replies that end a refresh early, the video count, and the
// one-second refresh.
#include "ui/desktop/pages/online_status_widget.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class OnlineStatusWidgetTest : public ::testing::Test {
 protected:
  OnlineStatusWidgetTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
  }
  ~OnlineStatusWidgetTest() override {
    line.reset();
    fake::settle();
  }
  void reply(const std::string& status, bool usingPublic = true) {
    fake::scriptReplies("wire_main_get_connect_status", {fake::ok({status})});
    fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({usingPublic})});
  }
  void make(bool compact = false) {
    OnlineStatusWidget::Options options;
    options.compact = compact;
    options.guideUrl = "https://guide.example/server";
    options.startService = [this]() -> QCoro::Task<> {
      ++starts;
      co_return;
    };
    options.onSvcStatusChanged = [this] { ++builds; };
    line = std::make_unique<OnlineStatusWidget>(window, std::move(options));
    line->resize(600, 42);
    line->show();
    settle();
  }
  void settle() { fake::settleViews(); }
  void tick() {
    clock.advance(OnlineStatusWidget::kPeriod);
    settle();
  }
  QString text() const { return line->findChild<QLabel*>("onlineStatusText")->text(); }
  QString dot() const { return line->findChild<QWidget*>("onlineStatusDot")->styleSheet(); }
  bool shown(const char* name) const {
    auto* link = line->findChild<QPushButton*>(name);
    return link && link->isVisibleTo(line.get());
  }
  StateGlobal& state() { return *window.registry().find<StateGlobal>(); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  std::unique_ptr<OnlineStatusWidget> line;
  int starts = 0;
  int builds = 0;
};

TEST_F(OnlineStatusWidgetTest, TheCoresStatusSetsDotTextAndLinks) {
  struct Case {
    const char* what;
    std::string reply;
    bool stopped, usingPublic;
    QString key;
    QColor color;
    bool start, tip;
  };
  const QColor orange(245, 133, 59), green(50, 190, 166), red(224, 79, 95);
  const std::vector<Case> cases = {
      {"connecting", R"({"status_num":0})", false, true, "connecting_status", orange, false, false},
      {"ready on the public server", R"({"status_num":1})", false, true, "Ready", green, false, true},
      {"ready on an own server", R"({"status_num":1})", false, false, "Ready", green, false, false},
      {"not ready", R"({"status_num":-1})", false, true, "not_ready_status", red, false, false},
      {"an unknown number", R"({"status_num":2})", false, true, "not_ready_status", red, false, false},
      {"stopped whatever the status", R"({"status_num":1})", true, true, "Service is not running", orange, true,
       false},
      {"stopped while connecting", R"({"status_num":0})", true, true, "Service is not running", orange, true, false},
  };
  make();
  for (const Case& c : cases) {
    reply(c.reply, c.usingPublic);
    ServiceStopped::of(window)->stopped.set(c.stopped);
    tick();
    EXPECT_EQ(text(), c.key) << c.what;
    EXPECT_TRUE(dot().contains(c.color.name())) << c.what << ": " << dot().toStdString();
    EXPECT_EQ(shown("startService"), c.start) << c.what;
    EXPECT_EQ(shown("setupServerTip"), c.tip) << c.what;
  }
  EXPECT_EQ(onlineStatusColor(false, SvcStatus::notReady), red);
  // "Start service" starts it.
  ServiceStopped::of(window)->stopped.set(true);
  settle();
  line->findChild<QPushButton*>("startService")->click();
  settle();
  EXPECT_EQ(starts, 1);
  EXPECT_GT(builds, 0) << "the status callback runs with every build";
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(line.get()), QStringList());
}

TEST_F(OnlineStatusWidgetTest, BadRepliesKeepTheLastValuesAndTheVideoCountFollows) {
  reply(R"({"status_num":1,"video_conn_count":3})", false);
  make();
  EXPECT_EQ(state().svcStatus().value(), SvcStatus::ready) << "the first refresh runs at once";
  EXPECT_EQ(state().videoConnCount().value(), 3);
  EXPECT_FALSE(line->usingPublicServer());
  const std::vector<std::string> bad = {"not json", "[1]", R"({"status_num":"1"})", R"({"status_num":0.5})",
                                        R"({"video_conn_count":0})"};
  for (const std::string& each : bad) {
    reply(each, true);
    tick();
    EXPECT_EQ(state().svcStatus().value(), SvcStatus::ready) << each;
    EXPECT_FALSE(line->usingPublicServer()) << each << ": the public flag is not asked";
    EXPECT_EQ(state().videoConnCount().value(), 3) << each;
  }
  // A good status without a (well-formed) count leaves the count.
  reply(R"({"status_num":0,"video_conn_count":"2"})", true);
  tick();
  EXPECT_EQ(state().svcStatus().value(), SvcStatus::connecting);
  EXPECT_TRUE(line->usingPublicServer());
  EXPECT_EQ(state().videoConnCount().value(), 3);
  reply(R"({"status_num":0,"video_conn_count":0})", true);
  tick();
  EXPECT_EQ(state().videoConnCount().value(), 0);
  const size_t asked = fake::callsOf("wire_main_get_connect_status").size();
  tick();
  tick();
  EXPECT_EQ(fake::callsOf("wire_main_get_connect_status").size(), asked + 2) << "once a second";
}

TEST_F(OnlineStatusWidgetTest, TheCompactFormOffersStartServiceButNoTip) {
  reply(R"({"status_num":1})", true);
  make(true);
  EXPECT_EQ(text(), "Ready");
  EXPECT_FALSE(shown("setupServerTip"));
  ServiceStopped::of(window)->stopped.set(true);
  settle();
  EXPECT_TRUE(shown("startService"));
  EXPECT_EQ(text(), "Service is not running");
}

}  // namespace
}  // namespace vantor::ui
