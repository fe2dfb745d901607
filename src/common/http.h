#pragma once

// HTTP requests of the core (API calls, audit records): sent directly with libcurl, with the
// per-host TLS choice and its fallbacks, and carried through the rendezvous server's TCP proxy
// (`HttpProxyRequest`) when the direct request to the API server fails or answers 5xx.
//
// Every request has a connect and a total time-out. A failed request is an error, never a
// result: that includes a 5xx answer that the fallback could not replace.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "proto/rendezvous.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::common {

inline constexpr uint64_t kHttpTimeoutMs = 12'000;
inline constexpr uint64_t kHttpConnectTimeoutMs = 10'000;
inline constexpr uint64_t kTcpProxyTimeoutMs = 36'000;
inline constexpr uint64_t kTcpProxyConnectTimeoutMs = 18'000;
// The largest answer body a request takes in (64 MiB, as large as the biggest account cache
// that is kept): a server that sends more fails the request instead of filling memory.
inline constexpr size_t kHttpMaxBodyBytes = 64u << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  uint16_t status = 0;
  HeaderList headers;  // names lower-cased, in arrival order
  std::string body;
};

// One direct request with the given TLS settings (absent kind: standalone; absent flag: false).
struct HttpRequest {
  std::string method = "POST";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
};

// The address whose cached TLS kind applies to a request: the URL, or the configured HTTPS
// proxy for a plain http:// or ws:// URL.
std::string tls_url_for(const std::string& url);

// Direct request with the TLS fallbacks (standalone verifying, then accepting invalid
// certificates when allowed, then the platform stack). Caches what worked for `tls_url`.
zqh_common::Task<zqh_common::Result<HttpResponse>> send_with_tls_fallback(
    HttpRequest request, std::string tls_url, std::optional<zqh_common::TlsType> kind, std::optional<bool> accept,
    std::optional<bool> initial_accept);

// JSON POST with at most one extra header ("Name: value"); cached TLS settings.
zqh_common::Task<zqh_common::Result<HttpResponse>> post_request_direct(const std::string& url, const std::string& body,
                                                                       const std::string& header);
// Request with a method ("get", "post", "put", "delete", any case) and a JSON object of headers.
zqh_common::Task<zqh_common::Result<HttpResponse>> http_request_raw(const std::string& url, const std::string& method,
                                                                    std::optional<std::string> body,
                                                                    const std::string& header_json);

// The header entries of a one-header text, with the JSON content type unless it names one.
std::vector<zqh::HeaderEntry> parse_simple_header(const std::string& header);
// The members of a JSON object, sorted by name; non-text values become empty.
zqh_common::Result<std::vector<zqh::HeaderEntry>> parse_json_headers(const std::string& json);
// {"body", "headers", "status_code"} of a response.
zqh_common::Result<std::string> response_to_json(uint16_t status, const HeaderList& headers, const std::string& body);
zqh_common::Result<std::string> proxy_response_to_json(const zqh::HttpProxyResponse& response);

// One request carried by the rendezvous server over a fresh secured stream.
zqh_common::Task<zqh_common::Result<zqh::HttpProxyResponse>> tcp_proxy_request(std::vector<zqh::HeaderEntry> headers,
                                                                               std::string method, std::string url,
                                                                               std::string body);
zqh_common::Task<zqh_common::Result<std::string>> post_text_via_tcp_proxy(const std::string& url,
                                                                          const std::string& body,
                                                                          const std::string& header);
zqh_common::Task<zqh_common::Result<std::string>> http_request_via_tcp_proxy(const std::string& url,
                                                                             const std::string& method,
                                                                             const std::string& header_json,
                                                                             std::optional<std::string> body);

// POST under the fallback policy: the body of a 2xx-4xx answer, or an error.
zqh_common::Task<zqh_common::Result<std::string>> post_request(std::string url, std::string body, std::string header);
// The same POST keeping the status code of a 2xx-4xx answer.
zqh_common::Task<zqh_common::Result<std::pair<uint16_t, std::string>>> post_request_with_status(std::string url,
                                                                                                std::string body,
                                                                                                std::string header);
// Any method under the fallback policy: the JSON result form, or an error.
zqh_common::Task<zqh_common::Result<std::string>> http_request_with_fallback(std::string url, std::string method,
                                                                             std::optional<std::string> body,
                                                                             std::string header_json);

// The same, from a thread that is not an asynchronous task (a runtime of its own per call).
zqh_common::Result<std::string> run_http_request_blocking(const std::string& url, const std::string& body,
                                                          const std::string& header);
// The POST of `post_request_with_status`, its body made valid UTF-8 as `post_request` does.
zqh_common::Result<std::pair<uint16_t, std::string>> run_http_request_with_status_blocking(const std::string& url,
                                                                                          const std::string& body,
                                                                                          const std::string& header);
zqh_common::Result<std::string> run_http_request_raw_blocking(const std::string& url, const std::string& method,
                                                              std::optional<std::string> body,
                                                              const std::string& header_json);

}  // namespace vantor::common
