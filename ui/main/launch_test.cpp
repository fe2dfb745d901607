// test-label: ui
// The launch table: sub-windows by "type", the connection manager only first, the install page
// anywhere, the main window otherwise, and the arguments that start nothing.
#include "ui/main/launch.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(Launch, Table) {
  struct Case {
    QStringList arguments;
    LaunchKind kind;
    WindowType windowType;
    std::optional<DesktopType> desktop;
    std::optional<AppType> app;
  };
  const Case cases[] = {
      {{"multi_window", "2", R"({"type":1,"id":"123"})"}, LaunchKind::kSubWindow, WindowType::kRemoteDesktop,
       DesktopType::kRemote, AppType::kRemote},
      {{"multi_window", "3", R"({"type":2})"}, LaunchKind::kSubWindow, WindowType::kFileTransfer,
       DesktopType::kFileTransfer, AppType::kFileTransfer},
      {{"multi_window", "4", R"({"type":3})"}, LaunchKind::kSubWindow, WindowType::kViewCamera, DesktopType::kViewCamera,
       AppType::kViewCamera},
      {{"multi_window", "5", R"({"type":4})"}, LaunchKind::kSubWindow, WindowType::kPortForward,
       DesktopType::kPortForward, AppType::kPortForward},
      {{"multi_window", "6", R"({"type":5})"}, LaunchKind::kSubWindow, WindowType::kTerminal, DesktopType::kTerminal,
       AppType::kTerminal},
      // An absent type counts as -1; 0 and others start nothing.
      {{"multi_window", "5", ""}, LaunchKind::kNothing, WindowType::kUnknown, std::nullopt, std::nullopt},
      {{"multi_window", "5", R"({"type":0})"}, LaunchKind::kNothing, WindowType::kMain, std::nullopt, std::nullopt},
      {{"multi_window", "5", R"({"type":9})"}, LaunchKind::kNothing, WindowType::kUnknown, std::nullopt, std::nullopt},
      {{"--cm"}, LaunchKind::kConnectionManager, WindowType::kUnknown, DesktopType::kCm, AppType::kCm},
      {{"--server", "--cm"}, LaunchKind::kMainWindow, WindowType::kUnknown, DesktopType::kMain, AppType::kMain},
      {{"--x", "--install"}, LaunchKind::kInstallPage, WindowType::kUnknown, std::nullopt, AppType::kMain},
      {{"--cm", "--install"}, LaunchKind::kConnectionManager, WindowType::kUnknown, DesktopType::kCm, AppType::kCm},
      {{}, LaunchKind::kMainWindow, WindowType::kUnknown, DesktopType::kMain, AppType::kMain},
      {{""}, LaunchKind::kMainWindow, WindowType::kUnknown, DesktopType::kMain, AppType::kMain},
  };
  for (const Case& c : cases) {
    bridge::BridgeResult<LaunchPlan> plan = planLaunch(c.arguments);
    ASSERT_TRUE(plan) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(plan.value().kind, c.kind) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(plan.value().state.windowType, c.windowType) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(plan.value().state.desktopType, c.desktop) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(plan.value().appType, c.app) << c.arguments.join(" ").toStdString();
    EXPECT_EQ(plan.value().state.bootArgs, c.arguments);
  }
}

TEST(Launch, SubWindowArgumentGetsItsId) {
  LaunchPlan plan = planLaunch({"multi_window", "2", R"({"type":1,"id":"123","windowId":7})"}).value();
  EXPECT_EQ(plan.state.windowId, 2);
  EXPECT_EQ(plan.argument.value("windowId").toLongLong(), 2);
  EXPECT_EQ(plan.argument.value("id").toString(), "123");
  EXPECT_EQ(plan.argument.value("type").toInt(), 1);

  LaunchPlan empty = planLaunch({"multi_window", "5", ""}).value();
  EXPECT_EQ(empty.argument, (QVariantMap{{"windowId", 5}}));
  EXPECT_FALSE(planLaunch({"cm"}).value().state.windowId.has_value());
}

TEST(Launch, BadIdsAndArgumentsStartNothing) {
  for (const QStringList& arguments : {QStringList{"multi_window", "two", "{}"}, QStringList{"multi_window"},
                                       QStringList{"multi_window", "2", "[1]"}, QStringList{"multi_window", "2", "{"}}) {
    EXPECT_FALSE(planLaunch(arguments)) << arguments.join(" ").toStdString();
  }
}

TEST(Launch, LoggedArgumentsHideSecrets) {
  const QString logged = launchArgsForLog({"multi_window", "2", R"({"type":1,"password":"hunter2","connToken":"t"})"});
  EXPECT_FALSE(logged.contains("hunter2"));
  EXPECT_FALSE(logged.contains("\"t\""));
  EXPECT_TRUE(logged.contains("multi_window"));

  // The main window's arguments: a password option, or a link's password parameter in any case.
  struct Case {
    QStringList arguments;
    QString logged;
  };
  const Case cases[] = {
      {{"--connect", "123", "--password", "hunter2"}, "[--connect, 123, --password, <redacted>]"},
      {{"--password"}, "[--password]"},
      {{"vantor://123?password=hunter2&relay=1"}, "[vantor://123?password=<redacted>&relay=1]"},
      {{"vantor://connection/new/123?key=k&PassWord=hunter2#top"},
       "[vantor://connection/new/123?key=k&PassWord=<redacted>#top]"},
      {{"vantor://123?pass%77ord=hunter2"}, "[vantor://123?pass%77ord=<redacted>]"},
      {{"vantor://123?passwords=x"}, "[vantor://123?passwords=x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(launchArgsForLog(c.arguments).toStdString(), c.logged.toStdString());
}

}  // namespace
}  // namespace vantor::ui
