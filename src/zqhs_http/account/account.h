#pragma once

// The account login through the API server's browser sign-in: one shared login state behind a
// read-write lock, a request counter that makes every older request's writes no-ops, the TLS
// warm-up per API server, the auth-query call and the records the API server answers.
//
// A login runs on a thread of its own (never a pool worker): it waits until an older login
// thread has ended, asks "/api/oidc/auth" for a code and browser URL, then polls
// "/api/oidc/auth-query" once a second until the sign-in finished, failed or the query time-out
// passed. The UI reads the state as JSON text.

#include "src/zqhs_http/account/user_info.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vantor::account {

inline constexpr const char* kRequestingAuth = "Requesting account auth";
inline constexpr const char* kWaitingAuth = "Waiting account auth";
inline constexpr const char* kLoginAuth = "Login account auth";

struct OidcCodeUrl {
  std::string code;
  std::string url;
};

struct UserPayload {
  std::string name;
  std::optional<std::string> display_name, avatar, email, note;
  int64_t status = 1;  // -1, 0 or 1
  UserInfo info;
  bool is_admin = false;
  std::optional<std::string> third_auth_type;
};

struct AccountAuthBody {
  std::string access_token;
  std::string type;
  std::string tfa_type;
  std::string secret;
  UserPayload user;
};

struct AccountAuthState {
  const char* state_msg = kRequestingAuth;
  std::string failed_msg;
  std::optional<AccountAuthBody> auth_body;
  std::optional<OidcCodeUrl> code_url;
  std::optional<std::string> probed_api_server;
  std::chrono::milliseconds query_timeout{std::chrono::seconds(180)};
  uint64_t request_counter = 0;
  bool running = false;
};

struct SharedAccountAuthState {
  std::shared_mutex mutex;
  AccountAuthState state;
  // Pauses of the login thread; tests shorten them.
  std::chrono::milliseconds poll_interval{1000};
  std::chrono::milliseconds wait_interval{300};
};

// The process's one login state, created on first use.
SharedAccountAuthState& account_auth_state_global();

// Whether `number` is still the newest request.
bool account_auth_request_id(uint64_t number);
// Sets the state text and failure text when `number` is still the newest request.
void set_account_auth_result(uint64_t number, const char* state_msg, std::string failed_msg);
// The TLS warm-up: builds (and drops) a client for "/api/login-options" once per API server.
// `cancelled` is polled while the probe waits; a probe it ends counts for nothing.
void fetch_login_options(const std::string& api_server, const std::function<bool()>& cancelled = {});

// 0 "email_verification", 1 "email_alarm_notification", 2 any other member name.
int match_user_settings_field(std::string_view name);

// The outcome of an account API call.
template <class T>
struct AccountApiReply {
  enum Kind { Data, ErrorText, MalformedError, MalformedData, RequestFailure } kind = RequestFailure;
  std::optional<T> data;
  std::string error;  // ErrorText: the server's text; RequestFailure: the failure
};

zqh_common::Result<AccountAuthBody> read_account_auth_body(const nlohmann::json& value);
zqh_common::Result<OidcCodeUrl> read_oidc_code_url(const nlohmann::json& value);
// Classifies a reply text: an object with "error", or the record `read` accepts.
template <class T, class Read>
AccountApiReply<T> classify_account_reply(const std::string& text, Read read);

// One auth-query call (blocking).
AccountApiReply<AccountAuthBody> query_oidc_auth(const std::string& api_server, const std::string& code,
                                                 const std::string& id, const std::string& uuid);

struct AccountLoginRequest {
  std::string api_server;
  std::string op;
  std::string id;
  std::string uuid;  // the machine uid in standard Base64
  bool remember = false;
};

// Starts a request: raises the request counter, answers the new request's number and clears
// what the UI reads (texts, browser URL, result) at once. Until an older login thread has
// ended the new one cannot reset the state itself, and the UI, which polls from the start,
// must not take the old login's URL or result for this one's.
uint64_t next_account_auth_request();
// Waits until no older login thread runs, then, when `number` is still the newest request,
// resets the state and runs the login on the calling thread. Blocks for the whole login.
void run_account_auth(AccountLoginRequest request, uint64_t number);
// Makes the running request stale.
void cancel_account_auth();
// The state as the UI reads it (compact JSON).
std::string account_auth_result_json();

}  // namespace vantor::account

#include "src/zqhs_http/account/account_reply.inl"
