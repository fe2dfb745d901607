// test-label: server
// The start-up in both roles with a recording background: the UI's link to a "--server" process
// (a stand-in on a real main-channel socket), its retries on the manual clock and its fall-back
// to the server role in-process; and the order in which the server role starts its parts.

#include "src/server/server_start.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/ipc/server.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "src/ipc/client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Writes down which parts the start-up asks for, in order, and starts none of them.
class RecordingBackground final : public ServerBackground {
 public:
  void start_main_ipc_server() override { note("main ipc server"); }
  void start_key_release_timer() override { note("key release timer"); }
  Task<void> sync_root_config(std::shared_ptr<InitialSyncSignal>) override {
    note("root sync");
    co_return;
  }
  void reconcile_trusted_devices() override { note("trusted devices"); }
  void start_nat_tests() override { note("nat tests"); }
  void start_heartbeat() override { note("heartbeat"); }
  void start_child_reaper() override { note("child reaper"); }
  Task<void> run_mediators(ServerPtr) override {
    note("mediators");
    co_return;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The "--server" process's main channel: answers `SyncConfig` with its pair and counts the asks.
class FakeServerProcess {
 public:
  explicit FakeServerProcess(ConfigPair pair) : pair_(std::move(pair)) {
    asio::co_spawn(io_,
                   ipc::start_async("", [this](ipc::IpcConnection& c, Data d) { return handle(c, std::move(d)); },
                                    [](ipc::IpcConnection&, std::string_view) { return true; }),
                   asio::detached);
    thread_ = std::thread([this] {
      auto guard = asio::make_work_guard(io_);
      io_.run();
    });
  }
  ~FakeServerProcess() {
    io_.stop();
    thread_.join();
  }
  int asks() const { return asks_; }

 private:
  Task<void> handle(ipc::IpcConnection& conn, Data d) {
    auto* sync = std::get_if<Data::SyncConfig>(&d.value);
    if (!sync || sync->value) co_return;
    ++asks_;
    Data answer;
    answer.value = Data::SyncConfig{pair_};
    co_await conn.send(answer);
  }

  ConfigPair pair_;
  std::atomic<int> asks_{0};
  asio::io_context io_;
  std::thread thread_;
};

ConfigPair server_pair() {
  cfg::Config c;
  c.id = "123456789";
  c.key_pair.secret_key.assign(64, 7);
  c.key_pair.public_key.assign(32, 9);
  cfg::Config2 c2 = cfg::Config2::get();
  c2.options["stop-service"] = "N";
  c2.options["whitelist"] = "10.0.0.0/8";
  return {c, c2};
}

// What the server role starts, in order; a root process has no root service to sync with.
std::vector<std::string> role_parts(std::vector<std::string> parts) {
  if (::getuid() == 0) std::erase(parts, "root sync");
  return parts;
}

// Until the main channel of this test's home accepts connections.
void wait_for_main_channel() {
  for (int i = 0; i < 1000; ++i) {
    // Only whether it connected: the connection belongs to the runtime `run_blocking` ends.
    if (ipc::run_blocking([]() -> Task<bool> { co_return static_cast<bool>(co_await ipc::connect(100, "")); }())) return;
    std::this_thread::sleep_for(2ms);
  }
  FAIL() << "the main channel does not listen";
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct LinkRig {
  testkit::TempConfigHome home;
  // The folder of this user's sockets.
  bool made_runtime_dir = std::filesystem::create_directories(home.root() / "run");
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  std::shared_ptr<RecordingBackground> background = std::make_shared<RecordingBackground>();
  const char* not_started = "server not started: ";
};

TEST(ServerLink, WithoutAServerRetriesOncePerSecondThenCopiesItsConfigurationOnce) {
  LinkRig rig;
  std::thread([b = rig.background] { start_server(false, true, b); }).detach();
  for (size_t tries = 1; tries <= 4; ++tries) {
    SCOPED_TRACE(tries);
    // Each attempt logs once, then sleeps a second of clock time before the next.
    ASSERT_TRUE(wait_until([&] { return rig.logs.count(rig.not_started) == tries && rig.clock.sleepers() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rig.logs.count(rig.not_started), tries) << "no attempt before the second is up";
    EXPECT_EQ(rig.logs.count("no_server: true"), tries);
    if (tries < 4) rig.clock.advance(1s);
  }
  EXPECT_EQ(rig.logs.count("try start server"), 0u);
  EXPECT_TRUE(rig.background->calls().empty()) << "nothing of the server role runs in this process";

  const ConfigPair pair = server_pair();
  FakeServerProcess server(pair);
  wait_for_main_channel();
  // The attempt of the fifth second finds the server.
  rig.clock.advance(1s);
  ASSERT_TRUE(wait_until([&] { return rig.logs.count("config2 synced") == 1; }));
  EXPECT_EQ(rig.logs.count("config synced"), 1u);
  EXPECT_EQ(cfg::Config::get_id(), "123456789");
  EXPECT_EQ(cfg::Config2::get().options.at("whitelist"), "10.0.0.0/8");
  // The link ends there: no more attempts however long the clock runs.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.clock.sleepers(), 0u);
  rig.clock.advance(5s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.logs.count(rig.not_started), 4u);
  EXPECT_EQ(server.asks(), 1);

  // Records equal to the server's are neither stored again nor logged.
  const auto stored_at = std::filesystem::last_write_time(cfg::Config2::file());
  rig.logs.clear();
  start_server(false, true, rig.background);
  EXPECT_EQ(server.asks(), 2);
  EXPECT_EQ(rig.logs.count("synced"), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(cfg::Config2::file()), stored_at);
}

TEST(ServerLink, AServerThatDoesNotAnswerTheAskChangesNothing) {
  LinkRig rig;
  // A main channel that reads the ask and never answers: the link gives up after its 1000 ms.
  asio::io_context io;
  std::atomic<int> asks{0};
  asio::co_spawn(io,
                 ipc::start_async("", [&](ipc::IpcConnection&, Data) -> Task<void> {
                   ++asks;
                   co_return;
                 },
                                  [](ipc::IpcConnection&, std::string_view) { return true; }),
                 asio::detached);
  std::thread serving([&] {
    auto guard = asio::make_work_guard(io);
    io.run();
  });
  wait_for_main_channel();
  const std::string id_before = cfg::Config::get_id();
  std::atomic<bool> ended{false};
  std::thread link([&] {
    start_server(false, false, rig.background);
    ended = true;
  });
  // The answer wait runs on the clock: once the ask is in, let it run out.
  ASSERT_TRUE(wait_until([&] { return asks == 1; }));
  while (!ended) {
    if (auto deadline = rig.clock.next_deadline()) rig.clock.advance(*deadline - rig.clock.now());
    std::this_thread::sleep_for(2ms);
  }
  link.join();
  io.stop();
  serving.join();
  EXPECT_EQ(cfg::Config::get_id(), id_before);
  EXPECT_EQ(rig.logs.count("synced"), 0u);
  EXPECT_EQ(rig.logs.count(rig.not_started), 0u) << ::testing::PrintToString(rig.logs.lines());
  EXPECT_TRUE(rig.background->calls().empty());
}

TEST(ServerLink, WithoutAServerAndAllowedToStartOneRunsTheServerRoleInThisProcess) {
  LinkRig rig;
  // Outgoing only: the in-process role stops after its network tests and idles.
  cfg::HARD_SETTINGS.set("conn-type", "outgoing");
  start_server(false, false, rig.background);
  EXPECT_EQ(rig.logs.count(rig.not_started), 1u);
  EXPECT_EQ(rig.logs.count("no_server: false"), 1u);
  EXPECT_EQ(rig.logs.count("try start server"), 1u);
  const auto expected =
      role_parts({"main ipc server", "key release timer", "root sync", "trusted devices", "nat tests"});
  ASSERT_TRUE(wait_until([&] { return rig.background->calls().size() == expected.size(); }));
  EXPECT_EQ(rig.background->calls(), expected);
  EXPECT_TRUE(server_running());
  EXPECT_EQ(rig.clock.sleepers(), 0u) << "a server inside the UI does not wait for the root sync";
  cfg::HARD_SETTINGS.clear();
}

TEST(ServerRole, StartsItsPartsInOrderBeforeTheMediators) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  cfg::Config::set_option("av1-test", "done");  // no encoder self-test here
  auto background = std::make_shared<RecordingBackground>();
  const auto expected = role_parts({"main ipc server", "key release timer", "root sync", "trusted devices", "nat tests",
                                    "heartbeat", "child reaper", "mediators"});
  ServerPtr server;
  {
    asio::io_context io;
    asio::co_spawn(io, start_server_role(background), [&](std::exception_ptr e, ServerPtr s) {
      ASSERT_FALSE(e);
      server = std::move(s);
    });
    io.run_for(200ms);
    ASSERT_TRUE(server);
    EXPECT_TRUE(wait_until([&] { return background->calls().size() == expected.size(); }));
  }
  EXPECT_EQ(background->calls(), expected);
  EXPECT_EQ(logs.count("server started"), 1u);
}

TEST(ServerRole, ItsReconciliationRevokesGrantsOfOtherSettingsAndLeavesAMissingFileAlone) {
  namespace td = trusted_devices;
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  ServerBackground background;
  ASSERT_FALSE(std::filesystem::exists(cfg::Config2::file()));
  background.reconcile_trusted_devices();
  EXPECT_FALSE(std::filesystem::exists(cfg::Config2::file())) << "nothing is written";
  EXPECT_TRUE(logs.lines().empty()) << ::testing::PrintToString(logs.lines());

  ASSERT_TRUE(cfg::Config::set_permanent_password("host password 1"));
  td::Grants stale;
  stale.scope.emplace().fill(1);  // the scope of settings that are gone
  stale.records.emplace_back().verifier.fill(2);
  {
    auto guard = td::lock_grants_storage();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(td::save_grants(stale));
  }
  background.reconcile_trusted_devices();
  auto settings = td::load_trusted_device_settings();
  ASSERT_TRUE(settings) << settings.error().message;
  auto guard = td::lock_grants_storage();
  auto grants = td::load_grants();
  ASSERT_TRUE(grants) << grants.error().message;
  EXPECT_TRUE(grants->records.empty()) << "every grant is revoked";
  ASSERT_TRUE(grants->scope);
  EXPECT_EQ(*grants->scope, settings->scope) << "and the store is bound to the current settings";
  EXPECT_NE(grants->generation, stale.generation);
}

}  // namespace
}  // namespace vantor::server
