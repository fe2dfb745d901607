// test-label: service
// The root service: its service-manager entries written atomically (in-process on a temporary
// root, and by the built program in a private mount namespace, checked by systemd-analyze), and
// its answers on the "_service" channel.

#include "service/service_ipc.h"
#include "src/ipc/server.h"
#include "src/ipc/sync_handle.h"
#include "src/platform/linux/service_units.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace vantor::service {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
namespace fs = std::filesystem;
using ipc::Data;
using testkit::file_mode;
using testkit::read_file;
using testkit::TempDir;
using platform::atomic_write_file;
using platform::service_unit_files;
using platform::write_service_units;
using vantor::testing::run_task;

struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(ServiceUnits, WrittenWithMode0644UnderAnyUmaskIntoNewFolders) {
  TempDir root;
  Umask mask(077);
  auto written = write_service_units(root.path());
  ASSERT_TRUE(written) << written.error().message;
  auto units = service_unit_files(root.path());
  ASSERT_EQ(units[0].path, root.path() / "etc/systemd/system/org.vantor.Vantor_service.service");
  ASSERT_EQ(units[1].path, root.path() / "etc/systemd/user/org.vantor.Vantor_server.service");
  ASSERT_EQ(units[2].path, root.path() / "etc/xdg/autostart/org.vantor.Vantor_server.desktop");
  ASSERT_EQ(units[3].path, root.path() / "usr/share/applications/org.vantor.Vantor.desktop");
  for (const auto& unit : units) {
    SCOPED_TRACE(unit.path);
    EXPECT_EQ(file_mode(unit.path), 0644u);
    EXPECT_EQ(file_mode(unit.path.parent_path()), 0755u);
    EXPECT_EQ(read_file(unit.path), unit.text);
  }
  struct Line {
    size_t unit;
    const char* text;
  };
  for (const Line& l : {Line{0, "\nExecStart=/opt/vantor/service\n"}, Line{0, "\nRestart=always\n"},
                        Line{0, "\nRestartSec=1\n"}, Line{0, "\nWantedBy=multi-user.target\n"},
                        Line{1, "\nExecStart=/opt/vantor/Vantor --server\n"}, Line{1, "\nRestart=on-failure\n"},
                        Line{1, "\nWantedBy=graphical-session.target\n"},
                        Line{2, "\nExec=/opt/vantor/Vantor --server\n"}, Line{2, "\nX-systemd-skip=true\n"},
                        Line{3, "\nType=Application\n"}, Line{3, "\nName=Vantor\n"},
                        Line{3, "\nExec=/opt/vantor/Vantor %u\n"}, Line{3, "\nMimeType=x-scheme-handler/vantor;\n"},
                        Line{3, "\nIcon=/opt/vantor/share/vantor/icon.png\n"}}) {
    EXPECT_NE(units[l.unit].text.find(l.text), std::string::npos) << l.text;
  }
  if (auto validate = testkit::find_program("desktop-file-validate")) {
    for (size_t entry : {2u, 3u}) {
      testkit::ChildProcess check({validate->string(), units[entry].path.string()},
                                  testkit::ChildProcess::Output::Capture);
      std::string out;
      while (auto line = check.read_line(std::chrono::seconds(30))) out += *line + "\n";
      EXPECT_EQ(check.wait(), 0) << units[entry].path << ": " << out;
    }
  } else {
    std::cout << "desktop-file-validate is not installed: the desktop entries were not validated\n";
  }
  // Nothing is left beside the entries.
  for (const auto& unit : units) {
    EXPECT_EQ(std::distance(fs::directory_iterator(unit.path.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(ServiceUnits, AtomicWriteReplacesOrFailsCleanly) {
  TempDir dir;
  const fs::path path = dir.path() / "entry";
  const fs::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
  testkit::write_file(path, "old");
  ASSERT_TRUE(atomic_write_file(path, "new text"));
  EXPECT_EQ(read_file(path), "new text");
  EXPECT_EQ(file_mode(path), 0644u);

  // A stale temporary file of this process id fails the write and is removed with it.
  testkit::write_file(tmp, "stale");
  auto stale = atomic_write_file(path, "newer");
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message.find(tmp.string()), std::string::npos) << stale.error().message;
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(read_file(path), "new text");
  EXPECT_TRUE(atomic_write_file(path, "newer"));
  EXPECT_EQ(read_file(path), "newer");

  // A folder in the way of the rename: the error, no temporary file, the folder untouched.
  fs::create_directories(dir.path() / "taken" / "inside");
  auto blocked = atomic_write_file(dir.path() / "taken", "x");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(fs::exists(dir.path() / ("taken.tmp." + std::to_string(::getpid()))));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
}

TEST(ServiceUnits, AFailureStopsTheWritesAfterIt) {
  TempDir root;
  auto units = service_unit_files(root.path());
  fs::create_directories(units[1].path / "blocker");  // the user unit's path is a folder
  auto written = write_service_units(root.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(read_file(units[0].path), units[0].text);  // the system unit is the new one
  EXPECT_TRUE(fs::is_directory(units[1].path));
  EXPECT_FALSE(fs::exists(units[2].path));  // not reached
}

// The built program, as root, in a mount namespace of its own: tmpfs over the unit folders and
// /opt, the build installed at /opt/vantor.
TEST(ServiceProgram, WritePlistsInstallsUnitsThatSystemdAccepts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  auto unshare = testkit::find_program("unshare");
  auto analyze = testkit::find_program("systemd-analyze");
  if (!unshare) GTEST_SKIP() << "unshare is not installed";
  TempDir work;
  const std::string script = R"sh(
set -u
fail() { echo "FAIL $*"; exit 1; }
mount -t tmpfs tmpfs /opt && mount -t tmpfs tmpfs /etc/systemd && mount -t tmpfs tmpfs /etc/xdg && mount -t tmpfs tmpfs /usr/share/applications || fail mount
export VANTOR_SERVICE_RUNTIME_DIR=")sh" + (work.path() / "service-run").string() + R"sh("
export VANTOR_CONFIG_DIR=")sh" + (work.path() / "config").string() + R"sh("
mkdir -p /opt/vantor && cp ")sh" VANTOR_SERVICE_PROGRAM R"sh(" /opt/vantor/service && cp /bin/true /opt/vantor/Vantor || fail install
umask 077
# Not the first argument, or another spelling: the service role, no entries.
for args in "--WRITE-PLISTS" "--log --write-plists"; do
  timeout 2 /opt/vantor/service $args >/dev/null 2>&1
  [ -e /etc/systemd/system/org.vantor.Vantor_service.service ] && fail "wrote entries for: $args"
done
/opt/vantor/service --write-plists || fail "write-plists exit $?"
for f in /etc/systemd/system/org.vantor.Vantor_service.service /etc/systemd/user/org.vantor.Vantor_server.service \
         /etc/xdg/autostart/org.vantor.Vantor_server.desktop /usr/share/applications/org.vantor.Vantor.desktop; do
  [ "$(stat -c %a "$f")" = 644 ] || fail "mode of $f"
done
if [ -n "${ANALYZE:-}" ]; then
  "$ANALYZE" verify /etc/systemd/system/org.vantor.Vantor_service.service >verify.log 2>&1 || { cat verify.log; fail verify system; }
  mkdir -p run-user && chmod 700 run-user
  XDG_RUNTIME_DIR="$PWD/run-user" "$ANALYZE" --user verify /etc/systemd/user/org.vantor.Vantor_server.service >verify.log 2>&1 \
    || { cat verify.log; fail verify user; }
  # The check is a real one: without the program the user unit is refused.
  mv /opt/vantor/Vantor /opt/vantor/Vantor.away
  XDG_RUNTIME_DIR="$PWD/run-user" "$ANALYZE" --user verify /etc/systemd/user/org.vantor.Vantor_server.service >/dev/null 2>&1 \
    && fail "verify passed without the program"
  mv /opt/vantor/Vantor.away /opt/vantor/Vantor
fi
mount -o remount,ro /etc/systemd || fail remount
/opt/vantor/service --write-plists 2>err.log >/dev/null
echo "EXIT $?"
head -c 200 err.log
)sh";
  testkit::ChildProcess child({*unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                               "cd '" + work.path().string() + "' && " + script},
                              testkit::ChildProcess::Output::Capture,
                              {{"ANALYZE", analyze ? analyze->string() : std::string()}});
  std::string out;
  while (auto line = child.read_line(std::chrono::seconds(60))) out += *line + "\n";
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("EXIT 1\nFailed to write plists: "), std::string::npos) << out;
  if (!analyze) std::cout << "systemd-analyze is not installed: the units were not verified\n";
}

// The built program serving "_service": a second one finds the first answering (the root peer
// check passes between two copies of the same program), leaves it alone and exits 1; so does one
// whose socket folder cannot be made.
TEST(ServiceProgram, ExitsWithOneWhenItsChannelCannotBeServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's peers must run as root";
  TempDir dir;
  const std::map<std::string, std::string> env = {
      {"HOME", dir.path().string()},
      {"VANTOR_CONFIG_DIR", (dir.path() / "config").string()},
      {"XDG_STATE_HOME", (dir.path() / "state").string()},
      {"VANTOR_SERVICE_RUNTIME_DIR", (dir.path() / "run").string()},
  };
  testkit::ChildProcess first({VANTOR_SERVICE_PROGRAM}, testkit::ChildProcess::Output::Discard, env);
  const fs::path socket = dir.path() / "run" / "ipc_service";
  for (int i = 0; i < 1000 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(socket));
  struct stat before {};
  ASSERT_EQ(::stat(socket.c_str(), &before), 0);

  testkit::ChildProcess second({"/usr/bin/timeout", "30", VANTOR_SERVICE_PROGRAM}, testkit::ChildProcess::Output::Discard,
                               env);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_TRUE(testkit::process_running(first.pid()));
  struct stat after {};
  ASSERT_EQ(::stat(socket.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the first service's socket was replaced";

  auto blocked = env;
  testkit::write_file(dir.path() / "not-a-folder", "");
  blocked["VANTOR_SERVICE_RUNTIME_DIR"] = (dir.path() / "not-a-folder").string();
  testkit::ChildProcess third({"/usr/bin/timeout", "30", VANTOR_SERVICE_PROGRAM}, testkit::ChildProcess::Output::Discard,
                              blocked);
  EXPECT_EQ(third.wait(), 1);
}

// The service's handler behind a real "_service" server in a temporary runtime folder.
struct ServiceChannel {
  testkit::TempConfigHome home;
  asio::io_context io;

  ServiceChannel() {
    store_synced_pairs_as_received();
    asio::co_spawn(io,
                   ipc::start_async("_service", ipc::handle_service_request,
                                    [](ipc::IpcConnection&, std::string_view) { return true; }),
                   asio::detached);
  }
  Data ask(const Data& request) {
    return run_task(io, [&]() -> zqh_common::Task<Data> {
      for (int i = 0; i < 500; ++i) {
        auto conn = co_await ipc::connect(1000, "_service");
        if (!conn) {
          co_await zqh_common::sleep_ms(10);
          continue;
        }
        auto sent = co_await (*conn)->send(request);
        if (!sent) break;
        auto reply = co_await (*conn)->next_timeout(5000);
        if (reply && *reply) co_return std::move(**reply);
        break;
      }
      ADD_FAILURE() << "no answer";
      co_return Data{};
    }());
  }
};

Data sync(std::optional<ipc::ConfigPair> pair) {
  Data d;
  d.value = Data::SyncConfig{std::move(pair)};
  return d;
}

TEST(ServiceChannel, AnswersAsksAndStoresConfirmedPairs) {
  ServiceChannel channel;
  cfg::Config2 stored;
  stored.rendezvous_server = "rs.example";
  stored.options["stop-service"] = "N";
  cfg::Config2::set(stored);

  auto answer = channel.ask(sync(std::nullopt));
  auto* pair = std::get_if<Data::SyncConfig>(&answer.value);
  ASSERT_TRUE(pair && pair->value);
  EXPECT_EQ(pair->value->first, cfg::Config::get());
  EXPECT_EQ(pair->value->second.rendezvous_server, "rs.example");

  cfg::Config config = cfg::Config::get();
  config.id = "123456789";
  config.salt = "s1";
  cfg::Config2 config2;
  config2.options["view-only"] = "Y";
  config2.trusted_devices_v2 = cfg::TomlValue::string("grants");
  answer = channel.ask(sync(std::make_pair(config, config2)));
  auto* confirmed = std::get_if<Data::SyncConfig>(&answer.value);
  ASSERT_TRUE(confirmed) << answer.debug_string();
  EXPECT_FALSE(confirmed->value);
  EXPECT_EQ(cfg::Config::get().id, "123456789");
  EXPECT_EQ(cfg::Config2::get().options, config2.options);
  // The grants reach the file, and the next ask carries them.
  answer = channel.ask(sync(std::nullopt));
  pair = std::get_if<Data::SyncConfig>(&answer.value);
  ASSERT_TRUE(pair && pair->value);
  EXPECT_EQ(pair->value->second.trusted_devices_v2, config2.trusted_devices_v2);
}

TEST(ServiceChannel, RefusalsCarryTheirText) {
  ServiceChannel channel;
  // Grants that are not a text are refused.
  cfg::Config2 bad;
  bad.trusted_devices_v2 = cfg::TomlValue(toml::value<int64_t>(5));
  auto answer = channel.ask(sync(std::make_pair(cfg::Config::get(), bad)));
  auto* refused = std::get_if<Data::SecurityConfigError>(&answer.value);
  ASSERT_TRUE(refused) << answer.debug_string();
  EXPECT_EQ(refused->value, "Invalid trusted-device grants field");
  // A stored second record that cannot be read refuses the ask.
  testkit::write_file(cfg::Config2::file(), "this is = = not toml");
  answer = channel.ask(sync(std::nullopt));
  refused = std::get_if<Data::SecurityConfigError>(&answer.value);
  ASSERT_TRUE(refused) << answer.debug_string();
  EXPECT_EQ(refused->value, "Invalid configuration file");
}

}  // namespace
}  // namespace vantor::service
