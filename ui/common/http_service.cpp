#include "ui/common/http_service.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

#include "ui/common/options.h"

namespace vantor::ui {
namespace {

constexpr int kTransferTimeoutMs = 30'000;
constexpr char kHttpError[] = "HTTP_ERROR";
constexpr char kRequestFailed[] = "The HTTP request failed";

bridge::BridgeError httpError(const QString& message) { return {kHttpError, message, {}}; }

// The window's network access for its direct requests. The direct route is taken only when the
// core knows of no proxy, so none is used here either.
struct HttpNetwork {
  HttpNetwork() {
    manager.setTransferTimeout(kTransferTimeoutMs);
    manager.setProxy(QNetworkProxy::NoProxy);
  }
  QNetworkAccessManager manager;
};

// ---- one request per URL through the core ------------------------------------------------------

// The requests of one URL text through the core: the running one and those waiting, in order.
// The core keeps a single result slot per URL text, so a second request in flight would overwrite
// the first one's answer. Process-wide: every window's requests reach the same core. GUI thread.
struct UrlTurns {
  struct Waiter {
    std::coroutine_handle<> handle;
  };
  bool busy = false;
  std::deque<Waiter*> waiting;
};

std::map<QString, UrlTurns>& urlTurns() {
  static std::map<QString, UrlTurns> turns;
  return turns;
}

// Hands the URL to the next waiter, resuming it at once, or frees it.
void releaseTurn(const QString& url) {
  auto found = urlTurns().find(url);
  if (found == urlTurns().end()) return;
  if (found->second.waiting.empty()) {
    urlTurns().erase(found);
    return;
  }
  UrlTurns::Waiter* next = found->second.waiting.front();
  found->second.waiting.pop_front();
  std::exchange(next->handle, {}).resume();
}

// Held while a request of the URL runs through the core; a waiter whose task is dropped leaves
// the queue.
class UrlTurn {
 public:
  explicit UrlTurn(QString url) : url_(std::move(url)) {}
  UrlTurn(const UrlTurn&) = delete;
  UrlTurn& operator=(const UrlTurn&) = delete;
  ~UrlTurn() {
    if (waiter_.handle) {
      auto& waiting = urlTurns()[url_].waiting;
      std::erase(waiting, &waiter_);
    } else if (held_) {
      releaseTurn(url_);
    }
  }

  // Completes once the URL is this request's.
  struct Acquire {
    UrlTurn& turn;
    bool await_ready() {
      UrlTurns& turns = urlTurns()[turn.url_];
      if (turns.busy) return false;
      turns.busy = true;
      turn.held_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) {
      turn.waiter_.handle = handle;
      urlTurns()[turn.url_].waiting.push_back(&turn.waiter_);
    }
    void await_resume() { turn.held_ = true; }
  };
  Acquire acquire() { return Acquire{*this}; }

 private:
  QString url_;
  bool held_ = false;
  UrlTurns::Waiter waiter_;
};

// ---- the two routes -----------------------------------------------------------------------------

QCoro::Task<BridgeResult<HttpResponse>> sendDirect(WindowContext& window, QString url, HttpMethod method,
                                                   HttpHeaders headers, std::optional<QString> body) {
  std::shared_ptr<HttpNetwork> network =
      window.registry().findOrPut<HttpNetwork>([] { return std::make_shared<HttpNetwork>(); });
  QNetworkRequest request{QUrl(url)};
  for (const auto& header : headers) request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());
  const QByteArray sent = body.value_or(QString()).toUtf8();
  QPointer<QNetworkReply> reply;
  switch (method) {
    case HttpMethod::kGet: reply = network->manager.get(request); break;
    case HttpMethod::kPost: reply = network->manager.post(request, sent); break;
    case HttpMethod::kPut: reply = network->manager.put(request, sent); break;
    case HttpMethod::kDelete: reply = network->manager.sendCustomRequest(request, "DELETE", sent); break;
  }
  if (!reply) co_return httpError("Unsupported HTTP method");
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  if (!reply) co_return bridge::BridgeError{"NETWORK_ERROR", "the request was dropped", {}};
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) co_return bridge::BridgeError{"NETWORK_ERROR", reply->errorString(), {}};
  HttpResponse response{status.toInt(), decodeHttpResponse(reply->readAll()), {}};
  for (const auto& [name, value] : reply->rawHeaderPairs())
    response.headers[QString::fromUtf8(name).toLower()] = QString::fromUtf8(value);
  co_return response;
}

