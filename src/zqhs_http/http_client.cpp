#include "src/zqhs_http/http_client.h"

#include "libs/zqh_common/src/async/blocking.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/verifier/root_store.h"

#include <boost/url/parse.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vantor::zqhs_http {

namespace cfg = zqh_common::config;
using zqh_common::Error;

namespace {

constexpr const char* kLog = "vantor::zqhs_http::http_client";

std::mutex timeouts_mutex;
ClientTimeouts current_timeouts;

void curl_init_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

CURLcode use_builtin_roots(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = X509_STORE_new();
  zqh_common::add_builtin_roots(store);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// State of one transfer shared with libcurl's callbacks.
struct Progress {
  const Transfer* transfer = nullptr;
  CURL* handle = nullptr;
  bool head_seen = false;
  std::optional<Error> stopped;  // why a callback stopped the transfer
};

bool deliver_head(Progress& p) {
  if (p.head_seen) return true;
  p.head_seen = true;
  if (!p.transfer->on_response) return true;
  long status = 0;
  curl_easy_getinfo(p.handle, CURLINFO_RESPONSE_CODE, &status);
  auto accepted = p.transfer->on_response(static_cast<uint16_t>(status));
  if (!accepted) {
    p.stopped = accepted.error();
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& p = *static_cast<Progress*>(user);
  std::string_view line(data, size * n);
  if (p.transfer->on_header_line) p.transfer->on_header_line(line);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(p.handle, CURLINFO_RESPONSE_CODE, &status);
    // The end of a final head (interim 1xx heads are followed by another one).
    if (status >= 200 && !deliver_head(p)) return 0;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& p = *static_cast<Progress*>(user);
  if (!deliver_head(p)) return 0;
  if (p.transfer->cancelled && p.transfer->cancelled()) {
    p.stopped = Error::other(std::string(kCancelled));
    return 0;
  }
  if (p.transfer->on_chunk) {
    auto written = p.transfer->on_chunk(std::span<const char>(data, size * n));
    if (!written) {
      p.stopped = written.error();
      return 0;
    }
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& p = *static_cast<Progress*>(user);
  if (p.transfer->cancelled && p.transfer->cancelled()) {
    p.stopped = Error::other(std::string(kCancelled));
    return 1;
  }
  return 0;
}

bool is_plain_scheme(std::string_view url) { return url.starts_with("http://") || url.starts_with("ws://"); }

const char* accept_name(Accept a) { return a == Accept::Yes ? "yes" : a == Accept::No ? "no" : "undecided"; }

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

ClientTimeouts client_timeouts() {
  std::lock_guard lock(timeouts_mutex);
  return current_timeouts;
}

void set_client_timeouts(const ClientTimeouts& timeouts) {
  std::lock_guard lock(timeouts_mutex);
  current_timeouts = timeouts;
}

Result<uint16_t> HttpClient::perform(const Transfer& transfer) const {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error::other("cannot create an HTTP client");
  CURL* h = curl.get();
  Progress progress;
  progress.transfer = &transfer;
  progress.handle = h;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connect_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, timeouts_.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts_.low_speed_seconds);
  if (transfer.total_timeout_ms) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, *transfer.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  if (transfer.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (transfer.method == "GET" && !transfer.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
  }
  if (transfer.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body->size()));
  }
  struct curl_slist* headers = nullptr;
  for (const auto& [name, value] : transfer.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  // Only the configured proxy: the environment's proxy variables are not ours to follow, and
  // neither are its exceptions (no_proxy), which would send a request around the proxy.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_ ? proxy_->url.c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (proxy_ && proxy_->credentials) {
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_->credentials->username.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_->credentials->password.c_str());
  }

  bool skip_verify = accept_invalid_ && kind_ != TlsType::Plain;
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, skip_verify ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, skip_verify ? 0L : 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, skip_verify ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, skip_verify ? 0L : 2L);
  if (kind_ == TlsType::StandaloneTls) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_builtin_roots);
  } else if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file);
  }

  CURLcode code = curl_easy_perform(h);
  if (progress.stopped) return *progress.stopped;
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_text[0]) text += ": " + std::string(error_text);
    return Error::other(text);
  }
  if (!deliver_head(progress)) return *progress.stopped;  // an answer without a body
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<uint16_t>(status);
}

