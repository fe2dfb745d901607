// test-label: server
// The configuration sync with the root service against a stand-in root service on a real
// "_service" socket (its own thread), on the manual clock; and the start-up's bounded wait for
// the first sync.

#include "src/server/root_sync.h"
#include "src/server/server_start.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/server.h"
#include "src/trusted_devices/ipc_rules.h"
#include "src/trusted_devices/policy.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using ipc::ConfigPair;
using ipc::Data;
using zqh_common::Task;
using namespace std::chrono_literals;

cfg::Config identity(std::string id) {
  cfg::Config c;
  c.id = std::move(id);
  c.key_pair.secret_key.assign(64, 7);
  c.key_pair.public_key.assign(32, 9);
  return c;
}

// The root service's side, with a pair of its own (not this process's records) and a scripted
// answer to pushes. Runs on a thread of its own until it is stopped.
class FakeRoot {
 public:
  explicit FakeRoot(ConfigPair pair) : pair_(std::move(pair)) { start(); }
  ~FakeRoot() {
    release_held_answer();
    stop();
  }

  void start() {
    io_ = std::make_unique<asio::io_context>();
    asio::co_spawn(*io_,
                   ipc::start_async("_service", [this](ipc::IpcConnection& c, Data d) { return handle(c, std::move(d)); },
                                    [](ipc::IpcConnection&, std::string_view) { return true; }),
                   asio::detached);
    thread_ = std::thread([io = io_.get()] {
      auto guard = asio::make_work_guard(*io);
      io->run();
    });
    wait_until_listening();
  }
  // Closes the listener and every connection.
  void stop() {
    if (!io_) return;
    io_->stop();
    thread_.join();
    io_.reset();
  }
  void refuse_pushes_with(std::string text) {
    std::lock_guard lock(mu_);
    refusal_ = std::move(text);
  }
  std::vector<ConfigPair> pushes() const {
    std::lock_guard lock(mu_);
    return pushes_;
  }
  // The next push is taken as usual, but the root's thread holds its answer back until
  // `release_held_answer`.
  void hold_next_answer() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void release_held_answer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  bool held_answer_sent() const {
    std::lock_guard lock(mu_);
    return held_answer_sent_;
  }

 private:
  Task<void> handle(ipc::IpcConnection& conn, Data d) {
    auto& sync = std::get<Data::SyncConfig>(d.value);
    Data answer;
    bool held = false;
    {
      std::lock_guard lock(mu_);
      if (sync.value && hold_) {
        hold_ = false;
        held = true;
      }
      if (!sync.value) {
        answer.value = Data::SyncConfig{pair_};
      } else if (!refusal_.empty()) {
        pushes_.push_back(*sync.value);
        answer.value = Data::SecurityConfigError{refusal_};
      } else {
        pushes_.push_back(*sync.value);
        pair_ = *sync.value;
        answer.value = Data::SyncConfig{std::nullopt};
      }
    }
    if (held) {
      std::unique_lock lock(mu_);
      released_cv_.wait(lock, [this] { return released_; });
    }
    co_await conn.send(answer);
    if (held) {
      std::lock_guard lock(mu_);
      held_answer_sent_ = true;
    }
  }

  // The listener is bound on the root's thread: until then a try of the sync (on the manual
  // clock, so all three in a moment) would find nobody.
  static void wait_until_listening() {
    const std::string path = cfg::ipc_path("_service");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int i = 0; i < 1000; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the stand-in root never listened on " << path;
  }

  mutable std::mutex mu_;
  ConfigPair pair_;
  std::string refusal_;
  std::vector<ConfigPair> pushes_;
  bool hold_ = false;
  bool released_ = false;
  bool held_answer_sent_ = false;
  std::condition_variable released_cv_;
  std::unique_ptr<asio::io_context> io_;
  std::thread thread_;
};

// The sync on the test thread's runtime with the manual clock. Time moves only while the task
// sleeps between steps: a 1000 ms wait is an answer in flight, and is left to real time.
struct SyncRig {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  zqh_common::RateLimiter rejections{30s};
  asio::io_context io;
  std::shared_ptr<InitialSyncSignal> signal = std::make_shared<InitialSyncSignal>();
  std::atomic<bool> ended{false};

