// test-label: config
// Device deployment against a local API server: the request, each answer's outcome, and what
// is stored in the server process.

#include "src/ui_interface/deploy.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/ipc/data.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/ipc_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace vantor::ui_interface {
namespace {

namespace cfg = zqh_common::config;
using ipc::Data;
namespace http = boost::beast::http;

// An API server answering every request with `body`, keeping what it got.
struct ApiRig {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  std::mutex mutex;
  std::vector<testkit::LocalHttpServer::Request> got;
  std::string body;
  testkit::LocalHttpServer server{[this](const testkit::LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    got.push_back(request);
    testkit::LocalHttpServer::Response response{http::status::ok, 11};
    response.body() = body;
    response.prepare_payload();
    return response;
  }};
  ApiRig() {
    cfg::Config::set_option("api-server", server.url());
    cfg::Config::set_id("123456789");
  }
  std::vector<testkit::LocalHttpServer::Request> requests() {
    std::lock_guard lock(mutex);
    return got;
  }
};

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}

std::string describe(const DeployOutcome& outcome) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Deployed>) return "deployed";
        else if constexpr (std::is_same_v<T, NotEnabled>) return "not enabled";
        else if constexpr (std::is_same_v<T, InvalidInput>) return "invalid input";
        else if constexpr (std::is_same_v<T, IdTaken>) return "id taken " + o.id;
        else return "failed: " + o.message;
      },
      outcome);
}

TEST(Deploy, EachAnswerGivesItsOutcome) {
  struct Case {
    std::string answer;
    std::optional<std::string> id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"result":"OK"})", std::nullopt, "deployed"},
      {R"({"result":"NOT_ENABLED","extra":1})", std::nullopt, "not enabled"},
      {R"({"result":"INVALID_INPUT"})", std::nullopt, "invalid input"},
      {R"({"result":"ID_TAKEN"})", "abcdef1", "id taken abcdef1"},
      {R"({"result":"ID_TAKEN"})", std::nullopt, "id taken 123456789"},
      {"plain text", std::nullopt, "failed: plain text"},
      {R"({"result":7})", std::nullopt, R"(failed: {"result":7})"},
      {R"({"result":"MAYBE"})", std::nullopt, R"(failed: {"result":"MAYBE"})"},
      {"", std::nullopt, "failed: Unknown response."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ApiRig rig;
    rig.body = c.answer;
    EXPECT_EQ(describe(deploy(" \tsecret-token\n", c.id)), c.want);
    auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method(), http::verb::post);
    EXPECT_EQ(requests[0].target(), "/api/devices/deploy");
    EXPECT_EQ(requests[0][http::field::authorization], "Bearer secret-token");
    // Exactly three members, in this order.
    auto body = nlohmann::ordered_json::parse(requests[0].body());
    std::vector<std::string> keys;
    for (auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "pk", "uuid"}));
    EXPECT_EQ(body["id"], c.id.value_or("123456789"));
    EXPECT_FALSE(body["pk"].get<std::string>().empty());
  }
}

TEST(Deploy, RefusalsSendNothing) {
  ApiRig rig;
  rig.body = R"({"result":"OK"})";
  EXPECT_EQ(describe(deploy(" \n\t ", std::nullopt)), "failed: token is required!");
  EXPECT_TRUE(rig.requests().empty());
  // The token goes into a request header, where a line break inside it would add a header.
  for (const auto& token : std::vector<std::string>{"t\r\nX-Injected: 1", "t\nX-Injected: 1", std::string("t\0u", 3)}) {
    EXPECT_EQ(describe(deploy(token, std::nullopt)), "failed: The token must be one line of text.");
  }
  EXPECT_TRUE(rig.requests().empty());
  // A requested ID that is not text (typed in a Latin-1 terminal, say) cannot go into the request.
  EXPECT_EQ(describe(deploy("t", std::string("M\xfcller"))), "failed: The requested ID is not UTF-8 text.");
  EXPECT_TRUE(rig.requests().empty());
  cfg::Config::set_option("api-server", "http://127.0.0.1:1");
  EXPECT_TRUE(describe(deploy("t", std::nullopt)).starts_with("failed: Request failed: "));
}

// The server process's main channel: its ID, then what the deployment stored and told.
TEST(Deploy, OnlyADifferentRequestedIdIsStoredThenTheServerIsTold) {
  struct Case {
    std::string answer;
    std::optional<std::string> id;
    bool stored;
    bool told;
  };
  const std::vector<Case> cases = {
      {R"({"result":"OK"})", "newid77", true, true},
      {R"({"result":"OK"})", "987654321", false, true},
      {R"({"result":"OK"})", std::nullopt, false, true},
      {R"({"result":"ID_TAKEN"})", "newid77", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("no id") + " " + c.answer);
    ApiRig rig;
    rig.body = c.answer;
    testkit::IpcResponder server([](const Data& d) {
      auto* config = std::get_if<Data::Config>(&d.value);
      if (!config || std::get<1>(config->value)) return testkit::IpcAnswer{};
      const std::string name = std::get<0>(config->value);
      return testkit::answer_with(
          make(Data::Config{{name, name == "id" ? std::optional<std::string>("987654321") : std::nullopt}}));
    });
    deploy("token", c.id);
    // After the asks for the ID and its salt: the stored ID and the notice, each on its own
    // connection (so in either order).
    std::vector<std::string> after_ask;
    for (const auto& d : server.received(2 + c.stored + c.told)) {
      if (auto* config = std::get_if<Data::Config>(&d.value); config && std::get<1>(config->value)) {
        after_ask.push_back("set " + std::get<0>(config->value) + "=" + *std::get<1>(config->value));
      } else if (std::holds_alternative<Data::Deployed>(d.value)) {
        after_ask.push_back("deployed");
      }
    }
    std::sort(after_ask.begin(), after_ask.end());
    std::vector<std::string> want;
    if (c.told) want.push_back("deployed");
    if (c.stored) want.push_back("set id=" + *c.id);
    EXPECT_EQ(after_ask, want);
  }
}

TEST(Deploy, WithoutTheServerProcessTheStoreFailsAndTheNoticeIsOnlyLogged) {
  ApiRig rig;
  rig.body = R"({"result":"OK"})";
  EXPECT_TRUE(describe(deploy("t", "newid77")).starts_with("failed: Failed to persist deployed id locally: "));
  EXPECT_EQ(describe(deploy("t", std::nullopt)), "deployed");
  EXPECT_EQ(rig.logs.count("Failed to notify deployed state: "), 1u);
}

}  // namespace
}  // namespace vantor::ui_interface
