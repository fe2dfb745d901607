#include "src/common/http.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/verifier/root_store.h"
#include "src/common/api_server.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/version.h"
#include "src/zqhs_http/http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace vantor::common {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using zqh_common::TlsType;

namespace {

constexpr const char* kLog = "vantor::common";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_heartbeat_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  return parsed && parsed->encoded_path().ends_with("/api/heartbeat");
}

// Logs `text` at warning level; for heartbeat URLs only when `limiter` says so, with the count.
void warn_limited(bool heartbeat, zqh_common::RateLimiter& limiter, const std::string& text) {
  if (!heartbeat) {
    ZLOG_WARN(kLog, "{}", text);
    return;
  }
  if (auto count = limiter.check()) ZLOG_WARN(kLog, "{}", zqh_common::RateLimiter::with_count(text, *count));
}

zqh_common::RateLimiter& limiter(int which) {
  static zqh_common::RateLimiter limiters[] = {
      zqh_common::RateLimiter(std::chrono::seconds(600)), zqh_common::RateLimiter(std::chrono::seconds(600)),
      zqh_common::RateLimiter(std::chrono::seconds(600)), zqh_common::RateLimiter(std::chrono::seconds(600)),
      zqh_common::RateLimiter(std::chrono::seconds(600)), zqh_common::RateLimiter(std::chrono::seconds(600))};
  return limiters[which];
}
enum Limiter { kRetryInvalidCert, kRetryNative, kSending, kFallback, kFallbackFailed };

// --- libcurl --------------------------------------------------------------------------------

// Blocking transfers run here, off the caller's runtime.
asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

size_t collect_header(char* data, size_t size, size_t n, void* out) {
  auto* headers = static_cast<HeaderList*>(out);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response head (after 1xx answers)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  headers->emplace_back(lower(line.substr(0, colon)), std::string(value));
  return size * n;
}

bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

Result<HttpResponse> perform(const HttpRequest& request, TlsType kind, bool accept_invalid) {
  auto client = zqhs_http::create_blocking_http_client(kind, accept_invalid);
  if (!client) return client.error();
  HttpResponse response;
  zqhs_http::Transfer transfer;
  transfer.method = request.method;
  transfer.url = request.url;
  transfer.headers = request.headers;
  transfer.body = request.body;
  transfer.total_timeout_ms = static_cast<long>(kHttpTimeoutMs);
  transfer.on_header_line = [&](std::string_view line) {
    collect_header(const_cast<char*>(line.data()), 1, line.size(), &response.headers);
  };
  transfer.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (chunk.size() > kHttpMaxBodyBytes - response.body.size())
      return Error::invalid_data("HTTP response body from " + url_for_log(request.url) + " exceeds " +
                                 std::to_string(kHttpMaxBodyBytes) + " bytes");
    response.body.append(chunk.data(), chunk.size());
    return {};
  };
  auto status = client->perform(transfer);
  if (!status) return status.error();
  response.status = *status;
  return response;
}

Task<Result<HttpResponse>> perform_async(HttpRequest request, TlsType kind, bool accept_invalid) {
  co_return co_await asio::co_spawn(
      blocking_pool().get_executor(),
      [](HttpRequest r, TlsType k, bool a) -> Task<Result<HttpResponse>> { co_return perform(r, k, a); }(
          std::move(request), kind, accept_invalid),
      asio::use_awaitable);
}

// The maker's default API host gets the product headers; this build has none.
bool is_default_api_host(std::string_view) { return false; }

void add_product_headers(HeaderList& headers) {
  headers.emplace_back("X-Vantor-Version", vantor::version());
  headers.emplace_back("X-Vantor-Platform", "Linux");
}

}  // namespace

std::string tls_url_for(const std::string& url) {
  auto proxy = cfg::Config::get_socks();
  return zqhs_http::tls_cache_url(url, proxy ? std::optional<std::string>(proxy->proxy) : std::nullopt);
}

Task<Result<HttpResponse>> send_with_tls_fallback(HttpRequest request, std::string tls_url, std::optional<TlsType> kind,
                                                  std::optional<bool> accept, std::optional<bool> initial_accept) {
  bool heartbeat = is_heartbeat_url(request.url);
  for (;;) {
    TlsType used_kind = kind.value_or(TlsType::StandaloneTls);
    bool used_accept = accept.value_or(false);
    auto response = co_await perform_async(request, used_kind, used_accept);
    if (response) {
      if (used_accept)
        ZLOG_ERROR(kLog, "HTTP request to {} succeeded only accepting an invalid certificate", url_for_log(request.url));
      zqh_common::upsert_tls_cache(tls_url, used_kind, used_accept);
      co_return response;
    }
    const std::string& why = response.error().message;
    if (!accept) {
      warn_limited(heartbeat, limiter(kRetryInvalidCert),
                   "HTTP request failed: " + why + ", try again, danger accept invalid cert");
      accept = true;
    } else if (!kind) {
      warn_limited(heartbeat, limiter(kRetryNative), "HTTP request failed: " + why + ", try again with native-tls");
      kind = TlsType::PlatformTls;
      accept = initial_accept;
    } else {
      co_return response;
    }
  }
}