  SyncRig() { std::filesystem::create_directories(home.root() / "service-run"); }

  // `restart_check`: the process's own check of what an adopted pair restarts, instead of none.
  void start(bool restart_check = false) {
    RootSyncHooks hooks = default_root_sync_hooks();
    // The root check needs the stand-in to run as root; elsewhere any server passes.
    if (::geteuid() != 0) hooks.connect = [](uint64_t ms) { return ipc::connect(ms, "_service"); };
    hooks.rejection_log = &rejections;
    if (!restart_check) hooks.open_restart_check = [] { return [] {}; };
    asio::co_spawn(io, sync_config_with_root_service(signal, std::move(hooks)), [this](std::exception_ptr) { ended = true; });
  }
  void step() {
    io.restart();
    io.run_for(2ms);
    auto deadline = clock.next_deadline();
    if (deadline && *deadline - clock.now() != 1000ms) clock.advance(*deadline - clock.now());
  }
  template <class Pred>
  bool until(Pred pred, int steps = 20000) {
    for (int i = 0; i < steps; ++i) {
      if (pred()) return true;
      step();
    }
    return pred();
  }
  // Runs whole watch cycles (0.3 s each) of clock time.
  void cycles(int n) {
    const auto end = clock.now() + n * 300ms;
    until([&] { return clock.now() >= end; });
  }
};

TEST(RootSync, AdoptsTheRootsPairThenPushesEachLocalChangeOnce) {
  SyncRig rig;
  cfg::Config2 root2;
  root2.options["view-only"] = "Y";
  FakeRoot root({identity("111222333"), root2});
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() != InitialSyncSignal::State::Pending; }));
  EXPECT_EQ(rig.signal->state(), InitialSyncSignal::State::Synced);
  EXPECT_EQ(cfg::Config::get().id, "111222333");
  EXPECT_EQ(cfg::Config2::get().options.at("view-only"), "Y");
  EXPECT_EQ(rig.logs.count("sync config from root"), 1u);
  rig.cycles(5);
  EXPECT_TRUE(root.pushes().empty()) << "the adopted pair is not pushed back";

  cfg::Config2 changed = cfg::Config2::get();
  changed.options["allow-remote-config-modification"] = "Y";
  cfg::Config2::set(changed);
  ASSERT_TRUE(rig.until([&] { return !root.pushes().empty(); }));
  rig.cycles(10);
  ASSERT_EQ(root.pushes().size(), 1u);
  EXPECT_EQ(root.pushes()[0].second.options, changed.options);
  EXPECT_EQ(rig.logs.count("config updated, sync to root"), 1u);
}

// The root's pair goes through the process's trust rules: the grants are stored under their
// lock, and sessions admitted on trust see the basis move and re-check it.
TEST(RootSync, AnAdoptedPairGoesThroughTheTrustRules) {
  SyncRig rig;
  trusted_devices::install_ipc_rules();
  struct Uninstall {
    ~Uninstall() { ipc::set_device_trust(nullptr); }
  } uninstall;
  const uint64_t basis = trusted_devices::trust_basis_generation();
  cfg::Config2 root2;
  root2.options["enable-trusted-devices"] = "N";
  FakeRoot root({identity("777888999"), root2});
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() != InitialSyncSignal::State::Pending; }));
  EXPECT_EQ(rig.signal->state(), InitialSyncSignal::State::Synced);
  EXPECT_EQ(cfg::Config::get().id, "777888999");
  EXPECT_EQ(cfg::Config2::get().options.at("enable-trusted-devices"), "N");
  EXPECT_GT(trusted_devices::trust_basis_generation(), basis);
}

