// test-label: account
// Heartbeat ticks against a loopback API server on a manual clock: what is sent, pacing, the
// silent cases, failed requests, and what the reply makes happen (web-console close lists,
// strategy and timestamp).

#include "src/zqhs_http/sync/heartbeat.h"

#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/zqhs_http/sync/strategy.h"
#include "src/zqhs_http/sync/sync_signals.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
using nlohmann::json;
using namespace std::chrono_literals;

class Heartbeat : public ::testing::Test {
 protected:
  Heartbeat()
      : server_([this](const testkit::LocalHttpServer::Request& request) {
          std::lock_guard lock(mutex_);
          if (request.target() == "/api/sysinfo") {
            uploads_.push_back(json::parse(request.body()));
            return testkit::LocalHttpServer::answer(200, sysinfo_reply_);
          }
          if (request.target() != "/api/heartbeat") return testkit::LocalHttpServer::answer(404, "");
          bodies_.push_back(json::parse(request.body()));
          return testkit::LocalHttpServer::answer(heartbeat_status_, reply_);
        }) {
    cfg::Config::set_option("api-server", server_.url());
    state_.read_facts = [this] {
      std::lock_guard lock(mutex_);
      return facts_;
    };
  }
  void tick() { vantor::testing::run_task_to_end(heartbeat_tick(state_)); }
  void reply(std::string text) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(text);
  }
  std::vector<json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<json> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  void sysinfo_reply(std::string text) {
    std::lock_guard lock(mutex_);
    sysinfo_reply_ = std::move(text);
  }
  void console_user(std::string user) {
    std::lock_guard lock(mutex_);
    facts_.console_user = std::move(user);
  }

  testkit::TempConfigHome home_;
  zqh_common::ManualClock clock_;
  zqh_common::ScopedClock scoped_{clock_};
  std::mutex mutex_;
  std::vector<json> bodies_, uploads_;
  std::string reply_ = "{}", sysinfo_reply_ = "SYSINFO_UPDATED";
  unsigned heartbeat_status_ = 200;
  SystemFacts facts_{"Test CPU  ", 3200, 8, 4, 16ull << 30, "Debian GNU/Linux 12 (bookworm)", "desk", "alice"};
  testkit::LocalHttpServer server_;
  HeartbeatState state_;
};

TEST_F(Heartbeat, TheDeliveredBuildSendsNothing) {
  EXPECT_FALSE(kHeartbeatEnabled);
  start_heartbeat_sync();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_FALSE(is_sysinfo_accepted());
}

TEST_F(Heartbeat, BodyAndPacingWithoutConnections) {
  cfg::LocalConfig::set_option(kStrategyTimestampOption, "77");
  tick();
  ASSERT_EQ(bodies().size(), 1u);
  const json body = bodies()[0];
  EXPECT_EQ(body["id"], cfg::Config::get_id());
  EXPECT_TRUE(body["uuid"].is_string() && !body["uuid"].get<std::string>().empty());
  EXPECT_TRUE(body["ver"].is_number_integer());
  EXPECT_EQ(body["modified_at"], 77);
  EXPECT_FALSE(body.contains("conns")) << "no key for an empty list";

  clock_.advance(14s);
  tick();
  EXPECT_EQ(bodies().size(), 1u) << "idle: at most one heartbeat every 15 s";
  clock_.advance(1s);
  tick();
  EXPECT_EQ(bodies().size(), 2u);
  EXPECT_EQ(heartbeat_body({3, 5}, 0)["conns"], json::array({3, 5}));
}

TEST_F(Heartbeat, SilentWithoutAServerOrWithTheServiceStopped) {
  set_sysinfo_accepted(true);
  cfg::Config::set_option("stop-service", "Y");
  tick();
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_TRUE(is_sysinfo_accepted()) << "a stopped service keeps the flag";
  cfg::Config::set_option("stop-service", "N");
  tick();
  EXPECT_EQ(bodies().size(), 1u);
  EXPECT_TRUE(is_sysinfo_accepted());

  cfg::Config::set_option("api-server", "");
  cfg::BUILTIN_SETTINGS.set("register-device", "N");
  clock_.advance(1min);
  const int before = server_.requests();
  tick();
  EXPECT_EQ(server_.requests(), before);
  EXPECT_FALSE(is_sysinfo_accepted()) << "no API server: the server holds nothing of ours";
  cfg::BUILTIN_SETTINGS.clear();
}