// The core's text for the URL once its request ended.
QCoro::Task<BridgeResult<QString>> pollForResponse(WindowContext& window, QString url) {
  QPointer<WindowContext> alive(&window);
  const Millis started = window.clock().now();
  for (;;) {
    BridgeResult<bridge::Bridge*> bind = bindOf(window);
    if (!bind) co_return bind.error();
    QCoro::Task<BridgeResult<std::optional<QString>>> asking = bind.value()->mainGetHttpStatus(url);
    BridgeResult<std::optional<QString>> status = co_await asking;
    if (!alive) co_return httpError(kRequestFailed);
    if (!status) co_return status.error();
    if (!status.value()) co_return httpError(kRequestFailed);
    if (*status.value() != QStringLiteral(" ")) co_return *status.value();
    // The core's own time-outs end a request; this is for a core that never answers.
    if (window.clock().now() - started >= HttpService::kCorePollLimit) {
      qDebug().noquote() << "HTTP request through the core got no answer within 60 s";
      co_return httpError(kRequestFailed);
    }
    QCoro::Task<> waiting = window.clock().sleep(HttpService::kCorePollInterval);
    co_await waiting;
    if (!alive) co_return httpError(kRequestFailed);
  }
}

QCoro::Task<BridgeResult<HttpResponse>> sendThroughCore(WindowContext& window, QString url, HttpMethod method,
                                                        HttpHeaders headers, std::optional<QString> body) {
  QJsonObject encoded;
  for (const auto& [name, value] : headers) encoded.insert(name, value);
  const QString headerText = QString::fromUtf8(QJsonDocument(encoded).toJson(QJsonDocument::Compact));
  QPointer<WindowContext> alive(&window);
  UrlTurn turn(url);
  co_await turn.acquire();
  if (!alive) co_return httpError(kRequestFailed);
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  const QString word = httpMethodWord(method);
  QCoro::Task<BridgeResult<bridge::Unit>> starting = bind.value()->mainHttpRequest(url, word, body, headerText);
  BridgeResult<bridge::Unit> started = co_await starting;
  if (!alive) co_return httpError(kRequestFailed);
  if (!started) co_return started.error();
  QCoro::Task<BridgeResult<QString>> polling = pollForResponse(window, url);
  BridgeResult<QString> text = co_await polling;
  if (!text) co_return text.error();
  co_return parseCoreHttpReply(text.value());
}

// Whether the core performs the request.
QCoro::Task<BridgeResult<bool>> routedThroughCore(WindowContext& window) {
  const BridgeResult<bool> onCore = mainGetLocalBoolOptionSync(window, "enable-ui-http-on-core");
  if (!onCore) co_return onCore.error();
  if (onCore.value()) co_return true;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<bool>> asking = bind.value()->mainGetProxyStatus();
  BridgeResult<bool> proxy = co_await asking;
  co_return proxy;
}

// What a failed parse may show of the text: an answer that is a JSON object can hold tokens (a
// login reply), so only its keys; anything else is the core's error text.
QString loggable(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) return text;
  return "a JSON object with the keys [" + document.object().keys().join(", ") + "]";
}

}  // namespace

QString httpMethodWord(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet: return "get";
    case HttpMethod::kPost: return "post";
    case HttpMethod::kPut: return "put";
    case HttpMethod::kDelete: return "delete";
  }
  return {};
}