// The services that read a setting when they start take up the root's value of it.
TEST(RootSync, AnAdoptedPairRestartsTheAudioServiceWhenItsInputChanged) {
  SyncRig rig;
  cfg::Config2 root2;
  root2.options["audio-input"] = "USB microphone";
  FakeRoot root({identity("121212121"), root2});
  rig.start(true);
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() != InitialSyncSignal::State::Pending; }));
  EXPECT_EQ(rig.signal->state(), InitialSyncSignal::State::Synced);
  EXPECT_EQ(cfg::Config::get_option("audio-input"), "USB microphone");
  EXPECT_EQ(rig.logs.count("restart the audio service, freezing now..."), 1u);
}

TEST(RootSync, AnEmptyRootGetsOurConfiguration) {
  SyncRig rig;
  cfg::Config::set(identity("444555666"));
  const auto local = cfg::Config::get();
  FakeRoot root({cfg::Config{}, cfg::Config2{}});
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() == InitialSyncSignal::State::Synced; }));
  EXPECT_EQ(cfg::Config::get(), local) << "nothing of an empty root is applied";
  EXPECT_EQ(rig.logs.count("sync config from root"), 0u);
  ASSERT_TRUE(rig.until([&] { return !root.pushes().empty(); }));
  rig.cycles(10);
  ASSERT_EQ(root.pushes().size(), 1u);
  EXPECT_EQ(root.pushes()[0].first.id, "444555666");
  EXPECT_EQ(rig.logs.count("root config is empty, sync our config to root"), 1u);
}

TEST(RootSync, RefusedPushesRepeatEveryCycleAndLogOncePer30Seconds) {
  SyncRig rig;
  FakeRoot root({identity("111222333"), cfg::Config2{}});
  root.refuse_pushes_with("settings are locked");
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() == InitialSyncSignal::State::Synced; }));
  cfg::Config2 changed = cfg::Config2::get();
  changed.options["direct-server"] = "Y";
  cfg::Config2::set(changed);
  ASSERT_TRUE(rig.until([&] { return rig.logs.count("Configuration sync rejected: ") == 1; }));
  EXPECT_EQ(root.pushes().size(), 1u);
  EXPECT_EQ(rig.logs.count("Configuration sync rejected: settings are locked"), 1u);
  // A push per 0.3 s; the next line comes with the 100th refusal after the first, 30 s later.
  ASSERT_TRUE(rig.until([&] { return root.pushes().size() == 100; }));
  EXPECT_EQ(rig.logs.count("Configuration sync rejected: "), 1u);
  ASSERT_TRUE(rig.until([&] { return root.pushes().size() == 101; }));
  ASSERT_TRUE(rig.until([&] { return rig.logs.count("Configuration sync rejected: ") == 2; }, 50));
  EXPECT_EQ(rig.logs.count("Configuration sync rejected: settings are locked (x100)"), 1u);
  for (const auto& push : root.pushes()) EXPECT_EQ(push.second.options, changed.options);
}

TEST(RootSync, WithoutARootServiceTheTriesRunOutAndTheSignalCloses) {
  SyncRig rig;
  const auto start = rig.clock.now();
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.ended.load(); }));
  EXPECT_EQ(rig.signal->state(), InitialSyncSignal::State::Closed);
  // Not a "--server" process: 3 tries, 0.3 s, 0.6 s and 0.9 s apart.
  for (const char* line : {"#1 try: failed to connect to ipc_service", "#2 try: failed to connect to ipc_service",
                           "#3 try: failed to connect to ipc_service", "skipped config sync"})
    EXPECT_EQ(rig.logs.count(line), 1u) << line;
  EXPECT_EQ(rig.logs.count("#4 try"), 0u);
  EXPECT_EQ(rig.clock.now() - start, 1800ms);
}

