// test-label: platform
// Installing and removing the service units through stand-ins for pkexec and systemctl that
// record what they were asked, under a temporary root; the desktop's tools that register the link
// handler entry are recording stand-ins found first in PATH.

#include "src/platform/linux/installation.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/common/process.h"
#include "src/platform/linux/service_units.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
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
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";

  // `pkexec_body`: what the stand-in does after noting its call ("exec \"$@\"": run as asked).
  explicit InstallRig(const std::string& pkexec_body = "exec \"$@\"") {
    fs::create_directories(root);
    tool("pkexec", "echo pkexec >> '" + calls.string() + "'\n" + pkexec_body + "\n");
    tool("systemctl", "echo \"systemctl $*\" >> '" + calls.string() + "'\n");
    for (const char* name : {"update-desktop-database", "xdg-mime", "runuser"})
      tool(name, "echo \"" + std::string(name) + " $*\" >> '" + calls.string() + "'\n");
    ::setenv("PATH", (dir.path().string() + ":" + path).c_str(), 1);
    auto& env = install_environment();
    env.root = root;
    env.pkexec = (dir.path() / "pkexec").string();
    env.systemctl = (dir.path() / "systemctl").string();
    env.quit_application = [this] { ++quits; };
    env.console_user = [] { return std::pair<std::string, std::optional<uid_t>>{"tester", 4242}; };
  }
  ~InstallRig() {
    install_environment() = InstallEnvironment{};
    ::setenv("PATH", path.c_str(), 1);
  }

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

std::string desktop_database_call(const InstallRig& rig) {
  return "update-desktop-database -q " + rig.unit_files[3].path.parent_path().string() + "\n";
}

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
  EXPECT_EQ(rig.called(), "pkexec\n" + desktop_database_call(rig) +
                              "runuser -u tester -- xdg-mime default org.vantor.Vantor.desktop x-scheme-handler/vantor\n"
                              "systemctl daemon-reload\nsystemctl disable --now " + kSystemUnit +
                              "\nsystemctl enable --now " + kSystemUnit + "\nsystemctl --global enable " + kUserUnit +
                              "\nsystemctl --user --machine=tester@ start " + kUserUnit + "\n");
}

