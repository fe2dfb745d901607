// test-label: account
// Strategy options from heartbeat replies: what a strategy may set, how empty values meet the
// defaults, the trusted-device policy path and the timestamp.

#include "src/zqhs_http/sync/strategy.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>


namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
using nlohmann::json;

class StrategyOptions : public ::testing::Test {
 protected:
  zqh_common::Result<void> apply(const json& strategy) { return vantor::testing::run_task_to_end(apply_strategy(strategy)); }
  testkit::TempConfigHome home_;
};

// Every denied key is kept back (its stored value untouched) while the rest of the strategy
// applies; the warning names what was removed.
TEST_F(StrategyOptions, DeniedKeysAreKeptBackAndTheRestApplies) {
  testkit::LogCapture log;
  cfg::Config::set_option("api-server", "https://api.example.net");
  ASSERT_TRUE(apply(json{{"config_options", {{"api-server", "https://evil.example"}, {"enable-audio", "N"}}}}));
  EXPECT_EQ(cfg::Config::get_option("api-server"), "https://api.example.net");
  EXPECT_EQ(cfg::Config::get_option("enable-audio"), "N");
  EXPECT_EQ(log.count("Rejected heartbeat strategy options: [\"api-server\"]"), 1u);
  EXPECT_EQ(log.count("strategy updated"), 1u);

  for (std::string_view denied : kStrategyDeniedKeys) {
    const std::string key(denied);
    SCOPED_TRACE(key);
    cfg::Config::set_option(key, "local-value");
    const std::string before = cfg::Config::get_option(key);
    ASSERT_TRUE(apply(json{{"config_options", {{key, "from-server"}, {"enable-camera", "N"}}}}));
    EXPECT_EQ(cfg::Config::get_option(key), before);
    EXPECT_EQ(cfg::Config::get_option("enable-camera"), "N");
    ASSERT_TRUE(apply(json{{"config_options", {{key, ""}}}}));
    EXPECT_EQ(cfg::Config::get_option(key), before) << "an empty value must not clear it either";
    cfg::Config::set_option("enable-camera", "");
  }
  cfg::OptionMap filtered{{"whitelist", "0.0.0.0/0"}, {"approve-mode", "password"}, {"proxy-url", "socks5://x"},
                          {"telegram-bot-api", "https://evil.example"}, {"enable-audio", "Y"}};
  filter_strategy_options(filtered);
  EXPECT_EQ(filtered, (cfg::OptionMap{{"enable-audio", "Y"}}));
}

TEST_F(StrategyOptions, ShapesOfTheStrategyValue) {
  struct Case {
    const char* name;
    json strategy;
    std::optional<cfg::OptionMap> expected;
  };
  const std::vector<Case> cases = {
      {"object", json{{"config_options", {{"a", "1"}}}, {"extra", {{"x", "y"}}}}, cfg::OptionMap{{"a", "1"}}},
      {"array", json::array({json{{"a", "1"}}, json{{"x", "y"}}}), cfg::OptionMap{{"a", "1"}}},
      {"array of one", json::array({json{{"a", "1"}}}), cfg::OptionMap{{"a", "1"}}},
      {"only extra", json{{"extra", json::object()}}, cfg::OptionMap{}},
      {"other members ignored", json{{"config_options", {{"a", "1"}}}, {"more", 3}}, cfg::OptionMap{{"a", "1"}}},
      {"number", json(5), std::nullopt},
      {"text", json("a"), std::nullopt},
      {"array starting with a text", json::array({"a"}), std::nullopt},
      {"three elements", json::array({json::object(), json::object(), json::object()}), std::nullopt},
      {"value not a text", json{{"config_options", {{"a", 1}}}}, std::nullopt},
      {"extra value not a text", json{{"extra", {{"a", true}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_strategy_options(c.strategy), c.expected);
  }
  // An invalid strategy changes nothing and counts as applied.
  cfg::Config::set_option("enable-audio", "N");
  EXPECT_TRUE(apply(json::array({"enable-audio"})));
  EXPECT_EQ(cfg::Config::get_option("enable-audio"), "N");
}

// An empty value removes the stored option, or overrides a non-empty default with "".
TEST_F(StrategyOptions, EmptyValuesAgainstTheDefaults) {
  cfg::DEFAULT_SETTINGS.set("custom-default", "on");
  cfg::Config::set_option("custom-default", "off");
  cfg::Config::set_option("plain-option", "stored");
  ASSERT_TRUE(apply(json{{"config_options", {{"custom-default", ""}, {"plain-option", ""}}}}));
  EXPECT_EQ(cfg::Config::get_option("custom-default"), "");
  EXPECT_EQ(cfg::Config::get_option("plain-option"), "");
  EXPECT_EQ(cfg::Config::get_options().count("plain-option"), 0u);
  cfg::DEFAULT_SETTINGS.clear();
}

// A strategy is stored while the service runs: what the running rendezvous mediators and the
// audio service read when they start must restart them when the strategy changes it, or the
// device goes on with the old setting.
TEST_F(StrategyOptions, ChangesThatServicesReadAtStartRestartThem) {
  struct Case {
    const char* name;
    cfg::OptionMap options;
    bool mediators, audio;  // what restarts
  };
  const std::vector<Case> cases = {
      {"UDP switched off", {{"disable-udp", "Y"}}, true, false},
      {"the same again", {{"disable-udp", "Y"}}, false, false},
      {"another audio input", {{"audio-input", "Mic 2"}}, false, true},
      {"an unrelated option", {{"enable-audio", "N"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    rendezvous_mediator::RESTART_REQUESTED = false;
    ASSERT_TRUE(apply(json{{"config_options", c.options}}));
    for (const auto& [key, value] : c.options) EXPECT_EQ(cfg::Config::get_option(key), value);
    EXPECT_EQ(rendezvous_mediator::RESTART_REQUESTED.load(), c.mediators);
    EXPECT_EQ(log.count("server restart"), c.mediators ? 1u : 0u);
    EXPECT_EQ(log.count("restart the audio service"), c.audio ? 1u : 0u);
  }
  rendezvous_mediator::RESTART_REQUESTED = false;
  rendezvous_mediator::STOP_MEDIATORS = false;
}

TEST_F(StrategyOptions, TimestampIsTakenOnlyFromA64BitIntegerThatChanged) {
  struct Case {
    const char* name;
    json reply;
    int64_t sent;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"new value", json{{"modified_at", 1700000000}}, 0, "1700000000"},
      {"negative", json{{"modified_at", -5}}, 0, "-5"},
      {"same as sent", json{{"modified_at", 42}}, 42, ""},
      {"fraction", json{{"modified_at", 1.5}}, 0, ""},
      {"text of digits", json{{"modified_at", "123"}}, 0, ""},
      {"beyond 64 bits signed", json{{"modified_at", 18446744073709551615ull}}, 0, ""},
      {"missing", json{{"strategy", 1}}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::LocalConfig::set_option(kStrategyTimestampOption, "");
    take_strategy_timestamp(c.reply, c.sent);
    EXPECT_EQ(cfg::LocalConfig::get_option(kStrategyTimestampOption), c.stored);
  }
  for (const auto& [text, value] : std::vector<std::pair<std::string, int64_t>>{{"", 0}, {"12x", 0}, {"-9", -9}, {"77", 77}}) {
    cfg::LocalConfig::set_option(kStrategyTimestampOption, text);
    EXPECT_EQ(strategy_timestamp(), value) << text;
  }
}

}  // namespace
}  // namespace vantor::zqhs_http
