// test-label: config
// The argument pre-processing, the link of a connect-like launch and the log role name.
#include "src/core_main/core_main.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantor::core_main {
namespace {

using Args = std::vector<std::string>;

TEST(PreprocessArgs, RemovesWhatIsHandledBeforeDispatch) {
  struct Case {
    std::string name;
    Args in;
    bool disable_installation;
    Args out;
    bool no_server, connect_like;
  };
  const std::vector<Case> cases = {
      {"no-server anywhere", {"--server", "--no-server"}, false, {"--server"}, true, false},
      {"dropped flags", {"--elevate", "--cm", "--run-as-system", "--quick_support"}, false, {"--cm"}, false, false},
      {"slot and its value, first only", {"--qv-slot", "2", "--server", "--qv-slot", "3"}, false,
       {"--server", "--qv-slot", "3"}, false, false},
      {"slot as the last argument", {"--server", "--qv-slot"}, false, {"--server"}, false, false},
      {"noinstall empties the list", {"--server", "--noinstall"}, false, {}, false, false},
      {"install kept", {"--install", "--x"}, false, {"--install", "--x"}, false, false},
      {"install dropped when disabled", {"--install", "--x", "--install"}, true, {"--x"}, false, false},
      {"connect-like stays", {"--connect", "1", "--relay"}, false, {"--connect", "1", "--relay"}, false, true},
      {"password alone is a command", {"--password", "p"}, false, {"--password", "p"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = preprocess_args(c.in, c.disable_installation);
    EXPECT_EQ(w.args, c.out);
    EXPECT_EQ(w.no_server, c.no_server);
    EXPECT_EQ(w.connect_like, c.connect_like);
  }
}

TEST(ConnectLink, BuildsTheLinkInArgumentOrder) {
  struct Case {
    std::string name;
    Args args;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {"relay", {"--connect", "123456789", "--relay"}, "vantor://connect/123456789?relay=true"},
      {"password first", {"--password", "pw", "--connect", "123456789", "--relay"},
       "vantor://connect/123456789?password=pw&relay=true"},
      {"all parameters", {"--file-transfer", "1", "--request-approval", "--switch_uuid", "u1"},
       "vantor://file-transfer/1?request-approval=true&switch_uuid=u1"},
      {"app suffix removed", {"--view-camera", "123456789.vantor"}, "vantor://view-camera/123456789"},
      {"suffix only at the end counts", {"--connect", "a.vantorb"}, "vantor://connect/a.vantorb"},
      {"connect last sends nothing", {"--relay", "--connect"}, std::nullopt},
      {"password taken as the peer", {"--connect", "--password", "x"}, "vantor://connect/--password"},
      {"later action replaces", {"--rdp", "1", "--terminal", "2"}, "vantor://terminal/2"},
      {"password without value", {"--connect", "1", "--password"}, "vantor://connect/1"},
      // Values cannot add parameters or path parts to the link.
      {"values encoded", {"--connect", "1/x?y", "--password", "a&relay=true#"},
       "vantor://connect/1%2Fx%3Fy?password=a%26relay%3Dtrue%23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connect_link(c.args, "vantor://", "vantor"), c.link);
  }
}

TEST(RoleName, ComesFromTheFirstArgument) {
  const std::string shmem = "--portable-service-shmem-name=abcdefghij";
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, ""},
      {{"--server"}, "server"},
      {{"--cm", "--server"}, "cm"},
      {{"--"}, ""},
      {{"-x"}, ""},
      {{"--a--b"}, "ab"},
      {{"vantor://connect/1"}, ""},
      {{"--server", shmem}, "portable-service"},
      {{"--server", "--portable-service-shmem"}, "server"},
  };
  for (const auto& [args, role] : cases) EXPECT_EQ(role_name(args), role) << testing::PrintToString(args);
}

TEST(RoleName, InstanceSlotIsAppended) {
  EXPECT_EQ(role_name({"--server"}, "2"), "server-2");
  EXPECT_EQ(role_name({}, "2"), "-2");
  EXPECT_EQ(role_name({"--cm"}, std::nullopt), "cm");
}

TEST(CoreMain, OnlyALaunchWithoutCommandStartsTheConnectionThread) {
  std::vector<bool> started;  // the `no_server` of each start
  auto& starter = connection_starter();
  const auto real = starter;
  starter = [&](bool no_server) { started.push_back(no_server); };
  struct Case {
    std::string name;
    Args args;
    std::vector<bool> started;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, {false}},
      {"no-server", {"--no-server"}, {true}},
      {"bare prefix", {"vantor:///", "--no-server"}, {true}},
      // The tray's "Open" with no UI running starts the program with the empty link.
      {"empty link", {""}, {false}},
      {"noinstall", {"--server", "--noinstall"}, {false}},
      {"full link", {"vantor://connect/1"}, {}},
      {"unknown argument", {"--install"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    started.clear();
    EXPECT_EQ(core_main(c.args).kind, LaunchResult::StartUi);
    EXPECT_EQ(started, c.started);
  }
  starter = real;
}

TEST(BareLinkPrefix, AllowsOnlySlashesAfterThePrefix) {
  EXPECT_TRUE(is_bare_link_prefix("vantor://", "vantor://"));
  EXPECT_TRUE(is_bare_link_prefix("vantor:///", "vantor://"));
  EXPECT_FALSE(is_bare_link_prefix("vantor://connect/1", "vantor://"));
  EXPECT_FALSE(is_bare_link_prefix("vantor:/", "vantor://"));
}

TEST(BuildDate, IsYearMonthDayHoursMinutes) {
  EXPECT_TRUE(std::regex_match(build_date(), std::regex(R"(\d{4}-(0[1-9]|1[0-2])-\d\d \d\d:\d\d)"))) << build_date();
}

}  // namespace
}  // namespace vantor::core_main
