// test-label: platform
// Self-update of the install tree. The user-side checks run against a recording pkexec; the root
// script runs for real as root, in a private mount and pid namespace that each such test makes
// for itself (tmpfs over /opt, /etc/systemd, /etc/vantor, /etc/xdg, /usr/share/applications, /run and
// /tmp), with a recording systemctl
// that starts the staged tree's `service` and `Vantor --server` the way the units would.

#include "src/platform/linux/update.h"

#include "libs/zqh_common/src/config/paths.h"
#include "src/common/process.h"
#include "src/platform/linux/installation.h"
#include "src/platform/linux/service_units.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::write_file;

constexpr char kInnerRun[] = "VANTOR_UPDATE_TEST_INNER";
constexpr uid_t kConsoleUid = 4242;

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void make_executable(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Stand-ins for pkexec and systemctl that note every call, and the update environment pointed
// at them. The console user is a fixed, plain name unless a test gives another.
struct UpdateRig {
  testkit::TempDir dir;
  fs::path calls = dir.path() / "calls";

  explicit UpdateRig(const std::string& pkexec_body = "exec \"$@\"") {
    make_executable(dir.path() / "pkexec", "echo pkexec >> '" + calls.string() + "'\n" + pkexec_body + "\n");
    const std::string starts = "case \"$*\" in\n"
                               "  'restart " + system_unit() + "') /bin/sh /opt/vantor/service & ;;\n"
                               "  *'restart " + user_unit() + "') /bin/sh /opt/vantor/Vantor --server & ;;\n"
                               "esac\n";
    make_executable(dir.path() / "systemctl", "echo \"systemctl $*\" >> '" + calls.string() + "'\n" + starts);
    auto& install = install_environment();
    install.pkexec = (dir.path() / "pkexec").string();
    install.systemctl = (dir.path() / "systemctl").string();
    auto& update = update_environment();
    update.readiness_attempts = 3;
    update.relaunch = false;
    update.units_step = [] { return UnitsStep::restart; };
    install.console_user = [] { return std::pair<std::string, std::optional<uid_t>>{"tester", kConsoleUid}; };
  }
  ~UpdateRig() {
    install_environment() = InstallEnvironment{};
    update_environment() = UpdateEnvironment{};
  }
  static std::string system_unit() { return common::get_app_identifier() + "_service.service"; }
  static std::string user_unit() { return common::get_app_identifier() + "_server.service"; }
  std::string called() const { return fs::exists(calls) ? read_file(calls) : ""; }
};

// A listener on `socket` that stays until the namespace ends: what an answering service does.
std::string listen_on(const std::string& socket) {
  return "exec /usr/bin/python3 -c 'import os, socket, sys, time\n"
         "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
         "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(3600)' '" +
         socket + "'\n";
}

// An install tree: its app id, a marker naming the version, and the two programs the units run.
void write_tree(const fs::path& tree, const std::string& version, bool answers,
                const std::string& app_id = common::get_app_identifier()) {
  fs::create_directories(tree);
  write_file(tree / kAppIdFile, app_id + "\n");
  write_file(tree / "version", version);
  make_executable(tree / "service", answers ? listen_on(cfg::ipc_path_of_uid(0, "_service")) : "exit 0\n");
  make_executable(tree / "Vantor", answers ? listen_on(cfg::ipc_path_of_uid(kConsoleUid, "")) : "exit 0\n");
}

struct Package {
  fs::path file;
  std::string sha256;
  uint64_t size = 0;
};

// `tree_at` inside the archive: "." for the top, or a folder one level down.
Package pack(const fs::path& work, const std::string& version, bool answers, const std::string& tree_at = ".",
             const std::string& app_id = common::get_app_identifier()) {
  const fs::path content = work / ("content-" + version);
  write_tree(content / tree_at, version, answers, app_id);
  const fs::path file = work / ("Vantor-" + version + ".tar.zst");
  const std::string command = "tar --zstd -cf '" + file.string() + "' -C '" + content.string() + "' .";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = read_file(file);
  return {file, sha256_hex(bytes), bytes.size()};
}

// Runs the calling test again inside its own mount and pid namespace and reports its result;
// true in that inner run, which then has private system folders to install into.
bool in_private_system() {
  if (std::getenv(kInnerRun)) {
    std::error_code ec;
    fs::create_directories("/etc/vantor", ec);  // the mount point: the root service's records stay untouched
    for (const char* dir : {"/opt", "/etc/systemd", "/etc/vantor", "/etc/xdg", "/usr/share/applications", "/run", "/tmp"}) {
      if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
        ADD_FAILURE() << "cannot mount a tmpfs over " << dir;
        return false;
      }
    }
    ::chmod("/tmp", 01777);
    fs::create_directories("/run/user/" + std::to_string(kConsoleUid));
    return true;
  }
  if (geteuid() != 0) {
    ADD_FAILURE() << "the root script needs root";
    return false;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  testkit::ChildProcess inner({"/usr/bin/unshare", "--mount", "--pid", "--fork", "--mount-proc",
                               fs::read_symlink("/proc/self/exe").string(), filter},
                              testkit::ChildProcess::Output::Capture, {{kInnerRun, "1"}});
  std::string output;
  while (auto line = inner.read_line(120s)) output += *line + "\n";
  EXPECT_EQ(inner.wait(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

const std::string kOldUnit = "[Unit]\nDescription=the old unit\n";

// The installed version 1 with its old system unit and link handler entry; the user unit and the
// autostart entry are missing, as after a partial installation.
void install_version_one() {
  write_tree("/opt/vantor", "1", true);
  fs::create_directories("/etc/systemd/system");
  write_file(service_unit_files()[0].path, kOldUnit);
  write_file(service_unit_files()[3].path, kOldUnit);
}

TEST(UpdateRoot, AnsweringServicesCommitTheNewTreeAndUnits) {
  if (!in_private_system()) return;
  install_version_one();
  UpdateRig rig;
  const Package package = pack(rig.dir.path(), "2", true, "Vantor-2");
  ASSERT_TRUE(update_from_verified_package(package.file, package.sha256, package.size));
  EXPECT_EQ(read_file("/opt/vantor/version"), "2");
  EXPECT_FALSE(fs::exists("/opt/vantor.new"));
  EXPECT_FALSE(fs::exists("/opt/vantor.old"));
  for (const auto& unit : service_unit_files()) EXPECT_EQ(read_file(unit.path), unit.text) << unit.path;
  struct stat tree {};
  ASSERT_EQ(::stat("/opt/vantor/version", &tree), 0);
  EXPECT_EQ(tree.st_uid, 0u);
  EXPECT_EQ(tree.st_mode & 022, 0u);
  const std::string user = "systemctl --user --machine=tester@ ";
  const std::string expected = "pkexec\n" +
                               user + "stop " + rig.user_unit() + "\n" +
                               "systemctl stop " + rig.system_unit() + "\n" +
                               "systemctl daemon-reload\n" +
                               "systemctl restart " + rig.system_unit() + "\n" +
                               user + "restart " + rig.user_unit() + "\n";
  EXPECT_EQ(rig.called(), expected);
  bool left_over = false;
  for (const auto& entry : fs::directory_iterator("/tmp"))
    left_over |= entry.path().filename().string().starts_with(".vantorupdate-verified.");
  EXPECT_FALSE(left_over) << "the root's private copy is removed";
}

// The update ends every other program running from the installed tree, but not the privacy
// watchdog: once its server has gone it has to put the screen and the input devices back.
TEST(UpdateRoot, ProgramsOfTheTreeEndExceptThePrivacyWatchdog) {
  if (!in_private_system()) return;
  install_version_one();
  for (const char* name : {"vantor-privacy-watchdog", "helper"}) {
    fs::copy_file("/bin/sleep", fs::path("/opt/vantor") / name);
    ::chmod((fs::path("/opt/vantor") / name).c_str(), 0755);
  }
  testkit::ChildProcess watchdog({"/opt/vantor/vantor-privacy-watchdog", "300"}, testkit::ChildProcess::Output::Discard);
  testkit::ChildProcess helper({"/opt/vantor/helper", "300"}, testkit::ChildProcess::Output::Discard);
  UpdateRig rig;
  const Package package = pack(rig.dir.path(), "2", true);
  ASSERT_TRUE(update_from_verified_package(package.file, package.sha256, package.size));
  EXPECT_EQ(read_file("/opt/vantor/version"), "2");
  EXPECT_FALSE(testkit::process_running(helper.pid()));
  EXPECT_TRUE(testkit::process_running(watchdog.pid()));
}

TEST(UpdateRoot, AServiceThatNeverAnswersRollsTreeAndUnitsBack) {
  if (!in_private_system()) return;
  install_version_one();
  UpdateRig rig;
  const Package package = pack(rig.dir.path(), "2", false);
  auto result = update_from_verified_package(package.file, package.sha256, package.size);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("The updated service did not start"), std::string::npos)
      << result.error().message;
  EXPECT_EQ(read_file("/opt/vantor/version"), "1");
  EXPECT_FALSE(fs::exists("/opt/vantor.new"));
  EXPECT_FALSE(fs::exists("/opt/vantor.old"));
  const auto units = service_unit_files();
  EXPECT_EQ(read_file(units[0].path), kOldUnit);
  EXPECT_FALSE(fs::exists(units[1].path)) << "a unit that was not there before is removed again";
  EXPECT_FALSE(fs::exists(units[2].path));
  EXPECT_EQ(read_file(units[3].path), kOldUnit) << "the link handler entry is the old one again";
  // The old version's units run again.
  const std::string called = rig.called();
  EXPECT_TRUE(called.ends_with("systemctl daemon-reload\nsystemctl restart " + rig.system_unit() +
                               "\nsystemctl --user --machine=tester@ restart " + rig.user_unit() + "\n"))
      << called;
}

TEST(UpdateRoot, PackagesRootRefusesChangeNothing) {
  if (!in_private_system()) return;
  struct Case {
    std::string name;
    std::string during_prompt;  // what the user does to the package while the prompt shows
    std::string tree_at = ".";
    std::string app_id = common::get_app_identifier();
    std::string error;
  };
  // "$PKG" is the package file in the stand-in's commands.
  const std::vector<Case> cases = {
      {"one byte changed after the user-side check", "printf X | dd of=\"$PKG\" bs=1 seek=100 conv=notrunc", ".",
       common::get_app_identifier(), "Update package SHA256 mismatch"},
      {"grown after the user-side check", "head -c 4096 /dev/zero >> \"$PKG\"", ".", common::get_app_identifier(),
       "Update package size mismatch"},
      {"another application", "", ".", "org.other.App", "Update app id mismatch"},
      {"tree two levels down", "", "a/b", common::get_app_identifier(),
       "The update package does not contain an application tree"},
  };
  install_version_one();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir work;
    const Package package = pack(work.path(), "2", true, c.tree_at, c.app_id);
    UpdateRig rig("PKG='" + package.file.string() + "'\n" + c.during_prompt + " 2>/dev/null\nexec \"$@\"");
    auto result = update_from_verified_package(package.file, package.sha256, package.size);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    EXPECT_EQ(read_file("/opt/vantor/version"), "1");
    EXPECT_EQ(read_file(service_unit_files()[0].path), kOldUnit);
    EXPECT_EQ(rig.called(), "pkexec\n") << "no unit is touched";
  }
}

TEST(UpdateRoot, TheRunningTreeInstallsWithoutUnitsWhenTheServiceIsStopped) {
  if (!in_private_system()) return;
  install_version_one();
  UpdateRig rig;
  update_environment().units_step = [] { return UnitsStep::keep; };
  write_tree(rig.dir.path() / "tree", "2", false);
  ASSERT_TRUE(install_update(UpdateSource{rig.dir.path() / "tree", std::nullopt, 0}));
  EXPECT_EQ(read_file("/opt/vantor/version"), "2");
  EXPECT_EQ(read_file(service_unit_files()[0].path), kOldUnit) << "units stay as they are";
  EXPECT_EQ(rig.called(), "pkexec\n");
}

// Nothing installed yet: the tree goes in and the units are installed as an installation does.
// A service that never answers leaves no tree, unit or enabled unit behind; the next try succeeds.
TEST(UpdateRoot, AFirstInstallInstallsTheUnitsOrLeavesNothing) {
  if (!in_private_system()) return;
  testkit::TempConfigHome home;
  write_file(cfg::config_dir() / "Vantor.toml", "id = '123456789'\n");
  // A record that is a link is not followed into the root service's folder.
  write_file(home.root() / "elsewhere.toml", "[options]\n");
  fs::remove(cfg::config_dir() / "Vantor2.toml");
  fs::create_symlink(home.root() / "elsewhere.toml", cfg::config_dir() / "Vantor2.toml");
  const auto step_of_system = update_environment().units_step;
  UpdateRig rig;
  update_environment().units_step = step_of_system;  // decided from what is on the system
  const std::string user = "systemctl --user --machine=tester@ ";
  const std::string installs = "pkexec\n"
                               "systemctl daemon-reload\n"
                               "systemctl disable --now " + rig.system_unit() + "\n" +
                               "systemctl enable --now " + rig.system_unit() + "\n" +
                               "systemctl --global enable " + rig.user_unit() + "\n" +
                               "systemctl daemon-reload\n" +
                               "systemctl restart " + rig.system_unit() + "\n" +
                               user + "restart " + rig.user_unit() + "\n";
  const auto units = service_unit_files();

  write_tree(rig.dir.path() / "silent", "1", false);
  auto failed = install_update(UpdateSource{rig.dir.path() / "silent", std::nullopt, 0});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("The updated service did not start"), std::string::npos)
      << failed.error().message;
  EXPECT_FALSE(fs::exists("/opt/vantor"));
  EXPECT_FALSE(fs::exists("/opt/vantor.new"));
  for (const auto& unit : units) EXPECT_FALSE(fs::exists(unit.path)) << unit.path;
  EXPECT_EQ(rig.called(), installs + user + "stop " + rig.user_unit() + "\n" + "systemctl stop " +
                              rig.system_unit() + "\n" + "systemctl disable " + rig.system_unit() + "\n" +
                              "systemctl --global disable " + rig.user_unit() + "\n" + "systemctl daemon-reload\n");

  fs::remove(rig.calls);
  write_tree(rig.dir.path() / "answering", "1", true);
  ASSERT_TRUE(install_update(UpdateSource{rig.dir.path() / "answering", std::nullopt, 0}));
  EXPECT_EQ(read_file("/opt/vantor/version"), "1");
  for (const auto& unit : units) EXPECT_EQ(read_file(unit.path), unit.text) << unit.path;
  EXPECT_EQ(read_file("/etc/vantor/Vantor.toml"), "id = '123456789'\n") << "the user's records go to the service";
  EXPECT_EQ(testkit::file_mode("/etc/vantor/Vantor.toml"), 0600u);
  EXPECT_FALSE(fs::exists("/etc/vantor/Vantor2.toml"));
  EXPECT_EQ(rig.called(), installs) << "the user unit is enabled for every user, nothing after the commit";
  EXPECT_EQ(update_environment().units_step(), UnitsStep::restart) << "the next update restarts them";
}

// --- the user side: nothing reaches the prompt ---

TEST(UpdatePackageCheck, RefusedPackagesStopBeforeAnyRootStep) {
  testkit::TempDir work;
  const Package good = pack(work.path(), "2", true);
  const fs::path link = work.path() / "link.tar.zst";
  fs::create_symlink(good.file, link);
  std::string upper = good.sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    fs::path file;
    std::string sha256;
    uint64_t size;
    std::string error;  // empty: accepted, so the script is run
  };
  const std::vector<Case> cases = {
      {"symbolic link", link, good.sha256, good.size, "Update package path is not a regular file: " + link.string()},
      {"folder", work.path(), good.sha256, good.size, "Update package path is not a regular file: "},
      {"larger than signed", good.file, good.sha256, good.size - 1, "Package size mismatch for "},
      {"unsigned: no digest", good.file, "", good.size, "Expected package SHA256 is malformed for "},
      {"63 digits", good.file, good.sha256.substr(1), good.size, "Expected package SHA256 is malformed for "},
      {"not hex", good.file, "g" + good.sha256.substr(1), good.size, "Expected package SHA256 is malformed for "},
      {"another digest", good.file, sha256_hex("other"), good.size, "SHA256 mismatch for " + good.file.string()},
      {"upper case with white space", good.file, "  " + upper + "\n", good.size, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stand-in refuses, as a cancelled prompt would: only whether it was reached matters.
    UpdateRig rig("exit 126");
    auto result = update_from_verified_package(c.file, c.sha256, c.size);
    ASSERT_FALSE(result);
    if (c.error.empty()) {
      EXPECT_EQ(result.error().message, "pkexec execution failed with status: 126, stderr: ");
      EXPECT_EQ(rig.called(), "pkexec\n");
    } else {
      EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
      EXPECT_EQ(rig.called(), "");
    }
  }
}

// pkexec starts the script in root's home folder, not in ours: a package named relative to our
// folder (as a user types it after "--update") must reach the script under a name that still
// finds it there.
TEST(UpdatePackageCheck, ARelativePackagePathReachesRootAsTheSameFile) {
  testkit::TempDir work;
  const Package good = pack(work.path(), "2", true);
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  // $6 is the script's second parameter, the package; 126 is a cancelled prompt.
  UpdateRig rig("cd / && [ \"$6\" -ef '" + good.file.string() + "' ] || exit 3\nexit 126");
  auto result = update_from_verified_package(good.file.filename(), good.sha256, good.size);
  fs::current_path(before);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "pkexec execution failed with status: 126, stderr: ");
}

