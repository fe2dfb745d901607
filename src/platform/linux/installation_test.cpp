// test-label: platform
// Installing and removing the service units through stand-ins for pkexec and systemctl that
// record what they were asked, under a temporary root.

#include "src/platform/linux/installation.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/common/process.h"
#include "src/platform/linux/service_units.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::write_file;

struct InstallRig {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  testkit::TempDir dir;
  fs::path root = dir.path() / "root";
  fs::path calls = dir.path() / "calls";
  std::atomic<int> quits{0};
  std::vector<UnitFile> unit_files = service_unit_files(root);

  // `pkexec_body`: what the stand-in does after noting its call ("exec \"$@\"": run as asked).
  explicit InstallRig(const std::string& pkexec_body = "exec \"$@\"") {
    fs::create_directories(root);
    tool("pkexec", "echo pkexec >> '" + calls.string() + "'\n" + pkexec_body + "\n");
    tool("systemctl", "echo \"systemctl $*\" >> '" + calls.string() + "'\n");
    auto& env = install_environment();
    env.root = root;
    env.pkexec = (dir.path() / "pkexec").string();
    env.systemctl = (dir.path() / "systemctl").string();
    env.quit_application = [this] { ++quits; };
  }
  ~InstallRig() { install_environment() = InstallEnvironment{}; }

  void tool(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  std::string called() { return fs::exists(calls) ? read_file(calls) : ""; }
  void place(std::initializer_list<size_t> which) {
    for (size_t i : which) {
      fs::create_directories(unit_files[i].path.parent_path());
      write_file(unit_files[i].path, unit_files[i].text);
    }
  }
};

const std::string kSystemUnit = common::get_app_identifier() + "_service.service";
const std::string kUserUnit = common::get_app_identifier() + "_server.service";

TEST(Installation, InstalledOnlyWithBothUnits) {
  for (auto which : std::vector<std::vector<size_t>>{{}, {0}, {1}, {0, 1}}) {
    InstallRig rig;
    for (size_t i : which) rig.place({i});
    const bool both = which.size() == 2;
    EXPECT_EQ(is_installed_daemon(false), both);
    if (!both) {
      EXPECT_FALSE(request_uninstall_service(false, true));
      EXPECT_EQ(rig.called(), "") << "nothing runs without both units";
    }
  }
}

TEST(Installation, ThePromptInstallsTheUnitsAndTheRecordsInTheBackground) {
  InstallRig rig;
  cfg::Config::set_id("123456789");
  cfg::Config2::set([] {
    cfg::Config2 c;
    c.options["from-user"] = "Y";
    return c;
  }());
  EXPECT_FALSE(is_installed_daemon(true));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (rig.logs.count("launch server") == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.logs.count("Agent file " + rig.unit_files[1].path.string() + " installed: true"), 1u);
  EXPECT_TRUE(is_installed_daemon(false));
  for (const auto& unit : rig.unit_files) {
    SCOPED_TRACE(unit.path);
    EXPECT_EQ(read_file(unit.path), unit.text);
    EXPECT_EQ(testkit::file_mode(unit.path), 0644u);
  }
  const fs::path records = rig.root / "etc" / cfg::kDirName;
  EXPECT_EQ(testkit::file_mode(records), 0700u);
  for (const auto& file : {cfg::Config::file(), cfg::Config2::file()}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(read_file(records / file.filename()), read_file(file));
    EXPECT_EQ(testkit::file_mode(records / file.filename()), 0600u);
  }
  // The user unit is started once the `launch server` line is out; wait for its call too.
  while (rig.called().find("--user") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rig.called(), "pkexec\nsystemctl daemon-reload\nsystemctl disable --now " + kSystemUnit +
                              "\nsystemctl enable --now " + kSystemUnit + "\nsystemctl --user enable --now " +
                              kUserUnit + "\n");
}

TEST(Installation, InstallingOnlyWhileTheRootScriptRuns) {
  InstallRig rig;
  // The stand-in holds the prompt open until the test lets it go, then fails like a cancel.
  const fs::path go = rig.dir.path() / "go";
  rig.tool("pkexec", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\nexit 126\n");
  EXPECT_FALSE(installing_service());
  EXPECT_FALSE(is_installed_daemon(true));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!installing_service() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(installing_service());
  write_file(go, "");
  while (rig.logs.count("installed: false") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.logs.count("installed: false"), 1u);
  EXPECT_FALSE(installing_service());
}

TEST(Installation, RemovalTakesTheUnitsAwayAndEndsTheApplication) {
  InstallRig rig;
  rig.place({0, 1, 2});
  ASSERT_TRUE(request_uninstall_service(false, true));
  for (const auto& unit : rig.unit_files) EXPECT_FALSE(fs::exists(unit.path)) << unit.path;
  EXPECT_EQ(rig.logs.count("Agent file " + rig.unit_files[1].path.string() + " uninstalled: true"), 1u);
  EXPECT_EQ(rig.called(), "pkexec\nsystemctl disable --now " + kSystemUnit + "\nsystemctl daemon-reload\n" +
                              "systemctl --user stop " + kUserUnit + "\n");
  EXPECT_EQ(rig.quits, 1);
}

TEST(Installation, ACancelledPromptOrNoPkexecChangesNothing) {
  {
    InstallRig rig("exit 126");
    rig.place({0, 1});
    ASSERT_TRUE(request_uninstall_service(false, true));
    EXPECT_EQ(rig.logs.count("uninstalled: false"), 1u);
    EXPECT_TRUE(is_installed_daemon(false));
    EXPECT_EQ(rig.called(), "pkexec\n") << "the user unit keeps running";
    EXPECT_EQ(rig.quits, 0);
  }
  {
    InstallRig rig;
    rig.place({0, 1});
    install_environment().pkexec = (rig.dir.path() / "no-such-program").string();
    ASSERT_TRUE(request_uninstall_service(false, true));
    EXPECT_EQ(rig.logs.count("run pkexec failed: "), 1u);
    EXPECT_EQ(rig.quits, 0);
  }
}

TEST(Installation, AssetsByName) {
  EXPECT_TRUE(embedded_asset_by_name("install.sh"));
  EXPECT_TRUE(embedded_asset_by_name("uninstall.sh"));
  EXPECT_FALSE(embedded_asset_by_name("update.sh"));
  EXPECT_FALSE(is_installed()) << "tests run from the build folder";
}

}  // namespace
}  // namespace vantor::platform
