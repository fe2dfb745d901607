// test-label: account
// Heartbeat ticks against a loopback API server on a manual clock: what is sent, pacing, the
// silent cases, and what the reply makes happen (web-console closes, strategy and timestamp).

#include "src/zqhs_http/sync/heartbeat.h"

#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/server/connection/close_requests.h"
#include "src/zqhs_http/sync/strategy.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <mutex>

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
          if (request.target() != "/api/heartbeat") return testkit::LocalHttpServer::answer(404, "");
          bodies_.push_back(json::parse(request.body()));
          return testkit::LocalHttpServer::answer(200, reply_);
        }) {
    cfg::Config::set_option("api-server", server_.url());
  }
  void tick() { vantor::testing::run_task(heartbeat_tick(state_)); }
  void reply(std::string text) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(text);
  }
  std::vector<json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  testkit::TempConfigHome home_;
  zqh_common::ManualClock clock_;
  zqh_common::ScopedClock scoped_{clock_};
  std::mutex mutex_;
  std::vector<json> bodies_;
  std::string reply_ = "{}";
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
  EXPECT_EQ(server_.requests(), 1);

  cfg::Config::set_option("api-server", "");
  cfg::BUILTIN_SETTINGS.set("register-device", "N");
  clock_.advance(1min);
  tick();
  EXPECT_EQ(server_.requests(), 1);
  EXPECT_FALSE(is_sysinfo_accepted());
  cfg::BUILTIN_SETTINGS.clear();
}

TEST_F(Heartbeat, DisconnectListsReachTheListedConnectionsOnly) {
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

  std::vector<server::ConnId> closed;
  std::mutex closed_mutex;
  auto inbox = [&](server::ConnId id) {
    return std::make_unique<server::CloseRequestInbox>(id, [&, id] {
      std::lock_guard lock(closed_mutex);
      closed.push_back(id);
    });
  };
  auto three = inbox(3), four = inbox(4), five = inbox(5);
  reply(R"({"disconnect":[3,5]})");
  tick();
  reply(R"({"disconnect":[4,"x"]})");
  clock_.advance(15s);
  tick();
  std::lock_guard lock(closed_mutex);
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<server::ConnId>{3, 5}));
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
  reply("not json");
  clock_.advance(15s);
  tick();
  EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), "1300");

  cfg::Status::set("sysinfo_hash", "abc");
  state_.sysinfo_uploaded = true;
  reply(R"({"sysinfo":null})");
  clock_.advance(15s);
  tick();
  EXPECT_FALSE(state_.sysinfo_uploaded);
  EXPECT_EQ(cfg::Status::get("sysinfo_hash"), "");
}

}  // namespace
}  // namespace vantor::zqhs_http