TEST_F(Heartbeat, DisconnectListsAreBroadcastWhole) {
  struct Case {
    const char* name;
    json value;
    std::optional<std::vector<int32_t>> ids;
  };
  const std::vector<Case> cases = {
      {"two ids", json::array({3, 5}), std::vector<int32_t>{3, 5}},
      {"empty", json::array(), std::vector<int32_t>{}},
      {"negative and extremes", json::array({-2147483648LL, 2147483647}), std::vector<int32_t>{INT32_MIN, INT32_MAX}},
      {"a text among them", json::array({3, "5"}), std::nullopt},
      {"a fraction", json::array({3, 5.5}), std::nullopt},
      {"beyond 32 bits", json::array({3, 4294967296LL}), std::nullopt},
      {"not an array", json(3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_disconnect_list(c.value), c.ids);
  }

  SyncSignalReceiver receiver = subscribe_sync_signals();
  auto received = [&] {
    std::vector<SyncSignal> lists;
    while (auto list = receiver.try_recv()) lists.push_back(*list);
    return lists;
  };
  const std::vector<std::pair<const char*, std::vector<SyncSignal>>> replies = {
      {R"({"disconnect":[3,5]})", {{3, 5}}},
      {R"({"disconnect":[4,"x"]})", {}},
      {R"({"disconnect":[]})", {{}}},
      {R"({"disconnect":{"3":true}})", {}},
  };
  for (const auto& [text, lists] : replies) {
    SCOPED_TRACE(text);
    reply(text);
    clock_.advance(15s);
    tick();
    EXPECT_EQ(received(), lists);
  }
}

// A failed request: the reply steps are skipped and the warning is rate-limited to one in 600 s,
// the next one counting every failure since the last line.
TEST_F(Heartbeat, FailedRequestsWarnAtMostEvery600Seconds) {
  SyncSignalReceiver receiver = subscribe_sync_signals();
  testkit::LogCapture logs;
  heartbeat_status_ = 500;
  reply(R"({"disconnect":[3],"modified_at":99})");
  for (auto at : {0s, 100s, 200s}) {
    SCOPED_TRACE(at.count());
    tick();
    clock_.advance(100s);
  }
  EXPECT_EQ(logs.count("Heartbeat failed: "), 1u);
  EXPECT_FALSE(receiver.try_recv()) << "nothing of a failed reply is acted on";
  EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "");
  clock_.advance(400s);  // 700 s after the first
  tick();
  EXPECT_EQ(logs.count("Heartbeat failed: "), 2u);
  EXPECT_EQ(logs.count(" (x3)"), 1u);
  EXPECT_EQ(bodies().size(), 4u);
}

TEST_F(Heartbeat, StrategyAndTimestampFromTheReply) {
  reply(R"({"strategy":{"config_options":{"enable-audio":"N","api-server":"http://evil.example"}},"modified_at":1234})");
  tick();
  EXPECT_EQ(cfg::Config::get_option("enable-audio"), "N");
  EXPECT_EQ(cfg::Config::get_option("api-server"), server_.url());
  EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "1234");

  // Not a strategy: ignored, the timestamp still taken; an answer that is not JSON changes nothing.
  reply(R"({"strategy":7,"modified_at":1300})");
  clock_.advance(15s);
  tick();
  EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "1300");
  EXPECT_EQ(bodies().back()["modified_at"], 1234);
  // A strategy giving a member twice is not one either, whichever of the two would count.
  for (const char* twice : {R"({"config_options":{"enable-audio":"Y"},"config_options":{"enable-audio":"Y"}})",
                            R"({"config_options":{"enable-audio":"Y","enable-audio":"Y"}})",
                            R"([{"enable-audio":"Y"},{"x":"1","x":"2"}])"}) {
    SCOPED_TRACE(twice);
    reply(std::string(R"({"strategy":)") + twice + R"(,"modified_at":1310})");
    clock_.advance(15s);
    tick();
    EXPECT_EQ(cfg::Config::get_option("enable-audio"), "N");
    EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "1310");
  }
  reply("not json");
  clock_.advance(15s);
  tick();
  EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "1310");

  cfg::Status::set("sysinfo_hash", "abc");
  state_.sysinfo_uploaded = true;
  reply(R"({"sysinfo":null})");
  clock_.advance(15s);
  tick();
  EXPECT_FALSE(state_.sysinfo_uploaded);
  EXPECT_EQ(cfg::Status::get("sysinfo_hash"), "");
}