TEST(RootSync, AChangeMadeWhileTheRootIsGoneIsPushedAfterReconnecting) {
  SyncRig rig;
  FakeRoot root({identity("111222333"), cfg::Config2{}});
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() == InitialSyncSignal::State::Synced; }));
  root.stop();
  cfg::Config2 changed = cfg::Config2::get();
  changed.options["enable-keyboard"] = "N";
  cfg::Config2::set(changed);
  ASSERT_TRUE(rig.until([&] { return rig.logs.count("sync config to root failed: ") > 0; }));
  EXPECT_EQ(rig.logs.count("reconnected to ipc_service"), 0u);
  root.start();
  ASSERT_TRUE(rig.until([&] { return !root.pushes().empty(); }))
      << ::testing::PrintToString(rig.logs.lines()) << " sleepers " << rig.clock.sleepers() << " next "
      << (rig.clock.next_deadline() ? (*rig.clock.next_deadline() - rig.clock.now()).count() : -1);
  EXPECT_EQ(rig.logs.count("reconnected to ipc_service"), 1u);
  rig.cycles(10);
  ASSERT_EQ(root.pushes().size(), 1u);
  EXPECT_EQ(root.pushes()[0].second.options, changed.options);
}

// The root answers a push after the 1 s wait ran out, and refuses the change made next: the
// late answer must not be read as the answer to that change, or the refused change would count
// as synced and never be pushed again.
TEST(RootSync, AnAnswerThatComesTooLateIsNotTakenForTheNextPush) {
  SyncRig rig;
  FakeRoot root({identity("111222333"), cfg::Config2{}});
  rig.start();
  ASSERT_TRUE(rig.until([&] { return rig.signal->state() == InitialSyncSignal::State::Synced; }));
  root.hold_next_answer();
  cfg::Config2 first = cfg::Config2::get();
  first.options["enable-audio"] = "N";
  cfg::Config2::set(first);
  auto waits_for_the_answer = [&] {
    auto deadline = rig.clock.next_deadline();
    return root.pushes().size() == 1 && deadline && *deadline - rig.clock.now() == 1000ms;
  };
  ASSERT_TRUE(rig.until(waits_for_the_answer));
  rig.clock.advance(1000ms);
  ASSERT_TRUE(rig.until([&] { return rig.logs.count("Configuration sync rejected: Host did not confirm") == 1; }));

  cfg::Config2 second = first;
  second.options["enable-clipboard"] = "N";
  cfg::Config2::set(second);
  root.refuse_pushes_with("settings are locked");
  root.release_held_answer();
  ASSERT_TRUE(rig.until([&] { return root.held_answer_sent(); }));
  ASSERT_TRUE(rig.until([&] { return root.pushes().size() >= 2; }));
  rig.cycles(10);
  EXPECT_GT(root.pushes().size(), 2u) << "the refused change is pushed again";
  EXPECT_EQ(root.pushes().back().second.options, second.options);
}

// Run by the next test in a copy of this program named "Vantor" beside the built service: the
// sync with the default hooks (root peer check included) against the real service.
TEST(RootSync, DISABLED_WithTheRealService) {
  testkit::TempConfigHome home;
  const char* run = std::getenv("VANTOR_TEST_SERVICE_RUN");
  ASSERT_NE(run, nullptr);
  ::setenv("VANTOR_SERVICE_RUNTIME_DIR", run, 1);
  asio::io_context io;
  auto signal = std::make_shared<InitialSyncSignal>();
  asio::co_spawn(io, sync_config_with_root_service(signal), asio::detached);
  auto run_until = [&](auto pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) io.run_for(10ms);
    return pred();
  };
  ASSERT_TRUE(run_until([&] { return signal->state() != InitialSyncSignal::State::Pending; }));
  ASSERT_EQ(signal->state(), InitialSyncSignal::State::Synced);
  EXPECT_EQ(cfg::Config2::get().options["set-by-root"], "Y");
  cfg::Config2 changed = cfg::Config2::get();
  changed.options["pushed-from-user"] = "Y";
  cfg::Config2::set(changed);
  testkit::LogCapture logs;
  ASSERT_TRUE(run_until([&] { return logs.count("config updated, sync to root") == 1; }));
  // Confirmed: not pushed again.
  for (int i = 0; i < 100; ++i) io.run_for(10ms);
  EXPECT_EQ(logs.count("config updated, sync to root"), 1u);
  EXPECT_EQ(logs.count("Configuration sync rejected"), 0u);
}

