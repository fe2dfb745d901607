// test-label: account
// The account login's records as the API server sends them: required and optional members,
// the status range, and how a reply is classified; and the login state staying readable while
// the API server is probed.
#include "src/zqhs_http/account/account.h"

#include "libs/zqh_common/src/tls/tls.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::account {
namespace {

using nlohmann::json;

TEST(AccountRecords, AuthBodyMembers) {
  const std::string user = R"("user":{"name":"ann","info":{}})";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"access_token":"t","type":"access_token",)" + user + "}", true},
      {R"({"type":"access_token",)" + user + "}", false},
      {R"({"access_token":"t",)" + user + "}", false},
      {R"({"access_token":"t","type":"x"})", false},
      {R"({"access_token":"t","type":"x","user":{"name":"ann"}})", false},
      {R"({"access_token":"t","type":"x","user":{"info":{}}})", false},
      {R"({"access_token":"t","type":"x","user":{"name":"ann","info":{},"status":-1}})", true},
      {R"({"access_token":"t","type":"x","user":{"name":"ann","info":{},"status":2}})", false},
      {R"({"access_token":"t","type":"x","user":{"name":"ann","info":{},"status":"1"}})", false},
      {R"({"access_token":"t","type":"x","user":{"name":"ann","info":{},"status":18446744073709551615}})", false},
      {R"({"access_token":1,"type":"x",)" + user + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_account_auth_body(json::parse(c.text)).has_value(), c.ok) << c.text;

  auto body = read_account_auth_body(json::parse(R"({"access_token":"t","type":"x",)" + user + "}"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->tfa_type, "");
  EXPECT_EQ(body->secret, "");
  EXPECT_EQ(body->user.status, 1) << "absent status";
  EXPECT_FALSE(body->user.is_admin);
  EXPECT_FALSE(body->user.display_name);
}