Result<uint16_t> HttpClient::head(const std::string& url, const std::function<bool()>& cancelled) const {
  Transfer transfer;
  transfer.method = "HEAD";
  transfer.url = url;
  transfer.total_timeout_ms = timeouts_.probe_ms;
  transfer.cancelled = cancelled;
  return perform(transfer);
}

Result<std::optional<ClientProxy>> configured_proxy() {
  auto settings = cfg::Config::get_socks();
  if (!settings) return std::optional<ClientProxy>();
  auto client = zqh_common::proxy_from_settings(*settings);
  if (!client) return Error::other("Failed to configure proxy: " + client.error().message);
  ClientProxy proxy;
  switch (client->kind.type) {
    // By name, so that libcurl tries each of the proxy's addresses.
    case zqh_common::ProxyKind::Type::Socks5: proxy.url = "socks5://" + client->kind.host; break;
    case zqh_common::ProxyKind::Type::Http: proxy.url = "http://" + client->kind.host; break;
    case zqh_common::ProxyKind::Type::Https: proxy.url = "https://" + client->kind.host; break;
  }
  const auto& credentials = client->kind.credentials;
  if (credentials && !credentials->username.empty() && !credentials->password.empty())
    proxy.credentials = credentials;
  return std::optional<ClientProxy>(std::move(proxy));
}

Result<HttpClient> create_blocking_http_client(TlsType kind, bool accept_invalid) {
  auto proxy = configured_proxy();
  if (!proxy) {
    ZLOG_INFO(kLog, "{}", proxy.error().message);
    return proxy.error();
  }
  return HttpClient(kind, kind != TlsType::Plain && accept_invalid, std::move(*proxy), client_timeouts());
}

std::string tls_cache_url(const std::string& url, const std::optional<std::string>& proxy_text) {
  if (is_plain_scheme(url) && proxy_text && proxy_text->compare(0, 8, "https://") == 0) return *proxy_text;
  return url;
}

namespace {

std::optional<std::string> proxy_text() {
  auto settings = cfg::Config::get_socks();
  if (!settings) return std::nullopt;
  return settings->proxy;
}

}  // namespace

Result<HttpClient> create_http_client_with_fallback(const std::string& url, const std::string& cache_url,
                                                    TlsType kind, bool kind_was_cached, Accept accept,
                                                    Accept initial_accept, const std::function<bool()>& cancelled) {
  for (;;) {
    auto client = create_blocking_http_client(kind, accept == Accept::Yes);
    if (!client) return client.error();
    if (kind_was_cached && initial_accept != Accept::Undecided) return client;
    if (is_plain_scheme(cache_url)) return client;  // nothing to learn about plain URLs
    auto answered = client->head(url, cancelled);
    // The caller gave up: what this attempt found says nothing about the host.
    if (cancelled && cancelled()) return Error::other(std::string(kCancelled));
    std::string kind_name(zqh_common::to_string(kind));
    if (answered) {
      ZLOG_INFO(kLog, "Successfully connected to server {} with {}", cache_url, kind_name);
      zqh_common::upsert_tls_cache(cache_url, kind, accept == Accept::Yes);
      return client;
    }
    std::string err = quoted(answered.error().message);
    if (kind == TlsType::StandaloneTls && accept == Accept::Undecided) {
      ZLOG_WARN(kLog, "Failed to connect to server {} with standalone TLS: {}, trying accept invalid cert", cache_url,
                err);
      accept = Accept::Yes;
    } else if (kind == TlsType::StandaloneTls && !kind_was_cached) {
      ZLOG_WARN(kLog, "Failed to connect to server {} with standalone TLS: {}, trying the platform TLS", cache_url,
                err);
      kind = TlsType::PlatformTls;
      accept = initial_accept;
    } else if (kind == TlsType::PlatformTls && accept == Accept::Undecided) {
      ZLOG_WARN(kLog, "Failed to connect to server {} with platform TLS: {}, trying accept invalid cert", cache_url,
                err);
      accept = Accept::Yes;
    } else {
      ZLOG_ERROR(kLog, "Failed to connect to server {} with {} (accept invalid: {}), err: {}.", cache_url, kind_name,
                 accept_name(accept), err);
      return client;
    }
  }
}

