// test-label: account
// The account login through the exports against a local HTTP server standing in for the API
// server: the result before any request, the three phases of a login with remember-me, code
// request failures, polling through malformed replies, the query time-out, cancel, and a
// second start superseding the first.
#include "libs/zqh_common/src/config/local_config.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/zqhs_http/account/account.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::LocalHttpServer;
using testkit::PortCapture;
using namespace testkit::wire_calls;
using namespace std::chrono_literals;

const char* kRecord =
    R"({"access_token":"tok-1","type":"access_token","extra":1,"user":{"name":"ann","email":"a@x","status":0,)"
    R"("info":{"email_verification":true,"login_device_whitelist":[{"data":"d","info":{"os":"linux","type":"client","name":"h"},"exp":9}],"other":{"k":"v"}},"is_admin":true}})";
const char* kRecordJson =
    R"({"access_token":"tok-1","type":"access_token","tfa_type":"","secret":"","user":{"name":"ann","display_name":null,)"
    R"("avatar":null,"email":"a@x","note":null,"status":0,"info":{"email_verification":true,"email_alarm_notification":false,)"
    R"("login_device_whitelist":[{"data":"d","info":{"os":"linux","type":"client","name":"h"},"exp":9}],"other":{"k":"v"}},)"
    R"("is_admin":true,"third_auth_type":null}})";

