// test-label: ui
// The entry per window kind on the stand-in core, offscreen: the main window's home page and
// handlers, a remote sub-window's stream, argument and theme handler, a bad kind closed, the
// connection manager hidden by "hide_cm" and shown later at its corner, the install page.
#include "ui/main/ui_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/desktop/pages/stand_in_pages.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

const QColor kDarkWindow = QColor::fromRgba(0xFF18191E);

using testkit::FakeShellHost;
using testkit::waitUntil;

class UiShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::list({{std::string("light")}, {true}}));
  }
  void TearDown() override { fake::settle(); }
  void postEvent(const std::string& appType, const std::string& json) { testkit::postGlobalEvent(appType, json); }
};

TEST_F(UiShellTest, MainWindowShowsHomeWithoutThemeHandlers) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_NE(shell->window(0), nullptr);
  EXPECT_EQ(shell->window(0)->launch().desktopType, DesktopType::kMain);
  EXPECT_NE(qobject_cast<DesktopHomePage*>(shell->page(0)), nullptr);
  EXPECT_TRUE(shell->frame(0)->isVisible());
  EXPECT_FALSE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "theme"}, {"dark", "dark"}})));
  EXPECT_FALSE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "language"}})));
  EXPECT_EQ(fake::callsOf("wire_main_check_connect_status").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_start_service").size(), 1u);
  // The host is told the stored theme.
  ASSERT_EQ(fakes.host(0)->callsOf("setWindowTheme").size(), 1u);
  EXPECT_EQ(fakes.host(0)->calls[0].arguments, QVariant(QVariantMap{{"themeName", "light"}}));
}

TEST_F(UiShellTest, HomePageConnectCarriesTheTypedId) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  auto* home = qobject_cast<DesktopHomePage*>(shell->page(0));
  ASSERT_NE(home, nullptr);
  std::vector<QString> requested;
  QObject::connect(home, &DesktopHomePage::connectRequested, [&](const QString& id) { requested.push_back(id); });
  home->idField()->setText("123 456 789");
  home->findChild<QPushButton*>("connect")->click();
  emit home->idField()->returnPressed();
  EXPECT_EQ(requested, (std::vector<QString>{"123 456 789", "123 456 789"}));
  std::shared_ptr<IDTextEditingController> field = shell->window(0)->registry().find<IDTextEditingController>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "123 456 789");
}

TEST_F(UiShellTest, RemoteSubWindowGetsItsIdStreamAndThemeHandler) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  ASSERT_EQ(shell->host().createWindow(R"({"type":2})"), 1);
  ASSERT_EQ(shell->host().createWindow(R"({"type":1,"id":"123"})"), 2);
  WindowContext* remote = shell->window(2);
  ASSERT_NE(remote, nullptr);
  // The window shows once its side of the core is set up.
  ASSERT_TRUE(waitUntil([&] { return shell->frame(1)->isVisible() && shell->frame(2)->isVisible(); }));
  EXPECT_EQ(remote->kind(), AppType::kRemote);
  EXPECT_EQ(remote->launch().windowId, 2);
  EXPECT_EQ(remote->launch().windowType, WindowType::kRemoteDesktop);
  EXPECT_EQ(remote->arguments().value("windowId").toLongLong(), 2);
  EXPECT_EQ(remote->arguments().value("id").toString(), "123");
  std::vector<std::string> streams;
  for (const fake::Call& call : fake::callsOf("wire_start_global_event_stream")) streams.push_back(call.args[0]);
  EXPECT_EQ(streams, (std::vector<std::string>{"main", "file transfer", "remote,2"}));

  // "theme" switches only that window; an event without "dark" changes nothing.
  postEvent("remote,2", R"({"name":"theme"})");
  EXPECT_NE(shell->frame(2)->palette().color(QPalette::Window), kDarkWindow);
  postEvent("remote,2", R"({"name":"theme","dark":"dark"})");
  EXPECT_EQ(shell->frame(2)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_NE(shell->frame(0)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_NE(shell->frame(1)->palette().color(QPalette::Window), kDarkWindow);
  EXPECT_TRUE(fake::callsOf("wire_main_set_local_option").empty());

  // "language" builds the page again.
  QPointer<QWidget> before = shell->page(2);
  postEvent("remote,2", R"({"name":"language"})");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before.isNull());
  EXPECT_NE(shell->page(2), nullptr);
}

TEST_F(UiShellTest, SubWindowWithoutAKindIsClosedAndTheProcessGoesOn) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({}));
  for (const char* argument : {R"({"type":9})", "", R"({"type":0})", "[1]"}) {
    std::optional<int64_t> id = shell->host().createWindow(argument);
    ASSERT_TRUE(id);
    EXPECT_EQ(shell->window(*id), nullptr) << argument;
    EXPECT_FALSE(shell->host().context(*id)->window()->isVisible()) << argument;
  }
  EXPECT_TRUE(shell->frame(0)->isVisible());
  ASSERT_EQ(shell->host().createWindow(R"({"type":5})"), 5);
  ASSERT_NE(shell->window(5), nullptr);
  EXPECT_TRUE(waitUntil([&] { return shell->frame(5)->isVisible(); }));
}

TEST_F(UiShellTest, HiddenConnectionManagerShowsLaterAtTheTopRight) {
  fake::scriptRepliesFor("wire_cm_get_config", {"hide_cm"}, {fake::ok({std::string("true")})});
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--cm"}));
  QWidget* frame = shell->frame(0);
  EXPECT_NE(qobject_cast<DesktopServerPage*>(shell->page(0)), nullptr);
  EXPECT_EQ(frame->windowOpacity(), 0);
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(fake::callsOf("wire_cm_init").size(), 1u);
  EXPECT_TRUE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "theme"}, {"dark", "light"}})));

  shell->showCmWindow();
  EXPECT_EQ(frame->windowOpacity(), 1);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->size(), UiShell::kCmSize);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(frame->geometry().topRight(), area.topRight());
}

TEST_F(UiShellTest, ConnectionManagerShownAtStartUnlessHidden) {
  fake::scriptRepliesFor("wire_cm_get_config", {"hide_cm"}, {fake::ok({std::string("")})});
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--cm"}));
  EXPECT_TRUE(shell->frame(0)->isVisible());
  EXPECT_EQ(shell->frame(0)->windowOpacity(), 1);
  shell->hideCmWindow();
  EXPECT_EQ(shell->frame(0)->windowOpacity(), 0);
  EXPECT_FALSE(shell->frame(0)->isVisible());
}

TEST_F(UiShellTest, InstallPageAnywhereInTheArguments) {
  FakeShellHost fakes;
  UiShell* shell = &fakes.shell();
  fake::waitFor(shell->start({"--silent", "--install"}));
  EXPECT_NE(qobject_cast<InstallPage*>(shell->page(0)), nullptr);
  EXPECT_FALSE(shell->window(0)->launch().desktopType.has_value());
  EXPECT_EQ(shell->frame(0)->size(), UiShell::kInstallSize);
  // Like the main window it starts the link server, and it hears theme changes.
  EXPECT_EQ(fake::callsOf("wire_main_start_ipc_url_server").size(), 1u);
  EXPECT_TRUE(fake::waitFor(shell->ffi(0)->tryHandle({{"name", "language"}})));
}

}  // namespace
}  // namespace vantor::ui