Task<Result<HttpResponse>> post_request_direct(const std::string& url, const std::string& body,
                                               const std::string& header) {
  HttpRequest request{"POST", url, {}, body};
  // Exactly "Name: value"; a text with a second ": " adds no header.
  if (!header.empty()) {
    auto at = header.find(": ");
    if (at != std::string::npos && header.find(": ", at + 2) == std::string::npos &&
        valid_header(header.substr(0, at), header.substr(at + 2)))
      request.headers.emplace_back(header.substr(0, at), header.substr(at + 2));
  }
  request.headers.emplace_back("Content-Type", "application/json");
  if (is_default_api_host(url)) add_product_headers(request.headers);
  std::string tls_url = tls_url_for(url);
  auto kind = zqh_common::get_cached_tls_type(tls_url);
  auto accept = zqh_common::get_cached_tls_accept_invalid_cert(tls_url);
  co_return co_await send_with_tls_fallback(std::move(request), tls_url, kind, accept, accept);
}

Task<Result<HttpResponse>> http_request_raw(const std::string& url, const std::string& method,
                                            std::optional<std::string> body, const std::string& header_json) {
  std::string verb = lower(method);
  if (verb != "get" && verb != "post" && verb != "put" && verb != "delete")
    co_return Error::invalid_input("The HTTP request method is not supported!");
  auto entries = parse_json_headers(header_json);
  if (!entries) co_return entries.error();
  HttpRequest request;
  for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request.method = verb;
  request.url = url;
  request.body = std::move(body);
  bool has_version = false;
  for (const auto& entry : *entries) {
    if (!valid_header(entry.name(), entry.value()))
      co_return Error::invalid_input("invalid HTTP header: " + entry.name());
    if (lower(entry.name()) == "x-vantor-version") has_version = true;
    request.headers.emplace_back(entry.name(), entry.value());
  }
  if (!has_version && is_default_api_host(url)) add_product_headers(request.headers);
  std::string tls_url = tls_url_for(url);
  auto kind = zqh_common::get_cached_tls_type(tls_url);
  auto accept = zqh_common::get_cached_tls_accept_invalid_cert(tls_url);
  co_return co_await send_with_tls_fallback(std::move(request), tls_url, kind, accept, accept);
}

// --- conversions ----------------------------------------------------------------------------

std::vector<zqh::HeaderEntry> parse_simple_header(const std::string& header) {
  std::vector<zqh::HeaderEntry> entries;
  std::optional<zqh::HeaderEntry> given;
  if (auto at = header.find(": "); !header.empty() && at != std::string::npos) {
    given.emplace();
    given->set_name(header.substr(0, at));
    given->set_value(header.substr(at + 2));
  }
  if (!given || lower(given->name()) != "content-type") {
    zqh::HeaderEntry json;
    json.set_name("Content-Type");
    json.set_value("application/json");
    entries.push_back(std::move(json));
  }
  if (given) entries.push_back(std::move(*given));
  return entries;
}