TEST(Installation, OneInstallationAtATimeAndInstallingOnlyWhileItsRootScriptRuns) {
  InstallRig rig;
  // The stand-in holds the prompt open until the test lets it go, then fails like a cancel.
  const fs::path go = rig.dir.path() / "go";
  rig.tool("pkexec", "echo pkexec >> '" + rig.calls.string() + "'\nwhile [ ! -e '" + go.string() +
                        "' ]; do sleep 0.01; done\nexit 126\n");
  EXPECT_FALSE(installing_service());
  EXPECT_FALSE(is_installed_daemon(true));
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!installing_service() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(installing_service());
  // Asked again while the prompt is open: no second prompt.
  EXPECT_FALSE(is_installed_daemon(true));
  std::this_thread::sleep_for(300ms);
  write_file(go, "");
  while (rig.logs.count("installed: false") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(rig.logs.count("installed: false"), 1u);
  EXPECT_FALSE(installing_service());
  EXPECT_EQ(rig.called(), "pkexec\n");
  // Once it has ended (its thread leaves right after that line), the next request prompts again.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(is_installed_daemon(true));
  while (rig.logs.count("installed: false") < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rig.logs.count("installed: false"), 2u);
  EXPECT_EQ(rig.called(), "pkexec\npkexec\n");
}

TEST(Installation, RemovalTakesTheUnitsAwayAndEndsTheApplication) {
  InstallRig rig;
  rig.place({0, 1, 2, 3});
  ASSERT_TRUE(request_uninstall_service(false, true));
  for (const auto& unit : rig.unit_files) EXPECT_FALSE(fs::exists(unit.path)) << unit.path;
  EXPECT_EQ(rig.logs.count("Agent file " + rig.unit_files[1].path.string() + " uninstalled: true"), 1u);
  EXPECT_EQ(rig.called(), "pkexec\nsystemctl --user --machine=tester@ stop " + kUserUnit +
                              "\nsystemctl --global disable " + kUserUnit + "\nsystemctl disable --now " +
                              kSystemUnit + "\n" + desktop_database_call(rig) +
                              "systemctl daemon-reload\nsystemctl --user stop " + kUserUnit + "\n");
  EXPECT_EQ(rig.quits, 1);
}

// Run only as the child of the test below: the console user's own removal, as the tray of that
// user's server asks for it. The stand-in systemctl ends this process when it is asked to stop
// the user unit, as stopping the unit ends the server that runs the tray.
TEST(InstallationChild, RemovesAsTheConsoleUsersServer) {
  if (!std::getenv("VANTOR_INSTALL_CHILD")) GTEST_SKIP() << "started by Installation.TheConsoleUsersOwnRemoval...";
  InstallRig rig;
  install_environment().console_user = [] {
    return std::pair<std::string, std::optional<uid_t>>{"me", ::getuid()};
  };
  rig.tool("systemctl", "echo \"systemctl $*\" >> '" + rig.calls.string() + "'\n" +
                            "case \"$*\" in *\"stop " + kUserUnit + "\"*) kill -9 " + std::to_string(::getpid()) +
                            " ;; esac\n");
  rig.place({0, 1, 2, 3});
  std::printf("home %s\ncalls %s\n", rig.home.root().c_str(), rig.calls.c_str());
  std::fflush(stdout);
  request_uninstall_service(false, true);
  std::printf("not stopped\n");
}

// The console user's own removal records "stop-service" before that user's server stops: the
// root script stopping it first ended the asking server before the stop was recorded, and the
// next launch of the application served again.
TEST(Installation, TheConsoleUsersOwnRemovalRecordsTheStopBeforeItsServerEnds) {
  testkit::ChildProcess child({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=InstallationChild.RemovesAsTheConsoleUsersServer"},
                              testkit::ChildProcess::Output::Capture, {{"VANTOR_INSTALL_CHILD", "1"}});
  fs::path home, calls;
  std::string output;
  while (auto line = child.read_line(30s)) {
    if (line->starts_with("home ")) home = line->substr(5);
    else if (line->starts_with("calls ")) calls = line->substr(6);
    output += *line + "\n";
  }
  EXPECT_EQ(child.wait(), -1) << "the stop of the user unit ends the server\n" << output;
  ASSERT_FALSE(home.empty()) << output;
  const std::string stored = read_file(home / "config" / cfg::Config2::file().filename());
  const std::string called = read_file(calls);
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::remove_all(calls.parent_path(), ec);
  EXPECT_NE(stored.find("stop-service = 'Y'"), std::string::npos) << stored;
  EXPECT_EQ(called, "pkexec\nsystemctl --global disable " + kUserUnit + "\nsystemctl disable --now " + kSystemUnit +
                        "\nupdate-desktop-database -q " + (calls.parent_path() / "root/usr/share/applications").string() +
                        "\nsystemctl daemon-reload\nsystemctl --user stop " + kUserUnit + "\n");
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

// Only a regular file of the calling user goes to the root service; anything else leaves the
// service's earlier copy as it was.
TEST(Installation, TheRecordCopyTakesOnlyTheUsersRegularFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  struct Case {
    std::string name;
    std::function<void(const fs::path& record, const fs::path& elsewhere)> make;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"a regular file", [](const fs::path& record, const fs::path&) { write_file(record, "id = 'mine'\n"); }, true},
      {"a link to a file", [](const fs::path& record, const fs::path& elsewhere) {
         write_file(elsewhere, "id = 'mine'\n");
         fs::create_symlink(elsewhere, record);
       }, false},
      {"a link to nothing", [](const fs::path& record, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere, record);
       }, false},
      {"another user's file", [](const fs::path& record, const fs::path&) {
         write_file(record, "id = 'theirs'\n");
         ASSERT_EQ(::chown(record.c_str(), 4242, 4242), 0);
       }, false},
      {"a pipe", [](const fs::path& record, const fs::path&) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }, false},
      {"a folder", [](const fs::path& record, const fs::path&) { fs::create_directories(record / "inside"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig rig;
    const fs::path record = cfg::config_dir() / "Vantor.toml";
    const fs::path copy = rig.root / "etc" / cfg::kDirName / "Vantor.toml";
    fs::create_directories(record.parent_path());
    fs::create_directories(copy.parent_path());
    write_file(copy, "id = 'earlier'\n");
    fs::remove(record);
    c.make(record, rig.dir.path() / "elsewhere");
    const RootInstall job = root_install("");
    auto ran = run_as_administrator(install_environment().pkexec, job.script, job.args, true);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, 0);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
    EXPECT_EQ(read_file(copy), c.copied ? "id = 'mine'\n" : "id = 'earlier'\n");
    if (c.copied) {
      EXPECT_EQ(testkit::file_mode(copy), 0600u);
      EXPECT_EQ(ran->err, "");
    } else {
      EXPECT_NE(ran->err.find("Not copying " + record.string()), std::string::npos) << ran->err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator{}), 1)
        << "no temporary copy is left";
  }
}

TEST(Installation, AHostileConsoleUserNameRunsNoScript) {
  for (const std::string name : {"x; touch /tmp/owned", "-rf", "a b"}) {
    SCOPED_TRACE(name);
    InstallRig rig;
    install_environment().console_user = [name] { return std::pair<std::string, std::optional<uid_t>>{name, 1000}; };
    EXPECT_FALSE(is_installed_daemon(true));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (rig.logs.count("Refusing to run for the console user name " + name) == 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rig.logs.count("Refusing to run for the console user name " + name), 1u);
    rig.place({0, 1});
    ASSERT_TRUE(request_uninstall_service(false, true));
    EXPECT_EQ(rig.logs.count("Refusing to run for the console user name " + name), 2u);
    EXPECT_EQ(rig.called(), "");
    EXPECT_EQ(rig.quits, 0);
  }
}

TEST(Installation, InstalledMeansBelowTheInstallFolderComponentByComponent) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"/opt/vantor/Vantor", true},
      {"/opt/vantor/lib/helper", true},
      {"/opt/vantor/./Vantor", true},
      {"/opt/vantor-evil/Vantor", false},
      {"/opt/vantor.old/Vantor", false},
      {"/opt/vantorVantor", false},
      {"/opt/vantor", false},
      {"/opt/vantor/", false},
      {"/opt/vantor/../evil/Vantor", false},
      {"/opt/Vantor", false},
      {"opt/vantor/Vantor", false},
      {"", false},
  };
  for (const auto& [path, installed] : rows) EXPECT_EQ(is_in_install_dir(path), installed) << path;
}

TEST(Installation, AssetsByName) {
  EXPECT_TRUE(embedded_asset_by_name("install.sh"));
  EXPECT_TRUE(embedded_asset_by_name("uninstall.sh"));
  EXPECT_FALSE(embedded_asset_by_name("update.sh"));
  EXPECT_FALSE(is_installed()) << "tests run from the build folder";
}

}  // namespace
}  // namespace vantor::platform
