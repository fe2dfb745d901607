#include "src/zqhs_http/account/account.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/http.h"
#include "src/common/process.h"
#include "src/zqhs_http/http_client.h"

#include <boost/url.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <mutex>
#include <thread>

namespace vantor::account {

using nlohmann::json;
using zqh_common::Error;
using zqh_common::Result;

namespace {

constexpr const char* kLog = "vantor::zqhs_http::account";

Result<std::string> text_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return Error::invalid_data(std::string("missing field `") + key + "`");
  if (!it->is_string()) return Error::invalid_data(std::string("field `") + key + "`, expected a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error::invalid_data(std::string("field `") + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<UserPayload> read_user_payload(const json& value) {
  if (!value.is_object()) return Error::invalid_data("expected the user object");
  UserPayload user;
  auto name = text_member(value, "name");
  if (!name) return name.error();
  user.name = std::move(*name);
  for (auto [key, field] : {std::pair{"display_name", &user.display_name}, std::pair{"avatar", &user.avatar},
                            std::pair{"email", &user.email}, std::pair{"note", &user.note},
                            std::pair{"third_auth_type", &user.third_auth_type}}) {
    auto v = optional_text(value, key);
    if (!v) return v.error();
    *field = std::move(*v);
  }
  if (auto s = value.find("status"); s != value.end()) {
    if (!s->is_number_integer()) return Error::invalid_data("field `status`, expected an integer");
    // An unsigned number above the signed range would wrap into it when read as signed.
    if (s->is_number_unsigned() && s->get<uint64_t>() > 1) return Error::invalid_data("field `status`, invalid value");
    const int64_t status = s->get<int64_t>();
    if (status < -1 || status > 1) return Error::invalid_data("field `status`, invalid value");
    user.status = status;
  }
  auto info = value.find("info");
  if (info == value.end()) return Error::invalid_data("missing field `info`");
  auto read = read_user_info(*info);
  if (!read) return read.error();
  user.info = std::move(*read);
  if (auto a = value.find("is_admin"); a != value.end()) {
    if (!a->is_boolean()) return Error::invalid_data("field `is_admin`, expected a boolean");
    user.is_admin = a->get<bool>();
  }
  return user;
}

using ordered = nlohmann::ordered_json;

ordered optional_json(const std::optional<std::string>& v) { return v ? ordered(*v) : ordered(nullptr); }

ordered auth_body_json(const AccountAuthBody& body) {
  const auto& u = body.user;
  ordered whitelist = ordered::array();
  for (const auto& item : body.user.info.login_device_whitelist) {
    whitelist.push_back(ordered{{"data", item.data},
                                {"info", ordered{{"os", item.info.os}, {"type", item.info.type}, {"name", item.info.name}}},
                                {"exp", item.exp}});
  }
  ordered other = ordered::object();
  for (const auto& [k, v] : u.info.other) other[k] = v;
  ordered info = {{"email_verification", u.info.email_verification},
                  {"email_alarm_notification", u.info.email_alarm_notification},
                  {"login_device_whitelist", whitelist},
                  {"other", other}};
  ordered user = {{"name", u.name},
                  {"display_name", optional_json(u.display_name)},
                  {"avatar", optional_json(u.avatar)},
                  {"email", optional_json(u.email)},
                  {"note", optional_json(u.note)},
                  {"status", u.status},
                  {"info", info},
                  {"is_admin", u.is_admin},
                  {"third_auth_type", optional_json(u.third_auth_type)}};
  return {{"access_token", body.access_token},
          {"type", body.type},
          {"tfa_type", body.tfa_type},
          {"secret", body.secret},
          {"user", user}};
}

// Only a 2xx answer carries a record: the same text under an error or redirect status (a proxy's
// or gateway's page, a cached copy) is no sign-in and no code. An error text keeps its words
// whatever the status, as the server reports refusals with one.
template <class T>
void require_success_status(AccountApiReply<T>& reply, uint16_t status) {
  if (reply.kind != AccountApiReply<T>::Data || (status >= 200 && status <= 299)) return;
  reply.kind = AccountApiReply<T>::RequestFailure;
  reply.data.reset();
  reply.error = "HTTP status " + std::to_string(status);
}

const char* kind_name(int kind) {
  static const char* names[] = {"data", "error text", "malformed error", "malformed data", "request failure"};
  return names[kind];
}

// Steps of one login after the state was reset; ends at the first stale check.
void account_login(const AccountLoginRequest& r, uint64_t number) {
  auto& shared = account_auth_state_global();
  if (r.api_server.empty()) {
    // Nothing to contact: the UI shows the translated hint to configure a server.
    set_account_auth_result(number, kRequestingAuth, "api_server_empty_tip");
    return;
  }
  // A cancel while the server is probed ends the login there: the next login waits for this
  // thread, and no code is asked for any more.
  fetch_login_options(r.api_server, [number] { return !account_auth_request_id(number); });
  if (!account_auth_request_id(number)) return;
  const json request = {{"op", r.op},
                        {"id", r.id},
                        {"uuid", r.uuid},
                        {"deviceInfo", {{"os", "linux"}, {"type", "client"}, {"name", common::get_hostname()}}},
                        {"apiDomain", r.api_server}};
  AccountApiReply<OidcCodeUrl> code;
  // The host name is bytes from the system, not always UTF-8: such a byte is sent replaced
  // rather than ending the login thread, and with it the program.
  const std::string body = request.dump(-1, ' ', false, json::error_handler_t::replace);
  if (auto sent = common::run_http_request_with_status_blocking(r.api_server + "/api/oidc/auth", body, ""); !sent) {
    code.error = sent.error().message;
  } else {
    code = classify_account_reply<OidcCodeUrl>(sent->second, read_oidc_code_url);
    require_success_status(code, sent->first);
  }
  // The one-time code is a credential of the running login: only the outcome is logged.
  ZLOG_INFO(kLog, "Request oidc auth result: {}{}", kind_name(code.kind), code.error.empty() ? "" : ": " + code.error);
  if (!account_auth_request_id(number)) return;
  switch (code.kind) {
    case AccountApiReply<OidcCodeUrl>::RequestFailure:
    case AccountApiReply<OidcCodeUrl>::ErrorText:
      set_account_auth_result(number, kRequestingAuth, code.error);
      return;
    case AccountApiReply<OidcCodeUrl>::MalformedError:
    case AccountApiReply<OidcCodeUrl>::MalformedData:
      set_account_auth_result(number, kRequestingAuth, "Invalid auth response");
      return;
    case AccountApiReply<OidcCodeUrl>::Data: {
      std::unique_lock lock(shared.mutex);
      if (shared.state.request_counter != number) return;
      shared.state.state_msg = kWaitingAuth;
      shared.state.failed_msg.clear();
      shared.state.code_url = *code.data;
      break;
    }
  }

  std::chrono::milliseconds timeout, interval;
  {
    std::shared_lock lock(shared.mutex);
    timeout = shared.state.query_timeout;
    interval = shared.poll_interval;
  }
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < timeout) {
    auto reply = query_oidc_auth(r.api_server, code.data->code, r.id, r.uuid);
    if (!account_auth_request_id(number)) return;
    switch (reply.kind) {
      case AccountApiReply<AccountAuthBody>::RequestFailure:
        ZLOG_TRACE(kLog, "Failed query oidc {}", reply.error);
        break;
      case AccountApiReply<AccountAuthBody>::ErrorText:
        if (reply.error == "No authed oidc is found") break;
        set_account_auth_result(number, kWaitingAuth, reply.error);
        return;
      case AccountApiReply<AccountAuthBody>::MalformedError:
      case AccountApiReply<AccountAuthBody>::MalformedData:
        break;
      case AccountApiReply<AccountAuthBody>::Data: {
        std::unique_lock lock(shared.mutex);
        if (shared.state.request_counter != number) return;
        const auto& body = *reply.data;
        if (r.remember && body.type == "access_token") {
          zqh_common::config::LocalConfig::set_option("access_token", body.access_token);
          const ordered user_info = {{"name", body.user.name},
                                  {"display_name", optional_json(body.user.display_name)},
                                  {"avatar", optional_json(body.user.avatar)},
                                  {"status", body.user.status}};
          zqh_common::config::LocalConfig::set_option("user_info", user_info.dump());
        }
        shared.state.state_msg = kLoginAuth;
        shared.state.failed_msg.clear();
        shared.state.auth_body = body;
        return;
      }
    }
    std::this_thread::sleep_for(interval);
    if (!account_auth_request_id(number)) return;
  }
  set_account_auth_result(number, kWaitingAuth, "timeout");
}

}  // namespace

SharedAccountAuthState& account_auth_state_global() {
  static SharedAccountAuthState state;
  return state;
}

bool account_auth_request_id(uint64_t number) {
  auto& shared = account_auth_state_global();
  std::shared_lock lock(shared.mutex);
  return shared.state.request_counter == number;
}

void set_account_auth_result(uint64_t number, const char* state_msg, std::string failed_msg) {
  auto& shared = account_auth_state_global();
  std::unique_lock lock(shared.mutex);
  if (shared.state.request_counter != number) return;
  shared.state.state_msg = state_msg;
  shared.state.failed_msg = std::move(failed_msg);
}

void fetch_login_options(const std::string& api_server, const std::function<bool()>& cancelled) {
  auto& shared = account_auth_state_global();
  {
    std::shared_lock lock(shared.mutex);
    if (shared.state.probed_api_server == api_server) return;
  }
  // Only the probe and what it remembers for the host matter; no request is made. The probe
  // waits for the server, so the state stays unlocked meanwhile.
  auto probed = zqhs_http::create_http_client_for_url(api_server + "/api/login-options", cancelled);
  if (!probed && probed.error().message == zqhs_http::kCancelled) return;
  std::unique_lock lock(shared.mutex);
  shared.state.probed_api_server = api_server;
}

int match_user_settings_field(std::string_view name) {
  if (name == "email_verification") return 0;
  if (name == "email_alarm_notification") return 1;
  return 2;
}

Result<AccountAuthBody> read_account_auth_body(const json& value) {
  if (!value.is_object()) return Error::invalid_data("expected the auth body object");
  AccountAuthBody body;
  auto token = text_member(value, "access_token");
  if (!token) return token.error();
  body.access_token = std::move(*token);
  auto type = text_member(value, "type");
  if (!type) return type.error();
  body.type = std::move(*type);
  for (auto [key, field] : {std::pair{"tfa_type", &body.tfa_type}, std::pair{"secret", &body.secret}}) {
    auto v = optional_text(value, key);
    if (!v) return v.error();
    *field = v->value_or("");
  }
  auto user = value.find("user");
  if (user == value.end()) return Error::invalid_data("missing field `user`");
  auto read = read_user_payload(*user);
  if (!read) return read.error();
  body.user = std::move(*read);
  return body;
}

Result<OidcCodeUrl> read_oidc_code_url(const json& value) {
  auto code = text_member(value, "code");
  if (!code) return code.error();
  auto url = text_member(value, "url");
  if (!url) return url.error();
  auto parsed = boost::urls::parse_absolute_uri(*url);
  if (!parsed) return Error::invalid_data("field `url`, invalid URL");
  // The UI hands the URL to the desktop's opener, which would as readily run a local file or
  // another program's scheme handler: only a web page is taken from the server.
  const auto scheme = parsed->scheme_id();
  if ((scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) || parsed->encoded_host().empty())
    return Error::invalid_data("field `url`, expected an http or https URL");
  return OidcCodeUrl{std::move(*code), std::move(*url)};
}

AccountApiReply<AccountAuthBody> query_oidc_auth(const std::string& api_server, const std::string& code,
                                                 const std::string& id, const std::string& uuid) {
  AccountApiReply<AccountAuthBody> failure;
  const std::string base = api_server + "/api/oidc/auth-query";
  auto parsed = boost::urls::parse_absolute_uri(base);
  if (!parsed) {
    failure.error = "Invalid API server URL";
    return failure;
  }
  // Form encoding, as the server decodes the query: a "+" left as is would reach it as a
  // space, and the Base64 uuid often holds one.
  auto form = [](const std::string& value) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    return boost::urls::encode(value, boost::urls::unreserved_chars, opts);
  };
  const std::string url = base + "?code=" + form(code) + "&id=" + form(id) + "&uuid=" + form(uuid);
  fetch_login_options(api_server);
  auto answer = common::run_http_request_raw_blocking(url, "GET", std::nullopt, "{}");
  if (!answer) {
    failure.error = answer.error().message;
    return failure;
  }
  auto wrapped = json::parse(*answer, nullptr, false);
  if (!wrapped.is_object() || !wrapped.contains("body") || !wrapped["body"].is_string()) {
    failure.error = "Invalid HTTP response body";
    return failure;
  }
  const auto status = wrapped.find("status_code");
  if (status == wrapped.end() || !status->is_number_unsigned() || status->get<uint64_t>() > 999) {
    failure.error = "Invalid HTTP response body";
    return failure;
  }
  auto reply = classify_account_reply<AccountAuthBody>(wrapped["body"].get<std::string>(), read_account_auth_body);
  require_success_status(reply, static_cast<uint16_t>(status->get<uint64_t>()));
  return reply;
}

namespace {

void reset_visible_state(AccountAuthState& state) {
  state.state_msg = kRequestingAuth;
  state.failed_msg.clear();
  state.code_url.reset();
  state.auth_body.reset();
}

}  // namespace

uint64_t next_account_auth_request() {
  auto& shared = account_auth_state_global();
  std::unique_lock lock(shared.mutex);
  reset_visible_state(shared.state);
  return ++shared.state.request_counter;
}

void run_account_auth(AccountLoginRequest request, uint64_t number) {
  auto& shared = account_auth_state_global();
  for (;;) {
    std::chrono::milliseconds wait;
    {
      std::shared_lock lock(shared.mutex);
      if (!shared.state.running) break;
      wait = shared.wait_interval;
    }
    std::this_thread::sleep_for(wait);
  }
  {
    std::unique_lock lock(shared.mutex);
    if (shared.state.request_counter != number) return;
    reset_visible_state(shared.state);
    shared.state.running = true;
  }
  account_login(request, number);
  std::unique_lock lock(shared.mutex);
  shared.state.running = false;
}

void cancel_account_auth() {
  auto& shared = account_auth_state_global();
  std::unique_lock lock(shared.mutex);
  ++shared.state.request_counter;
}

std::string account_auth_result_json() {
  AccountAuthState copy;
  {
    auto& shared = account_auth_state_global();
    std::shared_lock lock(shared.mutex);
    copy = shared.state;
  }
  ordered out;
  out["state_msg"] = copy.state_msg;
  out["failed_msg"] = copy.failed_msg;
  out["url"] = copy.code_url ? ordered(copy.code_url->url) : ordered(nullptr);
  out["auth_body"] = copy.auth_body ? auth_body_json(*copy.auth_body) : ordered(nullptr);
  return out.dump();
}

}  // namespace vantor::account