Result<HttpClient> create_http_client_for_url(const std::string& url, const std::function<bool()>& cancelled) {
  std::string key = tls_cache_url(url, proxy_text());
  auto cached = zqh_common::get_cached_tls_type(key);
  TlsType kind = cached.value_or(TlsType::StandaloneTls);
  auto flag = zqh_common::get_cached_tls_accept_invalid_cert(key);
  Accept accept = !cfg::Config::allow_insecure_tls_fallback() ? Accept::No
                  : flag                                     ? (*flag ? Accept::Yes : Accept::No)
                                                             : Accept::Undecided;
  return create_http_client_with_fallback(url, key, kind, cached.has_value(), accept, accept, cancelled);
}

Result<HttpClient> create_strict_http_client(const std::string& url, const std::function<bool()>& cancelled) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return Error::invalid_input(parsed.error().message());
  if (parsed->scheme() != "https") return Error::invalid_input("Strict HTTP client requires HTTPS: " + url);
  std::string key = tls_cache_url(url, proxy_text());
  auto cached = zqh_common::get_cached_tls_type(key);
  auto flag = zqh_common::get_cached_tls_accept_invalid_cert(key);
  bool usable = cached && *cached != TlsType::Plain && flag.value_or(false) == false;
  TlsType kind = usable ? *cached : TlsType::StandaloneTls;
  return create_http_client_with_fallback(url, key, kind, usable, Accept::No, Accept::No, cancelled);
}

namespace {

// Runs a probing factory on the blocking pool. The pool hands results back through co_spawn,
// which needs a default-constructible value: the client travels in an optional.
template <class Probe>
zqh_common::Task<Result<HttpClient>> probe_off_runtime(Probe probe) {
  auto wrapped = [probe = std::move(probe)]() -> std::optional<Result<HttpClient>> { return probe(); };
  std::optional<Result<HttpClient>> client = co_await zqh_common::run_blocking(std::move(wrapped));
  co_return std::move(*client);
}

}  // namespace

zqh_common::Task<Result<HttpClient>> create_http_client(TlsType kind, bool accept_invalid) {
  // Reading the proxy setting is all the work: nothing to move off the runtime.
  co_return create_blocking_http_client(kind, accept_invalid);
}

zqh_common::Task<Result<HttpClient>> create_http_client_with_fallback_async(std::string url, std::string cache_url,
                                                                            TlsType kind, bool kind_was_cached,
                                                                            Accept accept, Accept initial_accept) {
  auto probe = [url = std::move(url), cache_url = std::move(cache_url), kind, kind_was_cached, accept,
                initial_accept] {
    return create_http_client_with_fallback(url, cache_url, kind, kind_was_cached, accept, initial_accept);
  };
  Result<HttpClient> client = co_await probe_off_runtime(std::move(probe));
  co_return client;
}

zqh_common::Task<Result<HttpClient>> create_strict_http_client_async(std::string url) {
  auto probe = [url = std::move(url)] { return create_strict_http_client(url); };
  Result<HttpClient> client = co_await probe_off_runtime(std::move(probe));
  co_return client;
}

}  // namespace vantor::zqhs_http