TEST(UpdatePackageCheck, AHostileConsoleUserNameRunsNothing) {
  testkit::TempDir work;
  const Package good = pack(work.path(), "2", true);
  for (const std::string& name :
       std::vector<std::string>{"x; touch /tmp/owned", "$(reboot)", "-rf", "a b", std::string(33, 'a')}) {
    SCOPED_TRACE(name);
    UpdateRig rig("exit 126");
    install_environment().console_user = [name] { return std::pair<std::string, std::optional<uid_t>>{name, 1000}; };
    auto result = update_from_verified_package(good.file, good.sha256, good.size);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Refusing to update for the console user name " + name);
    EXPECT_EQ(rig.called(), "");
  }
  for (const std::string name : {"tester", "_svc", "first.last", "machine$", "a-b_c"})
    EXPECT_TRUE(is_plain_user_name(name)) << name;
}

TEST(UpdatePackageCheck, ApplicationNames) {
  const std::string rule =
      "Application name must start with a letter, number, or underscore and contain only letters, numbers, "
      "hyphens, and underscores.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Vantor", ""},      {"_v-2", ""},        {"9lives", ""},        {"", "Application name must not be empty."},
      {"My App", rule},   {"Vantor.app", rule}, {"-Vantor", rule},    {"../x", rule},
  };
  for (const auto& [name, error] : cases) {
    auto result = validate_app_name(name);
    EXPECT_EQ(result ? "" : result.error().message, error) << name;
  }
}