TEST(RootSync, AdoptsAndFillsTheRealServicesConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's peers must run as root";
  testkit::TempConfigHome root_home;  // the service's records
  cfg::Config::set(identity("777888999"));
  cfg::Config2 root2;
  root2.options["set-by-root"] = "Y";
  cfg::Config2::set(root2);
  testkit::TempDir dir;
  const std::filesystem::path service = dir.path() / "service", copy = dir.path() / "Vantor";
  std::filesystem::copy_file(VANTOR_SERVICE_PROGRAM, service);
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
  const std::string run = (dir.path() / "run").string();
  testkit::ChildProcess root({service.string()}, testkit::ChildProcess::Output::Discard,
                             {{"VANTOR_CONFIG_DIR", root_home.config_dir().string()},
                              {"VANTOR_SERVICE_RUNTIME_DIR", run}});
  testkit::ChildProcess user({"/usr/bin/timeout", "60", copy.string(), "--gtest_filter=RootSync.DISABLED_WithTheRealService",
                              "--gtest_also_run_disabled_tests"},
                             testkit::ChildProcess::Output::Capture, {{"VANTOR_TEST_SERVICE_RUN", run}});
  std::string out;
  while (auto line = user.read_line(std::chrono::seconds(60))) out += *line + "\n";
  ASSERT_EQ(user.wait(), 0) << out;
  root_home.reload();
  EXPECT_EQ(cfg::Config2::get().options["pushed-from-user"], "Y") << "the service stored the user's change";
}

// Run by the test below as another user: one configuration ask on the service's channel.
TEST(RootSync, DISABLED_AskTheRealServiceOnce) {
  testkit::TempConfigHome home;
  const char* run = std::getenv("VANTOR_TEST_SERVICE_RUN");
  ASSERT_NE(run, nullptr);
  ::setenv("VANTOR_SERVICE_RUNTIME_DIR", run, 1);
  asio::io_context io;
  bool answered = testing::run_task(io, []() -> Task<bool> {
    for (int i = 0; i < 300; ++i) {
      auto conn = co_await ipc::connect(1000, "_service");
      if (!conn) {
        co_await zqh_common::sleep_ms(20);
        continue;
      }
      Data ask;
      ask.value = Data::SyncConfig{std::nullopt};
      auto sent = co_await (*conn)->send(ask);
      if (!sent) co_return false;
      auto reply = co_await (*conn)->next_timeout(5000);
      co_return reply && *reply && std::holds_alternative<Data::SyncConfig>((**reply).value);
    }
    co_return false;
  }());
  EXPECT_TRUE(answered);
}

// The service serves root and the console user running a sibling of it, and refuses another user
// running the same program.
TEST(RootSync, TheConsoleUserIsServedAndAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* console_pw = getpwnam("ipc-a");
  const uid_t console = console_pw ? console_pw->pw_uid : 0;
  const gid_t console_gid = console_pw ? console_pw->pw_gid : 0;
  passwd* other_pw = getpwnam("ipc-b");
  if (!console_pw || !other_pw) GTEST_SKIP() << "needs the test users ipc-a and ipc-b (scripts/test-services.sh)";
  // The copy beside the service still loads the core library from the build folder.
  if (!testkit::reachable_by_other_users("/proc/self/exe"))
    GTEST_SKIP() << "the build lies where other users cannot run it";
  const uid_t other = other_pw->pw_uid;
  const gid_t other_gid = other_pw->pw_gid;

  testkit::TempConfigHome root_home;
  testkit::TempDir dir;
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path service = dir.path() / "service", copy = dir.path() / "Vantor";
  fs::copy_file(VANTOR_SERVICE_CONSOLE_FAKE_PROGRAM, service);
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  const std::string run = (dir.path() / "run").string();
  testkit::ChildProcess root({service.string()}, testkit::ChildProcess::Output::Discard,
                             {{"VANTOR_CONFIG_DIR", root_home.config_dir().string()},
                              {"VANTOR_SERVICE_RUNTIME_DIR", run},
                              {"VANTOR_TEST_CONSOLE_UID", std::to_string(console)}});
  auto ask_as = [&](uid_t uid, gid_t gid) {
    testkit::ChildProcess user({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                "--clear-groups", "/usr/bin/timeout", "60", copy.string(),
                                "--gtest_filter=RootSync.DISABLED_AskTheRealServiceOnce", "--gtest_also_run_disabled_tests"},
                               testkit::ChildProcess::Output::Capture,
                               {{"VANTOR_TEST_SERVICE_RUN", run}, {"HOME", "/tmp"}, {"XDG_RUNTIME_DIR", ""}});
    std::string out;
    while (auto line = user.read_line(std::chrono::seconds(60))) out += *line + "\n";
    return std::pair{user.wait(), out};
  };
  auto [console_status, console_out] = ask_as(console, console_gid);
  EXPECT_EQ(console_status, 0) << console_out;
  auto [other_status, other_out] = ask_as(other, other_gid);
  EXPECT_NE(other_status, 0) << "another user was served: " << other_out;
  auto [root_status, root_out] = ask_as(0, 0);
  EXPECT_EQ(root_status, 0) << root_out;
}