Result<std::vector<zqh::HeaderEntry>> parse_json_headers(const std::string& json) {
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return Error::invalid_data("HTTP header information is not valid JSON");
  if (!parsed.is_object()) return Error::invalid_data("HTTP header information parsing failed!");
  std::vector<zqh::HeaderEntry> entries;
  for (const auto& [name, value] : parsed.items()) {  // sorted by name
    zqh::HeaderEntry entry;
    entry.set_name(name);
    entry.set_value(value.is_string() ? value.get<std::string>() : "");
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::string> response_to_json(uint16_t status, const HeaderList& headers, const std::string& body) {
  nlohmann::json out;
  out["status_code"] = status;
  nlohmann::json header_map = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    bool visible = std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
    header_map[lower(name)] = visible ? value : "";
  }
  out["headers"] = std::move(header_map);
  out["body"] = body;
  try {
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error::other(std::string("Failed to serialize response: ") + e.what());
  }
}

namespace {

Result<HttpResponse> from_proxy_response(const zqh::HttpProxyResponse& response) {
  if (!response.error().empty()) return Error::other("TCP proxy error: " + response.error());
  HttpResponse out;
  out.status = static_cast<uint16_t>(response.status());
  for (const auto& h : response.headers()) out.headers.emplace_back(h.name(), h.value());
  out.body = response.body();
  return out;
}

// The body as text, with every byte of an invalid UTF-8 sequence (overlong forms and
// surrogates included) replaced by U+FFFD.
std::string body_text(const std::string& body) { return cfg::utf8_lossy(body); }

}  // namespace

Result<std::string> proxy_response_to_json(const zqh::HttpProxyResponse& response) {
  auto converted = from_proxy_response(response);
  if (!converted) return converted.error();
  return response_to_json(converted->status, converted->headers, converted->body);
}

// --- the rendezvous server's TCP proxy ------------------------------------------------------

Task<Result<zqh::HttpProxyResponse>> tcp_proxy_request(std::vector<zqh::HeaderEntry> headers, std::string method,
                                                       std::string url, std::string body) {
  std::string server = cfg::Config::pick_rendezvous_server();
  // With nothing configured the pick is the bare default port (":21116"): no host to dial.
  if (server.empty() || server.starts_with(':')) {
    co_return Error::other("No rendezvous server configured for TCP proxy");
  }
  server = zqh_common::with_default_port(server, cfg::kRendezvousPort);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return Error::invalid_input("invalid URL: " + parsed.error().message());
  std::string path(parsed->encoded_path());
  if (parsed->has_query()) path += "?" + std::string(parsed->encoded_query());
  std::string sending = "Sending " + method + " " + std::string(parsed->encoded_path()) + " via TCP proxy to " + server;
  if (!is_heartbeat_url(url)) {
    ZLOG_DEBUG(kLog, "{}", sending);
  } else if (auto count = limiter(kSending).check()) {
    ZLOG_DEBUG(kLog, "{}", zqh_common::RateLimiter::with_count(sending, *count));
  }
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto exchange = [](std::string server, zqh::RendezvousMessage request) -> Task<Result<zqh::HttpProxyResponse>> {
    auto stream = co_await zqh_common::open_stream(server, kTcpProxyConnectTimeoutMs);
    if (!stream) co_return stream.error();
    auto secured = co_await secure_rendezvous_connection(**stream, co_await rendezvous_server_key(true));
    if (!secured) co_return secured.error();
    // Requests may carry bearer tokens: they never travel over an unsecured link.
    if (!(*stream)->is_secured()) co_return Error::other("TCP proxy refused: the rendezvous connection is not secured");
    auto sent = co_await (*stream)->send(request);
    if (!sent) co_return sent.error();
    auto frame = co_await (*stream)->next();
    if (!frame) co_return Error::other("TCP proxy read error: " + frame.error().message);
    if (!*frame) co_return Error::other("TCP proxy connection closed without response");
    auto reply = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(**frame));
    if (!reply) co_return Error::invalid_data("failed to decode the TCP proxy response: " + reply.error);
    if (!reply.value->has_http_proxy_response()) co_return Error::other("Unexpected response from TCP proxy");
    co_return std::move(*reply.value->mutable_http_proxy_response());
  };
  zqh::RendezvousMessage request;
  auto* http = request.mutable_http_proxy_request();
  http->set_method(method);
  http->set_path(path);
  for (auto& h : headers) *http->add_headers() = std::move(h);
  http->set_body(std::move(body));
  co_return co_await zqh_common::timeout(kTcpProxyTimeoutMs, exchange(std::move(server), std::move(request)));
}

Task<Result<std::string>> post_text_via_tcp_proxy(const std::string& url, const std::string& body,
                                                  const std::string& header) {
  auto response = co_await tcp_proxy_request(parse_simple_header(header), "POST", url, body);
  if (!response) co_return response.error();
  auto converted = from_proxy_response(*response);
  if (!converted) co_return converted.error();
  co_return body_text(converted->body);
}

Task<Result<std::string>> http_request_via_tcp_proxy(const std::string& url, const std::string& method,
                                                     const std::string& header_json, std::optional<std::string> body) {
  auto entries = parse_json_headers(header_json);
  if (!entries) co_return entries.error();
  auto response = co_await tcp_proxy_request(std::move(*entries), method, url, body.value_or(""));
  if (!response) co_return response.error();
  co_return proxy_response_to_json(*response);
}

// --- the fallback policy --------------------------------------------------------------------

