// test-label: server
// Keeping the machine awake during incoming sessions: the wake lock follows the authorised
// connections and the option, and the option is re-checked against what the worker applied.

#include "src/server/keep_awake.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/server/connection/session_registry.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <mutex>

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

// Records what happens to the wake locks it hands out.
class FakeAssertions : public platform::PowerAssertions {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    }
    std::vector<std::string> take() {
      std::lock_guard lock(mutex);
      return std::exchange(events, {});
    }
  };
  class Lock : public platform::WakeLock {
   public:
    explicit Lock(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~Lock() override { log_->add("release"); }
    zqh_common::Result<void> set_display(bool on) override {
      log_->add(on ? "display on" : "display off");
      if (fail_display) return zqh_common::Error::other("no AwakeHandle");
      return {};
    }
    bool fail_display = false;

   private:
    std::shared_ptr<Log> log_;
  };
  std::unique_ptr<platform::WakeLock> new_wakelock(bool display) override {
    log->add(display ? "new with display" : "new");
    auto lock = std::make_unique<Lock>(log);
    lock->fail_display = fail_display;
    return lock;
  }
  std::shared_ptr<Log> log = std::make_shared<Log>();
  bool fail_display = false;
};

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_session_tables_for_tests(); }
  void TearDown() override { set_wake_request_sink(nullptr); }
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
};

TEST_F(KeepAwakeTest, LockFollowsTheConnectionsAndTheOption) {
  auto assertions = std::make_shared<FakeAssertions>();
  bool option = true;
  KeepAwake keep(assertions, [&] { return option; });
  struct Step {
    size_t all, remote;
    bool option;
    std::vector<std::string> events;
  };
  const Step steps[] = {
      {0, 0, true, {}},
      {1, 0, true, {"new"}},
      {2, 1, true, {"display on"}},
      {2, 1, true, {}},
      {1, 0, true, {"display off"}},
      {1, 0, false, {"release"}},
      {1, 1, true, {"new with display"}},
      {0, 0, true, {"release"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.all) + "/" + std::to_string(s.remote));
    option = s.option;
    keep.apply(s.all, s.remote);
    EXPECT_EQ(assertions->log->take(), s.events);
    EXPECT_EQ(keep_awake_seen(), s.option);
  }
  EXPECT_EQ(logs.count("drop wakelock"), 2u);
  EXPECT_EQ(logs.count("set wakelock display to true"), 1u);
}

TEST_F(KeepAwakeTest, FailedDisplaySwitchIsLoggedAndTheLockKept) {
  auto assertions = std::make_shared<FakeAssertions>();
  assertions->fail_display = true;
  KeepAwake keep(assertions, [] { return true; });
  keep.apply(1, 0);
  keep.apply(1, 1);
  EXPECT_TRUE(keep.holds_lock());
  EXPECT_EQ(logs.count("failed to set wakelock display to true: no AwakeHandle"), 1u);
}

TEST_F(KeepAwakeTest, RecheckAsksAgainOnlyWhenTheOptionDiffersFromTheAppliedOne) {
  int requests = 0;
  set_wake_request_sink([&](size_t, size_t) { ++requests; });
  zqh_common::config::Config::set_option("keep-awake-during-incoming-sessions", "Y");
  recheck_keep_awake_option();
  EXPECT_EQ(requests, 1) << "before the worker ran, always";
  set_keep_awake_seen(true);
  recheck_keep_awake_option();
  EXPECT_EQ(requests, 1);
  zqh_common::config::Config::set_option("keep-awake-during-incoming-sessions", "N");
  recheck_keep_awake_option();
  EXPECT_EQ(requests, 2);
}

TEST_F(KeepAwakeTest, WorkerTakesTheLockForAnAuthorisedConnection) {
  auto assertions = std::make_shared<FakeAssertions>();
  auto worker = std::make_shared<KeepAwakeWorker>(KeepAwake(assertions, [] { return true; }));
  set_wake_request_sink([worker](size_t all, size_t remote) { worker->request(all, remote); });
  { AuthedConnGuard guard(5, SessionScope::Remote, {"1", "a", 1}); }
  std::vector<std::string> events;
  for (int i = 0; i < 200 && events.size() < 2; ++i) {
    for (auto& e : assertions->log->take()) events.push_back(e);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"new with display", "release"}));
}

}  // namespace
}  // namespace vantor::server
