// The UI's own HTTP requests to the account and API server (login, current user, address books,
// device groups, peers, audit notes): `http::get`, `post`, `put` and `del`. Each request goes
// either through the core, which applies its proxy settings and TCP-proxy fallback, or, only when
// "enable-ui-http-on-core" is off and no proxy is configured, straight out through Qt Network on
// the window's loop (system CA store; certificate errors are never ignored). Both give the same
// response: status, headers and body. A status of 4xx or 5xx is a response, not an error: every
// caller decides. Headers may carry the bearer token: never logged. GUI thread.
//
// Requests through the core are matched to their answers by the URL text alone, so requests for
// one URL through the core run one after another, for the whole process (every window).
#pragma once

#include <QString>

#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/common/http_headers.h"

namespace vantor::ui {

struct HttpResponse {
  int statusCode = 0;
  QString body;  // UTF-8, malformed sequences replaced
  std::map<QString, QString> headers;
};

// In this order; the lower-case word is what the core is handed.
enum class HttpMethod { kGet, kPost, kPut, kDelete };
QString httpMethodWord(HttpMethod method);

// No state of its own beyond the window it sends for.
class HttpService {
 public:
  // How long a request through the core may stay unanswered before it fails.
  static constexpr Millis kCorePollLimit{60'000};
  static constexpr Millis kCorePollInterval{100};

  explicit HttpService(WindowContext& window) : window_(window) {}

  // `headers` absent: {"Content-Type": "application/json"}. The version headers are added in
  // every case, replacing equal keys. Errors: a transport failure or time-out (30 s without data)
  // of the direct route; "The HTTP request failed" when the core holds nothing for the URL or
  // gives no answer within a minute; "Failed to parse response.\n" and the core's text when that
  // is no reply (the core stores its own error text there).
  QCoro::Task<BridgeResult<HttpResponse>> sendRequest(QString url, HttpMethod method,
                                                      std::optional<HttpHeaders> headers,
                                                      std::optional<QString> body);

 private:
  WindowContext& window_;
};

// The core's reply text {"status_code", "headers", "body"} as a response.
BridgeResult<HttpResponse> parseCoreHttpReply(const QString& text);

namespace http {

QCoro::Task<BridgeResult<HttpResponse>> get(WindowContext& window, QString url,
                                            std::optional<HttpHeaders> headers = std::nullopt);
// Without a body, the POST has none.
QCoro::Task<BridgeResult<HttpResponse>> post(WindowContext& window, QString url,
                                             std::optional<HttpHeaders> headers = std::nullopt,
                                             std::optional<QString> body = std::nullopt);
QCoro::Task<BridgeResult<HttpResponse>> put(WindowContext& window, QString url, HttpHeaders headers, QString body);
// DELETE ("delete" is a keyword here).
QCoro::Task<BridgeResult<HttpResponse>> del(WindowContext& window, QString url, HttpHeaders headers, QString body);

}  // namespace http

// A GET through the service, kept for the callers that predate it.
QCoro::Task<BridgeResult<HttpResponse>> httpGet(WindowContext& window, QString url, HttpHeaders headers);

}  // namespace vantor::ui