// ---- the start-up's bounded wait ------------------------------------------------------------

// A background whose sync the test settles by hand; everything else does nothing.
class ScriptedSync final : public ServerBackground {
 public:
  std::atomic<int> calls{0};
  std::atomic<bool> had_signal{false};
  std::atomic<bool> finished{false};
  std::shared_ptr<InitialSyncSignal> signal;
  zqh_common::Clock::Duration answer_after{};

  Task<void> sync_root_config(std::shared_ptr<InitialSyncSignal> s) override {
    ++calls;
    had_signal = s != nullptr;
    signal = s;
    co_await zqh_common::clock().sleep_for(answer_after);
    if (s) s->notify();
    finished = true;
  }
};

struct StartRig {
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  asio::io_context io;
  std::atomic<bool> returned{false};
  const char* warning = "timed out waiting 3s for initial config sync, continue startup and keep syncing in background";

  void run(std::shared_ptr<ServerBackground> background, bool as_root, bool as_server) {
    asio::co_spawn(io, start_root_config_sync(std::move(background), as_root, as_server),
                   [this](std::exception_ptr) { returned = true; });
  }
  void settle() {
    io.restart();
    io.poll();
  }
};

TEST(RootSyncStart, WaitsAtMostThreeSecondsAndLeavesTheSyncRunning) {
  struct Case {
    const char* what;
    bool as_root, as_server;
    zqh_common::Clock::Duration answer_after;
    int calls;
    bool signal, warned;
    zqh_common::Clock::Duration returned_at;  // clock time the step takes
  };
  const Case cases[] = {
      {"root process: no sync", true, true, 1s, 0, false, false, 0s},
      {"server inside the UI: no wait", false, false, 5s, 1, false, false, 0s},
      {"--server, answer at 1 s", false, true, 1s, 1, true, false, 1s},
      {"--server, answer at 5 s", false, true, 5s, 1, true, true, 3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartRig rig;
    auto background = std::make_shared<ScriptedSync>();
    background->answer_after = c.answer_after;
    const auto start = rig.clock.now();
    rig.run(background, c.as_root, c.as_server);
    rig.settle();
    while (!rig.returned) {
      auto deadline = rig.clock.next_deadline();
      ASSERT_TRUE(deadline);
      rig.clock.advance(*deadline - rig.clock.now());
      rig.settle();
    }
    EXPECT_EQ(rig.clock.now() - start, c.returned_at);
    EXPECT_EQ(background->calls, c.calls);
    EXPECT_EQ(background->had_signal, c.signal);
    EXPECT_EQ(rig.logs.count(rig.warning), c.warned ? 1u : 0u);
    if (c.calls == 0 || c.answer_after <= c.returned_at) continue;
    // The sync outlives the step (only it holds the background now) and still finishes.
    std::weak_ptr<ScriptedSync> alive = background;
    background.reset();
    EXPECT_FALSE(alive.expired());
    rig.clock.advance(c.answer_after);
    rig.settle();
    EXPECT_TRUE(alive.expired()) << "the finished sync let go of the background";
    EXPECT_EQ(rig.logs.count(rig.warning), c.warned ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantor::server