// The API server: "/api/oidc/auth" answers `code_reply` (with "{op}" replaced by the request's
// op); each auth query takes the next scripted reply, the last one repeating.
class ApiServer {
 public:
  ApiServer()
      : server_([this](const LocalHttpServer::Request& r) {
          std::unique_lock lock(mutex_);
          const std::string target(r.target());
          if (target.starts_with("/api/oidc/auth-query")) {
            queries_.push_back(target);
            released_.wait(lock, [this] { return !hold_; });
            std::string body = queries_script_.front();
            if (queries_script_.size() > 1) queries_script_.pop_front();
            return LocalHttpServer::answer(200, body);
          }
          if (target == "/api/oidc/auth") {
            auto request = json::parse(r.body(), nullptr, false);
            auth_requests_.push_back(request);
            std::string body = code_reply_;
            for (size_t at; (at = body.find("{op}")) != std::string::npos;) body.replace(at, 4, request.value("op", ""));
            return LocalHttpServer::answer(code_status_, body);
          }
          return LocalHttpServer::answer(404, "{}");
        }) {}
  void script(std::string code_reply, std::deque<std::string> queries, unsigned code_status = 200) {
    std::lock_guard lock(mutex_);
    code_reply_ = std::move(code_reply);
    queries_script_ = std::move(queries);
    code_status_ = code_status;
    queries_.clear();
    auth_requests_.clear();
  }
  std::vector<std::string> queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  std::vector<json> auth_requests() {
    std::lock_guard lock(mutex_);
    return auth_requests_;
  }
  std::string url() const { return server_.url(); }
  // While held, an auth query is answered only once released: its login thread stays busy.
  void hold_queries(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_ = hold;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  std::string code_reply_;
  unsigned code_status_ = 200;
  std::deque<std::string> queries_script_{"{}"};
  std::vector<std::string> queries_;
  std::vector<json> auth_requests_;
  LocalHttpServer server_;
};

class AccountLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    replace_ui_options({{"api-server", api_.url()}});
    auto& shared = account::account_auth_state_global();
    std::unique_lock lock(shared.mutex);
    shared.poll_interval = 20ms;
    shared.wait_interval = 20ms;
    shared.state.query_timeout = 10s;
  }
  void TearDown() override {
    api_.hold_queries(false);
    reply(port_++, [](int64_t p) { wire_main_account_auth_cancel(p); });
    wait_idle();
  }
  void start(const std::string& op, bool remember) {
    reply(port_++, [&](int64_t p) { wire_main_account_auth(p, text(op), remember); });
  }
  // Starts a login and waits until its code request arrived: the state was reset before it.
  void start_fresh(const std::string& op, bool remember) {
    start(op, remember);
    for (int i = 0; i < 1000; ++i) {
      for (const auto& r : api_.auth_requests()) {
        if (r.value("op", "") == op) return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no code request for " << op;
  }
  json result() { return json::parse(reply(port_++, [](int64_t p) { wire_main_account_auth_result(p); }).at(1).get<std::string>()); }
  // The result once `done` holds for it (10 s at most).
  json result_when(const std::function<bool(const json&)>& done) {
    json r;
    for (int i = 0; i < 1000; ++i) {
      r = result();
      if (done(r)) return r;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "login state: " << r;
    return r;
  }
  static void wait_idle() {
    for (int i = 0; i < 1000; ++i) {
      {
        auto& shared = account::account_auth_state_global();
        std::shared_lock lock(shared.mutex);
        if (!shared.state.running) return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the login thread did not end";
  }
  static std::function<bool(const json&)> failed() {
    return [](const json& r) { return !r["failed_msg"].get<std::string>().empty(); };
  }
  int64_t port_ = 17001;
  testkit::TempConfigHome home_;
  ApiServer api_;
};

TEST_F(AccountLogin, ResultBeforeAnyRequest) {
  {
    auto& shared = account::account_auth_state_global();
    std::shared_lock lock(shared.mutex);
    if (shared.state.request_counter != 0) GTEST_SKIP() << "the login state of this process was used already";
  }
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_account_auth_result(p); }).at(1),
            R"({"state_msg":"Requesting account auth","failed_msg":"","url":null,"auth_body":null})");
}

TEST_F(AccountLogin, BrowserLoginThroughMalformedRepliesWithRememberMe) {
  api_.script(R"({"code":"c-{op}","url":"https://idp.example/login?x=1"})",
              {R"({"error":"No authed oidc is found"})", R"({"error":5})",
               R"({"access_token":"t","type":"access_token","user":{"name":"ann","status":2,"info":{}}})",
               R"({"access_token":"t","type":"access_token","user":{"name":"ann"}})", kRecord});
  start_fresh("github", true);
  const json done = result_when([](const json& r) { return r["state_msg"] == "Login account auth"; });
  EXPECT_EQ(done["failed_msg"], "");
  EXPECT_EQ(done["url"], "https://idp.example/login?x=1");
  EXPECT_EQ(done["auth_body"].dump(), json::parse(kRecordJson).dump());
  const std::string text = reply(port_++, [](int64_t p) { wire_main_account_auth_result(p); }).at(1);
  EXPECT_TRUE(text.starts_with(R"({"state_msg":"Login account auth","failed_msg":"","url":)")) << text;
  EXPECT_NE(text.find(R"({"access_token":"tok-1","type":"access_token","tfa_type":"","secret":"","user":{"name":"ann","display_name":null)"),
            std::string::npos) << "members in their order: " << text;

  const auto requests = api_.auth_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["op"], "github");
  EXPECT_EQ(requests[0]["deviceInfo"]["os"], "linux");
  EXPECT_EQ(requests[0]["deviceInfo"]["type"], "client");
  EXPECT_EQ(requests[0]["apiDomain"], api_.url());
  const auto queries = api_.queries();
  ASSERT_EQ(queries.size(), 5u) << "polled through every reply that keeps it going";
  EXPECT_TRUE(queries[0].starts_with("/api/oidc/auth-query?code=c-github&id=" + requests[0]["id"].get<std::string>() + "&uuid="))
      << queries[0];

  wait_idle();
  EXPECT_EQ(zqh_common::config::LocalConfig::get_option("access_token"), "tok-1");
  EXPECT_EQ(zqh_common::config::LocalConfig::get_option("user_info"),
            R"({"name":"ann","display_name":null,"avatar":null,"status":0})");
}

TEST_F(AccountLogin, CodeRequestAndServerRefusals) {
  struct Case {
    const char* name;
    const char* code_reply;
    unsigned status;
    std::deque<std::string> queries;
    const char* state;
    std::string failed;  // "*": any non-empty text
  } cases[] = {
      {"error text", R"({"error":"Unknown provider"})", 200, {"{}"}, "Requesting account auth", "Unknown provider"},
      {"malformed error", R"({"error":5})", 200, {"{}"}, "Requesting account auth", "Invalid auth response"},
      {"no url", R"({"code":"c"})", 200, {"{}"}, "Requesting account auth", "Invalid auth response"},
      {"relative url", R"({"code":"c","url":"/login"})", 200, {"{}"}, "Requesting account auth", "Invalid auth response"},
      {"not json", "<html>", 200, {"{}"}, "Requesting account auth", "*"},
      {"server error", "{}", 500, {"{}"}, "Requesting account auth", "*"},
      {"refused login", R"({"code":"c","url":"https://idp.example/"})", 200, {R"({"error":"Login denied"})"},
       "Waiting account auth", "Login denied"},
  };
  for (const auto& c : cases) {
    api_.script(c.code_reply, c.queries, c.status);
    start_fresh("oidc", false);
    const json r = result_when(failed());
    EXPECT_EQ(r["state_msg"], c.state) << c.name;
    if (c.failed == "*") {
      EXPECT_NE(r["failed_msg"], "") << c.name;
    } else {
      EXPECT_EQ(r["failed_msg"], c.failed) << c.name;
    }
    EXPECT_TRUE(r["auth_body"].is_null()) << c.name;
    wait_idle();
  }
}

