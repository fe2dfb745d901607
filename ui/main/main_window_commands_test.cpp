// test-label: ui
// What the main window answers the other windows, as they call it: every call logged once with
// its secrets redacted (pointer bumps not at all), a "connect" with mistyped arguments failing
// back to the caller, and the log texts of a tab move that cannot be parsed.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/connection_request.h"
#include "ui/common/main_window_calls.h"
#include "ui/main/ui_shell.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(CallArgumentsTest, SecretsAreRedactedAndTextsShownAsTheyAre) {
  struct Case {
    QVariant arguments;
    QString shown;
  };
  for (const Case& c : {
           Case{QVariant(), "null"},
           Case{QString("7,123456789,abc,RemoteDesktop"), "7,123456789,abc,RemoteDesktop"},
           Case{QVariantMap{{"id", "42"}, {"password", "hunter2"}, {"connToken", "tok"}},
                R"({"connToken":"<redacted>","id":"42","password":"<redacted>"})"},
           Case{QVariantMap{{"id", "42"}, {"password", QVariant()}}, R"({"id":"42","password":null})"},
           Case{QVariantMap{{"dx", 1}, {"dy", -2}}, R"({"dx":1,"dy":-2})"},
       }) {
    EXPECT_EQ(describeCallArguments(c.arguments), c.shown) << c.shown.toStdString();
  }
}

class MainWindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, fake::syncText("light"));
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-open-new-connections-in-tabs"}, fake::syncText("N"));
    fake::waitFor(shell().start({}));
    ASSERT_EQ(shell().host().createWindow(R"({"type":1,"id":"42"})"), 1);
  }
  void TearDown() override { fake::settle(); }
  UiShell& shell() { return fakes.shell(); }
  CallResult call(const QString& method, const QVariant& arguments) {
    CallResult answer = fake::waitFor(shell().host().context(1)->channel().invokeMethod(0, method, arguments));
    fake::settle();
    QCoreApplication::processEvents();
    return answer;
  }

  testkit::FakeShellHost fakes;
};

TEST_F(MainWindowCommandsTest, AConnectWithWrongTypesFailsBackAndOpensNothing) {
  ConnectionRequest good;
  good.id = "42";
  QVariantMap wrongId = good.toConnectCall();
  wrongId["id"] = 42;
  QVariantMap wrongFlag = good.toConnectCall();
  wrongFlag["isRDP"] = "false";
  QVariantMap missingFlag = good.toConnectCall();
  missingFlag.remove("isTerminal");
  struct Case {
    const char* name;
    QVariant arguments;
    const char* error;
  };
  for (const Case& c : {Case{"id a number", wrongId, "connect: \"id\" is not a text"},
                        Case{"flag a text", wrongFlag, "connect: \"isRDP\" is not a boolean"},
                        Case{"flag missing", missingFlag, "connect: \"isTerminal\" is not a boolean"},
                        Case{"no map", QString("42"), "connect: the arguments are not a map"}}) {
    SCOPED_TRACE(c.name);
    const CallResult answer = call("connect", c.arguments);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(shell().host().context(2), nullptr) << "nothing opens";
  }
}

TEST_F(MainWindowCommandsTest, EveryCallButBumpMouseIsLoggedWithItsSecretsRedacted) {
  testkit::QtLogLines log;
  ConnectionRequest request;
  request.id = "";  // opens nothing, but is a well-typed call
  request.password = "hunter2";
  request.connToken = "secret-token";
  EXPECT_TRUE(call("connect", request.toConnectCall()).ok());
  EXPECT_TRUE(call("bump_mouse", QVariantMap{{"dx", 3}, {"dy", 4}}).ok());
  EXPECT_TRUE(call("rebuild", QVariant()).ok());
  const std::vector<QString> lines = log.startingWith("[Main] call ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].startsWith("[Main] call connect with args {")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith("} from window 1")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(R"("password":"<redacted>")"));
  EXPECT_TRUE(lines[0].contains(R"("connToken":"<redacted>")"));
  EXPECT_EQ(lines[1], "[Main] call rebuild with args null from window 1");
  for (const QString& line : log.lines) {
    EXPECT_FALSE(line.contains("hunter2") || line.contains("secret-token")) << line.toStdString();
    EXPECT_FALSE(line.contains("bump_mouse")) << line.toStdString();
  }
}

TEST_F(MainWindowCommandsTest, AMoveThatCannotBeParsedOnlyLogsWhy) {
  struct Case {
    const char* text;
    const char* logged;  // none: the tab moves
  };
  for (const Case& c : {Case{"x,123456789,abc,RemoteDesktop", "Failed to parse window id 'x,123456789,abc,RemoteDesktop': "},
                        Case{"1,123456789,abc,Desk", "Failed to parse window type '1,123456789,abc,Desk': "},
                        Case{"1,123456789,abc", "Failed to parse window type '1,123456789,abc': "},
                        Case{"1,123456789,abc,RemoteDesktop", nullptr}}) {
    SCOPED_TRACE(c.text);
    testkit::QtLogLines log;
    EXPECT_TRUE(call("move_tab_to_new_window", QString(c.text)).ok());
    const std::vector<QString> failures = log.startingWith("Failed to parse window ");
    if (c.logged) {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_TRUE(failures[0].startsWith(c.logged)) << failures[0].toStdString();
      EXPECT_EQ(shell().host().context(2), nullptr);
    } else {
      EXPECT_TRUE(failures.empty());
      EXPECT_NE(shell().host().context(2), nullptr) << "the tab went to a new window";
    }
  }
}

}  // namespace
}  // namespace vantor::ui
