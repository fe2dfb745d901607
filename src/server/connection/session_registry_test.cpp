// test-label: server
#include "src/server/connection/session_registry.h"

#include "src/server/video_qos/video_qos.h"

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vantor::server {
namespace {

class SessionRegistry : public ::testing::Test {
 protected:
  void SetUp() override { clear_session_tables_for_tests(); }
  void TearDown() override { clear_session_tables_for_tests(); }
  static void add_record(const PeerSessionKey& key) {
    with_session_record(key, [](RecentSession*) {}, [] {
      auto instant = std::make_shared<SharedInstant>();
      instant->at = std::chrono::steady_clock::now();
      return std::optional<RecentSession>(RecentSession{"pw", instant, false});
    });
  }
  PeerSessionKey key{"111", "alice", 7};
  testkit::LogCapture logs;
};

TEST_F(SessionRegistry, FileTransferEndingFirstKeepsTheRemoteSessionsRecord) {
  add_record(key);
  AuthedConnGuard remote(1, SessionScope::Remote, key);
  {
    AuthedConnGuard files(2, SessionScope::FileTransfer, key);
    drop_session_record(2, key);
    EXPECT_EQ(logs.count("skip remove session"), 1u);
    EXPECT_TRUE(has_session_record(key));
  }
  drop_session_record(1, key);
  EXPECT_FALSE(has_session_record(key));
  EXPECT_EQ(logs.count("remove session"), 2u);  // "skip remove session" and "remove session"
}

TEST_F(SessionRegistry, RemoteConnectionRemovesItsRecordEvenWithAnotherRemote) {
  add_record(key);
  AuthedConnGuard a(1, SessionScope::Remote, key);
  AuthedConnGuard b(2, SessionScope::Remote, key);
  drop_session_record(1, key);
  EXPECT_FALSE(has_session_record(key));
}

TEST_F(SessionRegistry, DroppingAMissingRecordChangesNothing) {
  drop_session_record(1, key);
  EXPECT_EQ(logs.count("session"), 0u);
}

TEST_F(SessionRegistry, NewerRemoteConnection) {
  AuthedConnGuard a(5, SessionScope::Remote, key);
  AuthedConnGuard files(9, SessionScope::FileTransfer, key);
  EXPECT_FALSE(has_newer_remote_conn(5, key)) << "own id and other scopes do not count";
  AuthedConnGuard b(7, SessionScope::Remote, key);
  EXPECT_TRUE(has_newer_remote_conn(5, key));
  EXPECT_FALSE(has_newer_remote_conn(7, key));
  EXPECT_FALSE(has_newer_remote_conn(5, PeerSessionKey{"111", "alice", 8}));
}

TEST_F(SessionRegistry, AuthorisedTableFollowsTheGuards) {
  std::vector<std::pair<size_t, size_t>> wakes;
  set_wake_request_sink([&](size_t all, size_t remote) { wakes.emplace_back(all, remote); });
  {
    AuthedConnGuard a(1, SessionScope::Remote, key);
    AuthedConnGuard b(2, SessionScope::PortForward, key);
    EXPECT_EQ(authed_conns().size(), 2u);
  }
  EXPECT_TRUE(authed_conns().empty());
  set_wake_request_sink(nullptr);
  EXPECT_EQ(wakes, (std::vector<std::pair<size_t, size_t>>{{1, 1}, {2, 1}, {1, 1}, {0, 0}}));
}

// Sessions that end together: each end's request must carry the table as it is when that
// request goes out, or a count taken before a later end and delivered after it keeps the
// machine awake with nobody connected.
TEST_F(SessionRegistry, WakeRequestsOfSessionsEndingTogetherCarryTheTableAsItIs) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;  // the first request waits in the sink until released
  bool holding = false;
  std::vector<std::pair<size_t, size_t>> wakes;
  auto held = std::make_unique<AuthedConnGuard>(41, SessionScope::PortForward, key);
  auto first = std::make_unique<AuthedConnGuard>(42, SessionScope::Remote, key);
  auto second = std::make_unique<AuthedConnGuard>(43, SessionScope::FileTransfer, key);
  set_wake_request_sink([&](size_t all, size_t remote) {
    std::unique_lock lock(mutex);
    wakes.emplace_back(all, remote);
    if (std::exchange(hold, false)) {
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !holding; });
    }
  });
  auto listed = [](ConnId id) {
    const auto conns = authed_conns();
    return std::any_of(conns.begin(), conns.end(), [&](const AuthedConnInfo& c) { return c.id == id; });
  };
  std::thread holder([&] { held.reset(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return holding; }));
  }
  std::thread ends_first([&] { first.reset(); });
  ASSERT_TRUE(testkit::eventually([&] { return !listed(42); }, 5s));
  std::this_thread::sleep_for(100ms);  // its request now waits for the sink
  std::thread ends_second([&] { second.reset(); });
  ASSERT_TRUE(testkit::eventually([&] { return !listed(43); }, 5s));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mutex);
    holding = false;
  }
  changed.notify_all();
  holder.join();
  ends_first.join();
  ends_second.join();
  set_wake_request_sink(nullptr);
  ASSERT_EQ(wakes.size(), 3u);
  EXPECT_EQ(wakes[0], (std::pair<size_t, size_t>{2, 1}));
  EXPECT_EQ(wakes[1], (std::pair<size_t, size_t>{0, 0})) << "a stale count went out after a later end";
  EXPECT_EQ(wakes[2], (std::pair<size_t, size_t>{0, 0})) << "a stale count went out after a later end";
}

// Quality control holds one record per connection that receives video, from authorisation
// to the end; without it the frame rate never leaves its start value.
TEST_F(SessionRegistry, VideoSessionsTakePartInQualityControl) {
  auto users = [] {
    std::vector<ConnId> ids;
    with_video_qos([&](VideoQoS& qos) {
      for (const auto& [id, user] : qos.users()) ids.push_back(id);
    });
    return ids;
  };
  {
    AuthedConnGuard remote(31, SessionScope::Remote, key);
    AuthedConnGuard camera(32, SessionScope::ViewCamera, key);
    AuthedConnGuard files(33, SessionScope::FileTransfer, key);
    AuthedConnGuard forward(34, SessionScope::PortForward, key);
    EXPECT_EQ(users(), (std::vector<ConnId>{31, 32}));
    // A measured round trip now reaches the connection's controller.
    with_video_qos([](VideoQoS& qos) { qos.user_network_delay(31, 20); });
    with_video_qos([](VideoQoS& qos) { EXPECT_TRUE(qos.users().at(31).fps.has_value()); });
  }
  EXPECT_TRUE(users().empty());
}

TEST_F(SessionRegistry, CombinedControlPermission) {
  EXPECT_FALSE(combined_control_permission(11, true));
  register_control_permissions(1, uint64_t{2} << 22);  // index 11 on
  register_control_permissions(2, uint64_t{1} << 22);  // index 11 off
  EXPECT_EQ(combined_control_permission(11, true), false);
  EXPECT_EQ(combined_control_permission(11, false), true);
  unregister_control_permissions(2);
  EXPECT_EQ(combined_control_permission(11, true), true);
  EXPECT_FALSE(combined_control_permission(3, true));
}

TEST_F(SessionRegistry, LiveIds) {
  register_live_conn(3);
  register_live_conn(3);
  register_live_conn(4);
  unregister_live_conn(3);
  EXPECT_EQ(live_conn_ids(), std::vector<ConnId>{4});
}

}  // namespace
}  // namespace vantor::server