TEST(UpdateRelaunch, StartsTheNewVersionOnlyAfterTheOldProcessEnded) {
  testkit::TempDir work;
  const fs::path marker = work.path() / "started";
  const fs::path program = work.path() / "Vantor";
  make_executable(program, "touch '" + marker.string() + "'\n");
  testkit::ChildProcess old_process({"/bin/sleep", "30"}, testkit::ChildProcess::Output::Discard);
  ASSERT_TRUE(relaunch_after_exit(old_process.pid(), program));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "started while the old process still ran";
  ::kill(old_process.pid(), SIGKILL);
  old_process.wait();
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
}

// A new version that cannot be started is logged (through the system logger) instead of being
// dropped without a word.
TEST(UpdateRelaunch, ANewVersionThatCannotStartIsLogged) {
  testkit::TempDir work;
  const fs::path logged = work.path() / "logged";
  make_executable(work.path() / "logger", "printf '%s\\n' \"$*\" > '" + logged.string() + "'\n");
  const char* previous = std::getenv("PATH");
  const std::string saved = previous ? previous : "";
  ::setenv("PATH", (work.path().string() + ":" + saved).c_str(), 1);
  testkit::ChildProcess old_process({"/bin/true"}, testkit::ChildProcess::Output::Discard);
  old_process.wait();
  const fs::path missing = work.path() / "gone" / "Vantor";
  const auto started = relaunch_after_exit(old_process.pid(), missing);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  for (int i = 0; i < 100 && testkit::read_file(logged).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(testkit::read_file(logged).find("Failed to relaunch updated app: " + missing.string()), std::string::npos)
      << testkit::read_file(logged);
}

}  // namespace
}  // namespace vantor::platform