BridgeResult<HttpResponse> parseCoreHttpReply(const QString& text) {
  auto fail = [&](const QString& error) -> BridgeResult<HttpResponse> {
    qDebug().noquote() << "Failed to parse response\n" + loggable(text) + "\nError:\n" + error;
    return httpError("Failed to parse response.\n" + text);
  };
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
  if (!document.isObject()) return fail("the reply is no JSON object");
  const QJsonObject reply = document.object();
  const QJsonValue body = reply.value("body");
  if (!body.isString()) return fail("\"body\" is no text");
  const QJsonValue headers = reply.value("headers");
  if (!headers.isObject()) return fail("\"headers\" is no object");
  const QJsonValue status = reply.value("status_code");
  // Integers only: a fraction or a text is no status.
  if (!status.isDouble() || status.toDouble() != static_cast<double>(status.toInteger()))
    return fail("\"status_code\" is no integer");
  HttpResponse response{static_cast<int>(status.toInteger()), body.toString(), {}};
  const QJsonObject named = headers.toObject();
  for (auto it = named.begin(); it != named.end(); ++it) {
    if (!it.value().isString()) return fail("the header \"" + it.key() + "\" is no text");
    response.headers[it.key()] = it.value().toString();
  }
  return response;
}

QCoro::Task<BridgeResult<HttpResponse>> HttpService::sendRequest(QString url, HttpMethod method,
                                                                 std::optional<HttpHeaders> headers,
                                                                 std::optional<QString> body) {
  HttpHeaders sent = headers ? *headers : HttpHeaders{{"Content-Type", "application/json"}};
  for (const auto& [name, value] : qvVersionHeaders()) sent[name] = value;
  WindowContext& window = window_;
  QPointer<WindowContext> alive(&window);
  QCoro::Task<BridgeResult<bool>> routing = routedThroughCore(window);
  const BridgeResult<bool> throughCore = co_await routing;
  if (!alive) co_return httpError(kRequestFailed);
  if (!throughCore) co_return throughCore.error();
  QCoro::Task<BridgeResult<HttpResponse>> sending =
      throughCore.value() ? sendThroughCore(window, url, method, std::move(sent), std::move(body))
                          : sendDirect(window, url, method, std::move(sent), std::move(body));
  BridgeResult<HttpResponse> response = co_await sending;
  co_return response;
}

namespace http {
namespace {

// One request of a service that lives as long as the request.
QCoro::Task<BridgeResult<HttpResponse>> sendOnce(WindowContext& window, QString url, HttpMethod method,
                                                 std::optional<HttpHeaders> headers, std::optional<QString> body) {
  HttpService service(window);
  QCoro::Task<BridgeResult<HttpResponse>> sending =
      service.sendRequest(std::move(url), method, std::move(headers), std::move(body));
  BridgeResult<HttpResponse> response = co_await sending;
  co_return response;
}

}  // namespace

QCoro::Task<BridgeResult<HttpResponse>> get(WindowContext& window, QString url, std::optional<HttpHeaders> headers) {
  return sendOnce(window, std::move(url), HttpMethod::kGet, std::move(headers), std::nullopt);
}

QCoro::Task<BridgeResult<HttpResponse>> post(WindowContext& window, QString url, std::optional<HttpHeaders> headers,
                                             std::optional<QString> body) {
  return sendOnce(window, std::move(url), HttpMethod::kPost, std::move(headers), std::move(body));
}

QCoro::Task<BridgeResult<HttpResponse>> put(WindowContext& window, QString url, HttpHeaders headers, QString body) {
  return sendOnce(window, std::move(url), HttpMethod::kPut, std::move(headers), std::move(body));
}

QCoro::Task<BridgeResult<HttpResponse>> del(WindowContext& window, QString url, HttpHeaders headers, QString body) {
  return sendOnce(window, std::move(url), HttpMethod::kDelete, std::move(headers), std::move(body));
}

}  // namespace http

QCoro::Task<BridgeResult<HttpResponse>> httpGet(WindowContext& window, QString url, HttpHeaders headers) {
  return http::get(window, std::move(url), std::move(headers));
}

}  // namespace vantor::ui
