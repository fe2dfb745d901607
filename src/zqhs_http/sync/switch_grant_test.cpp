// test-label: rendezvous
// Switch-grant registration against a local API server: what is sent (never the code), that
// the signature verifies with the device key over the id, verifier and timestamp, the single
// retry with the server's time, and one error line for every way the answer can be wrong.
#include "src/zqhs_http/sync/switch_grant.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <deque>
#include <mutex>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;
using testkit::LocalHttpServer;

constexpr const char* kCode = "switch-code-4711";

// An API server that answers each grant with the next scripted (status, body) and keeps what
// it received.
class GrantServer {
 public:
  explicit GrantServer(std::deque<std::pair<unsigned, std::string>> script) : script_(std::move(script)) {}

  std::vector<nlohmann::json> grants() {
    std::lock_guard lock(mutex_);
    return grants_;
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string url() const { return http_.url(); }

 private:
  LocalHttpServer::Response answer(const LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex_);
    targets_.emplace_back(request.target());
    grants_.push_back(nlohmann::json::parse(request.body(), nullptr, false));
    if (script_.empty()) return LocalHttpServer::answer(404, "");
    auto [status, body] = script_.front();
    script_.pop_front();
    return LocalHttpServer::answer(status, body);
  }

  std::mutex mutex_;
  std::deque<std::pair<unsigned, std::string>> script_;
  std::vector<nlohmann::json> grants_;
  std::vector<std::string> targets_;
  LocalHttpServer http_{[this](const LocalHttpServer::Request& r) { return answer(r); }};
};

class SwitchGrant : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::Config::set_id("123456789");
    cfg::Config::get_key_pair();
  }

  // This task's lines.
  std::vector<std::string> task_lines() const {
    std::vector<std::string> out;
    for (auto& line : logs.lines())
      if (line.find("src/zqhs_http/sync/") != std::string::npos) out.push_back(line);
    return out;
  }
  // Registers the grant with `server` as the API server; the task's lines.
  std::vector<std::string> register_with(GrantServer& server) {
    cfg::Config::set_option("api-server", server.url());
    logs.clear();
    testing::run_task_to_end(register_switch_grant(kCode));
    return task_lines();
  }

  // Whether `grant` is signed by this device over its id, verifier and `timestamp`.
  static bool signature_verifies(const nlohmann::json& grant, const std::string& timestamp) {
    std::string message = "vantor/grant";
    for (const std::string& part : {grant["id"].get<std::string>(), grant["switch_code_verifier"].get<std::string>(), timestamp}) {
      message += '\0';
      message += part;
    }
    auto signature = zqh_common::password_security::base64_decode(grant["signature"].get<std::string>());
    const auto pk = cfg::Config::get_key_pair().public_key;
    return signature && signature->size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk.data()) == 0;
  }

  testkit::TempConfigHome home;
  zqh_common::ManualClock clock{1'700'000'000'999};
  zqh_common::ScopedClock installed{clock};
  testkit::LogCapture logs;
};

TEST_F(SwitchGrant, AcceptedGrantCarriesASignedVerifierAndNotTheCode) {
  GrantServer server({{200, R"({"accepted":true})"}});
  auto lines = register_with(server);
  EXPECT_TRUE(lines.empty()) << lines.front();  // success is quiet
  ASSERT_EQ(server.grants().size(), 1u);
  const auto grant = server.grants()[0];
  EXPECT_EQ(server.targets()[0], "/api/switch-grant");
  EXPECT_EQ(grant.size(), 4u) << grant.dump();
  EXPECT_EQ(grant["id"], "123456789");
  EXPECT_EQ(grant["timestamp"], "1700000000");
  EXPECT_EQ(grant.dump().find(kCode), std::string::npos);
  EXPECT_TRUE(signature_verifies(grant, "1700000000"));

  // The verifier is the labelled hash of the code's Base64 SHA-256, the same on every device.
  std::array<uint8_t, 32> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(kCode), std::strlen(kCode));
  std::string labelled = std::string("vantor/switch-code/v1") + '\0' + zqh_common::password_security::base64_encode(digest);
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(labelled.data()), labelled.size());
  EXPECT_EQ(grant["switch_code_verifier"], zqh_common::password_security::base64_encode(digest));
  EXPECT_EQ(switch_code_verifier(kCode), grant["switch_code_verifier"]);
}