TEST(AccountRecords, ReplyKinds) {
  using Reply = AccountApiReply<OidcCodeUrl>;
  struct Case {
    const char* text;
    Reply::Kind kind;
    const char* error;
  } cases[] = {
      {R"({"code":"c","url":"https://idp.example/x"})", Reply::Data, ""},
      {R"({"error":"No authed oidc is found"})", Reply::ErrorText, "No authed oidc is found"},
      {R"({"error":5,"code":"c","url":"https://idp.example/x"})", Reply::MalformedError, ""},
      {R"({"code":"c","url":"not a url"})", Reply::MalformedData, nullptr},
      // The UI opens the URL with the desktop's handler: only a web page may come from the server.
      {R"({"code":"c","url":"HTTP://idp.example/x"})", Reply::Data, ""},
      {R"({"code":"c","url":"file:///home/ann/Downloads/run.desktop"})", Reply::MalformedData, nullptr},
      {R"({"code":"c","url":"javascript:alert%281%29"})", Reply::MalformedData, nullptr},
      {R"({"code":"c","url":"ssh://idp.example/"})", Reply::MalformedData, nullptr},
      {R"({"code":"c","url":"https:no-host"})", Reply::MalformedData, nullptr},
      {R"({"url":"https://idp.example/x"})", Reply::MalformedData, nullptr},
      {"[1]", Reply::RequestFailure, nullptr},
      {"nope", Reply::RequestFailure, nullptr},
  };
  for (const auto& c : cases) {
    auto r = classify_account_reply<OidcCodeUrl>(c.text, read_oidc_code_url);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    if (c.error) {
      EXPECT_EQ(r.error, c.error) << c.text;
    }
    EXPECT_EQ(r.data.has_value(), c.kind == Reply::Data) << c.text;
  }
  EXPECT_EQ(match_user_settings_field("email_verification"), 0);
  EXPECT_EQ(match_user_settings_field("email_alarm_notification"), 1);
  EXPECT_EQ(match_user_settings_field("login_device_whitelist"), 2);
}

// The first probe of an API server waits for that server: the UI's reads of the login state and
// its cancel must not wait with it.
TEST(AccountLoginState, ReadableWhileTheApiServerProbeWaits) {
  using namespace std::chrono_literals;
  testkit::TempConfigHome home;
  testkit::TempDir dir;
  const testkit::TestPki pki = testkit::make_test_pki(dir.path());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  zqh_common::reset_tls_cache();
  std::promise<void> probed;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  bool first = true;
  testkit::LocalHttpServer server(
      [&](const testkit::LocalHttpServer::Request&) {
        if (std::exchange(first, false)) {
          probed.set_value();
          answered.wait();
        }
        return testkit::LocalHttpServer::answer(200, "{}");
      },
      testkit::HttpsOptions{pki.server_cert, pki.server_key});
  std::thread probe([&] { fetch_login_options(server.url()); });
  ASSERT_EQ(probed.get_future().wait_for(30s), std::future_status::ready) << "the probe reached the server";

  auto read = std::async(std::launch::async, [] { return account_auth_result_json(); });
  auto cancel = std::async(std::launch::async, [] { cancel_account_auth(); });
  const bool read_in_time = read.wait_for(5s) == std::future_status::ready;
  const bool cancel_in_time = cancel.wait_for(5s) == std::future_status::ready;
  answer.set_value();
  probe.join();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(read_in_time) << "the state was read while the probe waited";
  EXPECT_TRUE(cancel_in_time) << "the login was cancelled while the probe waited";
}

// A login cancelled while the API server's TLS is still being probed ends at once: its thread
// held every later login (which waits for it) until the probe gave up, up to a minute on a
// silent server, and then still asked that server for a login code nobody wanted any more.
TEST(AccountLoginState, ACancelDuringTheApiServerProbeEndsTheLogin) {
  using namespace std::chrono_literals;
  testkit::TempConfigHome home;
  testkit::TempDir dir;
  const testkit::TestPki pki = testkit::make_test_pki(dir.path());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  zqh_common::reset_tls_cache();
  std::mutex mutex;
  std::vector<std::string> targets;
  std::promise<void> probed;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  bool first = true;
  testkit::LocalHttpServer server(
      [&](const testkit::LocalHttpServer::Request& r) {
        bool hold = false;
        {
          std::lock_guard lock(mutex);
          targets.emplace_back(r.target());
          hold = std::exchange(first, false);
        }
        if (hold) {
          probed.set_value();
          answered.wait();
        }
        return testkit::LocalHttpServer::answer(200, R"({"code":"c","url":"https://idp.example/x"})");
      },
      testkit::HttpsOptions{pki.server_cert, pki.server_key});
  const uint64_t number = next_account_auth_request();
  auto login = std::async(std::launch::async, [&] {
    run_account_auth({server.url(), "github", "123456789", "dXVpZA==", false}, number);
  });
  ASSERT_EQ(probed.get_future().wait_for(30s), std::future_status::ready) << "the probe reached the server";
  cancel_account_auth();
  const bool ended_in_time = login.wait_for(5s) == std::future_status::ready;
  answer.set_value();
  login.wait();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(ended_in_time) << "the cancelled login waited for the probe";
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/api/oidc/auth"), 0) << "a code was asked for after the cancel";
}

// The query is form-encoded: the server reads "+" as a space, so a Base64 uuid or a code with
// "+", "/" or "=" must arrive escaped to name this device and this login.
TEST(AccountLogin, AuthQueryParametersAreFormEncoded) {
  testkit::TempConfigHome home;
  std::mutex mutex;
  std::vector<std::string> targets;
  testkit::LocalHttpServer server([&](const testkit::LocalHttpServer::Request& r) {
    std::lock_guard lock(mutex);
    targets.emplace_back(r.target());
    return testkit::LocalHttpServer::answer(200, R"({"error":"No authed oidc is found"})");
  });
  const auto reply = query_oidc_auth(server.url(), "a+b c&d", "123456789", "QUJD+/==");
  EXPECT_EQ(reply.kind, AccountApiReply<AccountAuthBody>::ErrorText);
  std::lock_guard lock(mutex);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/api/oidc/auth-query?code=a%2Bb+c%26d&id=123456789&uuid=QUJD%2B%2F%3D%3D");
}

// Only a 2xx answer signs in or hands out a code: the same record under an error or redirect
// status is no login, while a refusal's error text counts under any status.
TEST(AccountLogin, RecordsCountOnlyUnderASuccessStatus) {
  testkit::TempConfigHome home;
  const std::string record = R"({"access_token":"t","type":"access_token","user":{"name":"ann","info":{}}})";
  std::mutex mutex;
  int status = 200;
  std::string body;
  testkit::LocalHttpServer server([&](const testkit::LocalHttpServer::Request& r) {
    std::lock_guard lock(mutex);
    if (r.target() == "/api/oidc/auth")
      return testkit::LocalHttpServer::answer(status, R"({"code":"c","url":"https://idp.example/x"})");
    return testkit::LocalHttpServer::answer(status, body);
  });
  using Reply = AccountApiReply<AccountAuthBody>;
  struct Case {
    int status;
    std::string body;
    Reply::Kind kind;
    const char* error;
  } cases[] = {
      {200, record, Reply::Data, ""},
      {404, record, Reply::RequestFailure, "HTTP status 404"},
      {302, record, Reply::RequestFailure, "HTTP status 302"},
      {401, R"({"error":"Invalid code"})", Reply::ErrorText, "Invalid code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    {
      std::lock_guard lock(mutex);
      status = c.status;
      body = c.body;
    }
    const auto reply = query_oidc_auth(server.url(), "c", "123456789", "dXVpZA==");
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.data.has_value(), c.kind == Reply::Data);
  }

  // The code request: a code under 404 is no code, and no browser URL reaches the UI.
  {
    std::lock_guard lock(mutex);
    status = 404;
  }
  run_account_auth({server.url(), "github", "123456789", "dXVpZA==", false}, next_account_auth_request());
  const json state = json::parse(account_auth_result_json());
  EXPECT_EQ(state["state_msg"], kRequestingAuth);
  EXPECT_EQ(state["failed_msg"], "HTTP status 404");
  EXPECT_TRUE(state["url"].is_null());
}

// The host name is whatever bytes the machine was given, not necessarily UTF-8: the login must
// still send its code request (the byte replaced) and report the server's answer, not end the
// program. The name is set in a UTS namespace of a child process of its own.
TEST(AccountLogin, HostNameThatIsNotUtf8) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting the host name needs root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // earlier tests leave pool threads behind
  auto login = [] {
    if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("desk\xe9", 5) != 0) std::_Exit(3);
    testkit::TempConfigHome home;
    std::mutex mutex;
    json sent;
    testkit::LocalHttpServer server([&](const testkit::LocalHttpServer::Request& r) {
      std::lock_guard lock(mutex);
      if (r.target() == "/api/oidc/auth") sent = json::parse(r.body(), nullptr, false);
      return testkit::LocalHttpServer::answer(200, R"({"error":"refused here"})");
    });
    AccountLoginRequest request{server.url(), "github", "123456789", "dXVpZA==", false};
    run_account_auth(request, next_account_auth_request());
    const json state = json::parse(account_auth_result_json());
    std::lock_guard lock(mutex);
    const bool ok = state["failed_msg"] == "refused here" && sent.is_object() &&
                    sent["deviceInfo"]["name"] == "desk\xef\xbf\xbd";
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(login(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::account