TEST_F(Heartbeat, SystemInformationIsUploadedUntilAcceptedAndAgainForAnotherUser) {
  cfg::Config::set_option("preset-device-username", "desk-user");
  tick();
  ASSERT_EQ(uploads().size(), 1u);
  const json record = uploads()[0];
  EXPECT_EQ(record["cpu"], "Test CPU, 3.2GHz, 8/4 cores");
  EXPECT_EQ(record["memory"], "16GB");
  EXPECT_EQ(record["os"], "linux / Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(record["hostname"], "desk");
  EXPECT_EQ(record["username"], "desk-user") << "the preset replaces the console owner";
  EXPECT_EQ(record["id"], cfg::Config::get_id());
  EXPECT_TRUE(is_sysinfo_accepted());

  clock_.advance(15s);
  tick();
  EXPECT_EQ(uploads().size(), 1u) << "accepted for this console user";
  console_user("bob");
  clock_.advance(15s);
  tick();
  EXPECT_EQ(uploads().size(), 2u) << "another console user";

  // Unexpected answers wait 120 s; "ID_NOT_FOUND" retries at once.
  console_user("carol");
  sysinfo_reply("busy");
  clock_.advance(15s);
  tick();
  EXPECT_EQ(uploads().size(), 3u);
  clock_.advance(119s);
  tick();
  EXPECT_EQ(uploads().size(), 3u);
  clock_.advance(1s);
  sysinfo_reply("ID_NOT_FOUND");
  tick();
  EXPECT_EQ(uploads().size(), 4u);
  tick();
  EXPECT_EQ(uploads().size(), 5u);
  EXPECT_EQ(sysinfo_url("http://heartbeat.example/api/heartbeat"), "http://sysinfo.example/api/sysinfo");
}

// Names and texts read from the system are bytes: one that is not UTF-8 (a Latin-1 user name,
// an os-release written by hand) must not end the tick; the record goes out with the bytes
// replaced.
TEST_F(Heartbeat, SystemTextsThatAreNotUtf8StillUpload) {
  {
    std::lock_guard lock(mutex_);
    facts_.console_user = "jos\xe9";
    facts_.os_version = "Linux \xff\xfe";
  }
  ASSERT_NO_THROW(tick());
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]["username"], "jos\xef\xbf\xbd");
  EXPECT_EQ(uploads()[0]["os"], "linux / Linux \xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(is_sysinfo_accepted());
  EXPECT_EQ(bodies().size(), 1u) << "the heartbeat of the tick went out too";

  clock_.advance(15s);
  tick();
  EXPECT_EQ(uploads().size(), 1u) << "accepted for this console user, bytes and all";
}

TEST(SystemFacts, NumbersInShortestForm) {
  struct Case {
    double mhz;
    uint64_t memory;
    const char* cpu;
    const char* gb;
  };
  for (const Case c : {Case{3200, 16ull << 30, "X, 3.2GHz, 2/1 cores", "16GB"},
                       Case{2496.123, (3ull << 30) / 2, "X, 2.5GHz, 2/1 cores", "1.5GB"},
                       Case{0, 0, "2/1 cores", "0GB"}}) {
    SystemFacts facts{"X", c.mhz, 2, 1, c.memory, "", "h", ""};
    const json record = sysinfo_base_record(facts);
    EXPECT_EQ(record["cpu"], c.cpu);
    EXPECT_EQ(record["memory"], c.gb);
    EXPECT_EQ(record["os"], "linux / ");
    EXPECT_FALSE(record.contains("username"));
  }
  const SystemFacts here = read_system_facts();
  EXPECT_GE(here.logical_cpus, 1u);
  EXPECT_GT(here.memory_bytes, 0u);
}

}  // namespace
}  // namespace vantor::zqhs_http
