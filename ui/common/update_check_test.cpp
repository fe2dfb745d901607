// test-label: ui
// The main window's update check on the stand-in core and a manual clock, offscreen: when checks
// run (15 s, every hour, on activation after 600 s, never while the dialog is open), what a
// reply shows, the required dialog, installing and its failures, a dialog that cannot show, and
// the software-update link.
#include "ui/common/update_check.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

constexpr char kNoUpdate[] = R"({"available":false,"current":"1.0.0"})";
constexpr char kUpdate[] = R"({"available":true,"version":"2.0.1","required":false})";
constexpr char kRequired[] = R"({"available":true,"version":"2.0.1","required":true})";

void key(QWidget* target, Qt::Key code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

void scriptCheck(const std::string& reply) {
  fake::scriptRepliesFor("wire_main_get_common", {"qv-update-check"}, {fake::ok({reply})});
}

size_t callsFor(const char* key) {
  size_t calls = 0;
  for (const fake::Call& call : fake::callsOf("wire_main_get_common")) calls += call.args == std::vector<std::string>{key};
  return calls;
}
size_t checks() { return callsFor("qv-update-check"); }

// The main window: a frame with its dialog overlay, on the host that reports its focus.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    host.adoptMainWindow(&frame, {});
    window.setWindowHost(&host);
    frame.resize(800, 600);
    frame.show();
    OverlayDialogManager::of(window).setOverlayState(&frame);
    scriptCheck(kNoUpdate);
    fake::settle();  // the frame's activation
  }
  void TearDown() override { fake::settle(); }

  UpdateCheck& updates() { return UpdateCheck::of(window); }
  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  // Moves the window's clock and lets the core's answers arrive.
  void advance(Millis by) {
    clock.advance(by);
    fake::settle();
  }
  void focus() {
    host.context(0)->channel().dispatchEvent("focus");
    fake::settle();
  }
  // The dialog on screen, null without one.
  CustomAlertDialog* shown() {
    for (CustomAlertDialog* dialog : frame.findChildren<CustomAlertDialog*>()) {
      if (dialog->isVisibleTo(&frame)) return dialog;
    }
    return nullptr;
  }
  QString title() {
    CustomAlertDialog* dialog = shown();
    QLabel* label = dialog ? dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return label ? label->text() : QString();
  }
  QString message() {
    CustomAlertDialog* dialog = shown();
    QList<QLabel*> labels = dialog ? dialog->findChildren<QLabel*>() : QList<QLabel*>();
    return labels.size() < 2 ? QString() : labels.back()->text();
  }
  QPushButton* button(const char* name) {
    CustomAlertDialog* dialog = shown();
    return dialog ? dialog->findChild<QPushButton*>(name) : nullptr;
  }
  size_t visibleButtons() {
    QList<QPushButton*> buttons = frame.findChildren<QPushButton*>();
    return std::count_if(buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->isVisibleTo(&frame); });
  }
  // Starts the checks and lets the first one show what it got.
  void firstCheck() {
    updates().start();
    advance(UpdateCheck::kFirstCheck);
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget frame;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST_F(UpdateCheckTest, ChecksComeAfter15SecondsThenEveryHourAndStartOnlyOnce) {
  updates().start();
  updates().start();
  advance(UpdateCheck::kFirstCheck - Millis(1));
  EXPECT_EQ(checks(), 0u);
  advance(Millis(1));
  EXPECT_EQ(checks(), 1u);
  advance(UpdateCheck::kCheckPeriod - UpdateCheck::kFirstCheck - Millis(1));
  EXPECT_EQ(checks(), 1u) << "the first tick comes an hour after the start";
  advance(Millis(1));
  EXPECT_EQ(checks(), 2u);
  advance(UpdateCheck::kCheckPeriod);
  EXPECT_EQ(checks(), 3u);
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(UpdateCheckTest, ActivationChecksOnlyAfterTheFirstCheckAndAt600SecondsFromTheLast) {
  updates().start();
  focus();
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  fake::settle();
  EXPECT_EQ(checks(), 0u) << "before the first check";
  advance(UpdateCheck::kFirstCheck);
  ASSERT_EQ(checks(), 1u);
  advance(UpdateCheck::kActivationInterval - Millis(1));
  focus();
  EXPECT_EQ(checks(), 1u);
  advance(Millis(1));
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  fake::settle();
  EXPECT_EQ(checks(), 1u) << "only a return to the application counts";
  focus();
  EXPECT_EQ(checks(), 2u);
  advance(UpdateCheck::kActivationInterval);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  fake::settle();
  EXPECT_EQ(checks(), 3u);
}

TEST_F(UpdateCheckTest, TheReplyDecidesWhatIsShown) {
  struct Case {
    std::string reply;
    QString title;  // empty: nothing shown
    QString message;
  };
  const Case cases[] = {
      {kUpdate, "Update available", "Vantor 2.0.1 is available."},
      {R"({"available":true})", "Update available", "A new version of Vantor is available."},
      {R"({"available":true,"version":7,"required":"yes"})", "Update available",
       "A new version of Vantor is available."},
      {R"({"available":"true","version":"2.0.1"})", "", ""},
      {R"({"available":1})", "", ""},
      {R"([{"available":true}])", "", ""},
      {"true", "", ""},
      {"", "", ""},
      {"not json", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake::reset();
    scriptCheck(c.reply);
    QCoro::waitFor(updates().checkNow());
    fake::settle();
    EXPECT_EQ(title(), c.title);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(button("later") != nullptr, !c.title.isEmpty());
    EXPECT_EQ(updates().dialogOpen(), !c.title.isEmpty());
    if (QPushButton* later = button("later")) later->click();
    fake::settle();
    EXPECT_FALSE(updates().dialogOpen());
  }
}

TEST_F(UpdateCheckTest, AFailedCheckIsOnlyLogged) {
  struct Case {
    fake::Value reply;
    QString logged;
  };
  const Case cases[] = {
      {fake::error("RESULT_ERROR", "no update server configured"),
       "Vantor update check failed: no update server configured"},
      {fake::ok({std::string("{\"available\":")}), "Vantor update check failed: "},
  };
  for (const Case& c : cases) {
    fake::reset();
    fake::scriptRepliesFor("wire_main_get_common", {"qv-update-check"}, {c.reply});
    testkit::QtLogLines log;
    QCoro::waitFor(updates().checkNow());
    EXPECT_EQ(shown(), nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].startsWith(c.logged)) << log.lines[0].toStdString();
    EXPECT_FALSE(updates().dialogOpen());
  }
}

TEST_F(UpdateCheckTest, NothingIsCheckedWhileTheDialogIsOpenAndLaterLetsTheNextTickCheck) {
  scriptCheck(kUpdate);
  firstCheck();
  ASSERT_EQ(title(), "Update available");
  advance(UpdateCheck::kCheckPeriod);
  focus();
  EXPECT_EQ(checks(), 1u);
  key(shown(), Qt::Key_Escape);  // as "Later"
  fake::settle();
  EXPECT_EQ(shown(), nullptr);
  EXPECT_FALSE(updates().dialogOpen());
  advance(UpdateCheck::kCheckPeriod);
  EXPECT_EQ(checks(), 2u);
  EXPECT_EQ(title(), "Update available");
  button("later")->click();
  fake::settle();
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(UpdateCheckTest, ARequiredUpdateRaisesTheWindowAndCannotBeDismissed) {
  frame.hide();
  scriptCheck(kRequired);
  firstCheck();
  EXPECT_TRUE(frame.isVisible());
  ASSERT_EQ(title(), "Update required");
  EXPECT_EQ(message(), "This version of Vantor is no longer supported. Update to continue.");
  EXPECT_EQ(button("later"), nullptr);
  CustomAlertDialog* dialog = shown();
  key(dialog, Qt::Key_Escape);
  QWidget* mask = dialog->parentWidget();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), mask->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(mask, &press);
  fake::settle();
  EXPECT_EQ(shown(), dialog);
  EXPECT_TRUE(updates().dialogOpen());
  fake::scriptRepliesFor("wire_main_get_common", {"qv-update-install"}, {fake::ok({std::string("")})});
  key(dialog, Qt::Key_Return);  // as "Update"
  fake::settle();
  EXPECT_EQ(callsFor("qv-update-install"), 1u);
  EXPECT_FALSE(updates().dialogOpen());
  EXPECT_FALSE(updates().installing());
}

TEST_F(UpdateCheckTest, InstallRunsBehindTheLoadingDialogAndReportsFailures) {
  struct Case {
    fake::Value reply;
    QString error;  // the error dialog's text; empty: none
    Qt::Key closeWith = Qt::Key_Return;
  };
  const Case cases[] = {
      {fake::ok({std::string("ok")}), ""},
      {fake::ok({std::string("")}), ""},
      {fake::ok({std::string("error:signature does not match")}),
       "The update could not be installed.\nsignature does not match"},
      {fake::ok({std::string("error:")}), "The update could not be installed.\n", Qt::Key_Escape},
      {fake::error("RESULT_ERROR", "the download stopped"), "The update could not be installed.\nthe download stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    fake::reset();
    scriptCheck(kUpdate);
    fake::scriptRepliesFor("wire_main_get_common", {"qv-update-install"}, {});  // held until posted
    QCoro::waitFor(updates().checkNow());
    fake::settle();
    ASSERT_NE(button("update"), nullptr);
    button("update")->click();
    fake::settle();
    EXPECT_EQ(shown(), nullptr);
    EXPECT_TRUE(updates().installing());
    EXPECT_EQ(dialogs().count(), 1u) << "the loading dialog";
    EXPECT_EQ(visibleButtons(), 0u) << "no cancel";
    QCoro::waitFor(updates().checkNow());
    EXPECT_EQ(checks(), 1u) << "no check while installing";

    std::vector<fake::Call> installs;
    for (const fake::Call& call : fake::callsOf("wire_main_get_common")) {
      if (call.args == std::vector<std::string>{"qv-update-install"}) installs.push_back(call);
    }
    ASSERT_EQ(installs.size(), 1u);
    fake::post(installs[0].port, c.reply);
    ASSERT_TRUE(testkit::waitUntil([&] { return !updates().installing(); }));
    fake::settle();
    EXPECT_EQ(message(), c.error);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(title(), "Vantor");
      key(shown(), c.closeWith);
      fake::settle();
    }
    EXPECT_EQ(shown(), nullptr);
    EXPECT_EQ(dialogs().count(), 0u);
  }
}

TEST_F(UpdateCheckTest, TheOfferedVersionShowsAsTheServerWroteIt) {
  // The offered version comes from the update server.
  scriptCheck(R"({"available":true,"version":"<b>2.0.1</b><img src=\"x.png\">"})");
  QCoro::waitFor(updates().checkNow());
  fake::settle();
  ASSERT_NE(shown(), nullptr);
  EXPECT_EQ(message(), "Vantor <b>2.0.1</b><img src=\"x.png\"> is available.");
  for (const char* markup : {"<b>", "<img"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(shown(), markup).join("\n").toStdString(), "") << markup;
  }
}

TEST_F(UpdateCheckTest, ADialogThatCannotShowLetsTheNextActivationCheckAtOnce) {
  scriptCheck(kUpdate);
  dialogs().setOverlayState(nullptr);
  firstCheck();
  EXPECT_FALSE(updates().dialogOpen());
  focus();
  EXPECT_EQ(checks(), 2u);
}

TEST_F(UpdateCheckTest, TheSoftwareUpdateLinkComesAsAnEvent) {
  PlatformFfi ffi(window, DeviceInfo{});
  auto state = window.registry().put(std::make_shared<StateGlobal>(0, nullptr, window.bridge()));
  updates().checkUpdate(ffi);
  advance(UpdateCheck::kLinkQueryDelay - Millis(1));
  EXPECT_TRUE(fake::callsOf("wire_main_get_software_update_url").empty());
  advance(Millis(1));
  EXPECT_EQ(fake::callsOf("wire_main_get_software_update_url").size(), 1u);
  EXPECT_TRUE(fake::waitFor(ffi.tryHandle({{"name", "check_software_update_finish"}, {"url", 5}})));
  EXPECT_EQ(state->softwareUpdateUrl().value(), "");
  EXPECT_TRUE(fake::waitFor(
      ffi.tryHandle({{"name", "check_software_update_finish"}, {"url", "https://example.org/download"}})));
  EXPECT_EQ(state->softwareUpdateUrl().value(), "https://example.org/download");
}

TEST_F(UpdateCheckTest, ACustomClientAsksForNoLink) {
  fake::scriptSync("wire_is_custom_client", fake::list({{true}, {true}}));
  PlatformFfi ffi(window, DeviceInfo{});
  updates().checkUpdate(ffi);
  advance(UpdateCheck::kLinkQueryDelay);
  EXPECT_TRUE(fake::callsOf("wire_main_get_software_update_url").empty());
  EXPECT_FALSE(fake::waitFor(ffi.tryHandle({{"name", "check_software_update_finish"}, {"url", "x"}})));
}

}  // namespace
}  // namespace vantor::ui