namespace {

using Attempt = std::function<Task<Result<HttpResponse>>()>;
template <class T>
using RenderAs = std::function<Result<T>(const HttpResponse&)>;
using Render = RenderAs<std::string>;

Error failed_status(const std::string& url, uint16_t status) {
  return Error::other("HTTP request to " + url_for_log(url) + " failed with status " + std::to_string(status));
}

// A response below 500 is rendered; a 5xx is a failure.
template <class T>
Result<T> settle(const std::string& url, const Result<HttpResponse>& outcome, const RenderAs<T>& render) {
  if (!outcome) return outcome.error();
  if (outcome->status >= 500) return failed_status(url, outcome->status);
  return render(*outcome);
}

std::string debug_form(const Result<HttpResponse>& outcome) {
  if (outcome) return "Ok(" + std::to_string(outcome->status) + ")";
  return "Err(" + nlohmann::json(outcome.error().message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ")";
}

template <class T>
Task<Result<T>> run_policy(std::string url, std::string method, Attempt direct, Attempt tunnel, RenderAs<T> render) {
  bool websocket = cfg::Config::allow_websocket();
  bool api = is_api_server_host(url);
  if (cfg::BUILTIN_SETTINGS.equals("use-raw-tcp-for-api", "Y") && !websocket && api)
    co_return settle(url, co_await tunnel(), render);
  auto outcome = co_await direct();
  if (outcome && outcome->status < 500) co_return render(*outcome);
  if (websocket || !api) co_return settle(url, outcome, render);
  bool heartbeat = is_heartbeat_url(url);
  warn_limited(heartbeat, limiter(kFallback),
               "HTTP " + method + " to " + url_for_log(url) + " failed or 5xx (result: " + debug_form(outcome) +
                   "), trying TCP proxy fallback");
  auto via_proxy = co_await tunnel();
  if (via_proxy && via_proxy->status < 500) co_return render(*via_proxy);
  std::string why = via_proxy ? failed_status(url, via_proxy->status).message : via_proxy.error().message;
  warn_limited(heartbeat, limiter(kFallbackFailed), "TCP proxy fallback also failed: " + why);
  co_return settle(url, outcome, render);
}

Task<Result<HttpResponse>> tunnel_response(std::vector<zqh::HeaderEntry> headers, std::string method, std::string url,
                                           std::string body) {
  auto response = co_await tcp_proxy_request(std::move(headers), std::move(method), std::move(url), std::move(body));
  if (!response) co_return response.error();
  co_return from_proxy_response(*response);
}

}  // namespace

Task<Result<std::string>> post_request(std::string url, std::string body, std::string header) {
  Attempt direct = [url, body, header]() { return post_request_direct(url, body, header); };
  Attempt tunnel = [url, body, header]() { return tunnel_response(parse_simple_header(header), "POST", url, body); };
  Render render = [](const HttpResponse& r) -> Result<std::string> { return body_text(r.body); };
  co_return co_await run_policy(url, "POST", direct, tunnel, render);
}

Task<Result<std::pair<uint16_t, std::string>>> post_request_with_status(std::string url, std::string body,
                                                                        std::string header) {
  Attempt direct = [url, body, header]() { return post_request_direct(url, body, header); };
  Attempt tunnel = [url, body, header]() { return tunnel_response(parse_simple_header(header), "POST", url, body); };
  RenderAs<std::pair<uint16_t, std::string>> render =
      [](const HttpResponse& r) -> Result<std::pair<uint16_t, std::string>> { return std::pair{r.status, r.body}; };
  co_return co_await run_policy(url, "POST", direct, tunnel, render);
}

Task<Result<std::string>> http_request_with_fallback(std::string url, std::string method, std::optional<std::string> body,
                                                     std::string header_json) {
  Attempt direct = [url, method, body, header_json]() { return http_request_raw(url, method, body, header_json); };
  Attempt tunnel = [url, method, body, header_json]() -> Task<Result<HttpResponse>> {
    auto entries = parse_json_headers(header_json);
    if (!entries) co_return entries.error();
    co_return co_await tunnel_response(std::move(*entries), method, url, body.value_or(""));
  };
  Render render = [](const HttpResponse& r) { return response_to_json(r.status, r.headers, r.body); };
  co_return co_await run_policy(url, method, direct, tunnel, render);
}

namespace {

template <class T>
T run_blocking(Task<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace

Result<std::string> run_http_request_blocking(const std::string& url, const std::string& body,
                                              const std::string& header) {
  return run_blocking(post_request(url, body, header));
}

Result<std::pair<uint16_t, std::string>> run_http_request_with_status_blocking(const std::string& url,
                                                                              const std::string& body,
                                                                              const std::string& header) {
  auto answer = run_blocking(post_request_with_status(url, body, header));
  if (answer) answer->second = body_text(answer->second);
  return answer;
}

Result<std::string> run_http_request_raw_blocking(const std::string& url, const std::string& method,
                                                  std::optional<std::string> body, const std::string& header_json) {
  return run_blocking(http_request_with_fallback(url, method, std::move(body), header_json));
}

}  // namespace vantor::common