// The switch-sides request answers at once: the registration goes on as a task of its own.
TEST_F(SwitchGrant, SpawnedRegistrationReturnsBeforeItsOutcome) {
  GrantServer server({{200, R"({"accepted":true})"}});
  cfg::Config::set_option("api-server", server.url());
  size_t sent_on_return = 99;
  testing::run_task_to_end([&]() -> zqh_common::Task<void> {
    zqh_common::Task<void> registration = spawn_switch_grant_registration(kCode);
    co_await std::move(registration);
    sent_on_return = server.grants().size();
  }());
  EXPECT_EQ(sent_on_return, 0u);
  EXPECT_EQ(server.grants().size(), 1u) << "the runtime ran it to its end";
  EXPECT_TRUE(task_lines().empty());
}

TEST_F(SwitchGrant, RejectedTimestampIsRetriedOnceWithTheServerTime) {
  GrantServer server({{200, R"({"accepted":false,"server_time":1700000456})"}, {200, R"({"accepted":true})"}});
  auto lines = register_with(server);
  ASSERT_EQ(server.grants().size(), 2u);
  const auto retry = server.grants()[1];
  EXPECT_EQ(retry["timestamp"], "1700000456");
  EXPECT_TRUE(signature_verifies(retry, "1700000456")) << "the signature covers the server's time";
  EXPECT_NE(retry["signature"], server.grants()[0]["signature"]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Switch grant timestamp rejected, retrying with server time"), std::string::npos);
}

TEST_F(SwitchGrant, EveryFailureEndsWithOneErrorLine) {
  struct Case {
    const char* name;
    std::deque<std::pair<unsigned, std::string>> script;
    size_t grants;
    std::string line;
  };
  const Case cases[] = {
      {"accepted as text", {{200, R"({"accepted":"true"})"}}, 1, "Failed to register switch grant: missing accepted response"},
      {"no accepted", {{200, R"({"server_time":5})"}}, 1, "Failed to register switch grant: missing accepted response"},
      {"not an object", {{200, "[true]"}}, 1, "Failed to register switch grant: missing accepted response"},
      {"not JSON", {{200, "<html>"}}, 1, "Failed to register switch grant: invalid response: "},
      {"number beyond a double", {{200, R"({"accepted":true,"server_time":1e999})"}}, 1,
       "Failed to register switch grant: invalid response: "},
      {"rejected", {{200, R"({"accepted":false})"}}, 1, "Failed to register switch grant: rejected by server"},
      {"negative time", {{200, R"({"accepted":false,"server_time":-1})"}}, 1, "Failed to register switch grant: rejected by server"},
      {"fractional time", {{200, R"({"accepted":false,"server_time":5.5})"}}, 1, "Failed to register switch grant: rejected by server"},
      {"rejected twice",
       {{200, R"({"accepted":false,"server_time":7})"}, {200, R"({"accepted":false,"server_time":8})"}},
       2,
       "Failed to register switch grant after retrying with server time"},
      {"server error", {{500, "{\"accepted\":true}"}}, 1, "Failed to register switch grant: HTTP request to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrantServer server(c.script);
    auto lines = register_with(server);
    EXPECT_EQ(server.grants().size(), c.grants);
    std::vector<std::string> errors;
    for (const auto& l : lines)
      if (l.find("ERROR") != std::string::npos) errors.push_back(l);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
  }
}

TEST_F(SwitchGrant, WithoutApiServerNothingHappens) {
  logs.clear();
  testing::run_task_to_end(register_switch_grant(kCode));
  EXPECT_TRUE(task_lines().empty());
}

TEST_F(SwitchGrant, WithoutDeviceKeyNothingIsSent) {
  cfg::Config::set_key_pair({cfg::Bytes(32, 1), cfg::Bytes(32, 2)});
  home.reload();
  GrantServer server({{200, R"({"accepted":true})"}});
  auto lines = register_with(server);
  EXPECT_TRUE(server.grants().empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to register switch grant: no device key"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vantor::zqhs_http