// Without an API server there is nobody to ask: the user is told so, and nothing is contacted.
TEST_F(AccountLogin, NoApiServerConfigured) {
  replace_ui_options({});
  start("github", false);
  const json r = result_when(failed());
  EXPECT_EQ(r["state_msg"], "Requesting account auth");
  EXPECT_EQ(r["failed_msg"], "api_server_empty_tip");
  wait_idle();
  EXPECT_TRUE(api_.auth_requests().empty());
}

TEST_F(AccountLogin, TimeoutCancelAndSupersededStart) {
  // Never finished in the browser: "timeout" once the query time-out passed.
  {
    auto& shared = account::account_auth_state_global();
    std::unique_lock lock(shared.mutex);
    shared.state.query_timeout = 300ms;
  }
  api_.script(R"({"code":"c","url":"https://idp.example/"})", {R"({"error":"No authed oidc is found"})"});
  start_fresh("oidc", false);
  json r = result_when(failed());
  EXPECT_EQ(r["state_msg"], "Waiting account auth");
  EXPECT_EQ(r["failed_msg"], "timeout");
  EXPECT_GE(api_.queries().size(), 2u);
  wait_idle();
  {
    auto& shared = account::account_auth_state_global();
    std::unique_lock lock(shared.mutex);
    shared.state.query_timeout = 10s;
  }

  // Cancel while waiting for the browser: the texts stay, nothing later is stored.
  api_.script(R"({"code":"c","url":"https://idp.example/"})", {R"({"error":"No authed oidc is found"})"});
  start_fresh("oidc", false);
  result_when([](const json& r) { return r["state_msg"] == "Waiting account auth" && r["failed_msg"] == ""; });
  reply(port_++, [](int64_t p) { wire_main_account_auth_cancel(p); });
  wait_idle();
  api_.script(R"({"code":"c","url":"https://idp.example/"})", {kRecord});
  std::this_thread::sleep_for(100ms);
  r = result();
  EXPECT_EQ(r["state_msg"], "Waiting account auth");
  EXPECT_EQ(r["failed_msg"], "");
  EXPECT_TRUE(r["auth_body"].is_null());

  // Two starts at once: only the second one's login runs and shows.
  api_.script(R"({"code":"c-{op}","url":"https://idp.example/{op}"})", {R"({"error":"No authed oidc is found"})", kRecord});
  start("first", false);
  start_fresh("second", false);
  r = result_when([](const json& r) { return r["state_msg"] == "Login account auth"; });
  EXPECT_EQ(r["url"], "https://idp.example/second");
  wait_idle();
  EXPECT_EQ(r["auth_body"]["access_token"], "tok-1");
}

// A new start while the cancelled login's thread is still busy with a query: the new login
// waits for that thread, but the UI polls from the start and must see a fresh login, not the
// old one's browser URL (which it would open) or texts.
TEST_F(AccountLogin, RestartWhileTheOldLoginThreadIsBusyShowsAFreshState) {
  api_.script(R"({"code":"c-{op}","url":"https://idp.example/{op}"})", {R"({"error":"No authed oidc is found"})"});
  api_.hold_queries(true);
  start_fresh("first", false);
  result_when([](const json& r) { return r["url"] == "https://idp.example/first"; });
  for (int i = 0; i < 1000 && api_.queries().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(api_.queries().empty()) << "the first login is inside its auth query";
  reply(port_++, [](int64_t p) { wire_main_account_auth_cancel(p); });
  start("second", false);
  const json r = result();
  api_.hold_queries(false);
  EXPECT_EQ(r["state_msg"], "Requesting account auth");
  EXPECT_EQ(r["failed_msg"], "");
  EXPECT_TRUE(r["url"].is_null()) << "the cancelled login's URL: " << r["url"];
  EXPECT_TRUE(r["auth_body"].is_null());
  result_when([](const json& r) { return r["url"] == "https://idp.example/second"; });
}

}  // namespace
}  // namespace vantor::ui_ffi
