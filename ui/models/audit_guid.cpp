#include "ui/models/audit_guid.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

#include "ui/common/http_headers.h"
#include "ui/common/http_service.h"
#include "ui/common/options.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kAttempts = 6;
// The wait before each attempt.
constexpr int64_t kWaitMs[kAttempts] = {0, 1000, 1000, 2000, 2000, 3000};
constexpr char kServerType[] = "conn/active";

void note(const QString& line) { qDebug().noquote() << line; }

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// The body is one JSON value: its text, empty when it is no text.
BridgeResult<QString> decodeGuid(const QString& body) {
  QJsonParseError error;
  const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body.toUtf8() + "]", &error);
  if (error.error != QJsonParseError::NoError)
    return bridge::BridgeError{bridge::kDecodeError, error.errorString(), {}};
  if (wrapped.array().size() != 1) return bridge::BridgeError{bridge::kDecodeError, "not one JSON value", {}};
  return wrapped.array().first().toString();
}

// What is known before the attempts; nothing when the query is not wanted.
struct AuditQuery {
  QString server;
  QString connSessionId;
};

BridgeResult<std::optional<AuditQuery>> prepare(WindowContext& window, const QUuid& sessionId) {
  using Answer = BridgeResult<std::optional<AuditQuery>>;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  bridge::Bridge& core = *bind.value();
  const BridgeResult<bool> disabled = core.isDisableAccount();
  if (!disabled) return disabled.error();
  if (disabled.value()) return Answer(std::nullopt);
  BridgeResult<QString> server = core.sessionGetAuditServerSync(sessionId, kServerType);
  if (!server) return server.error();
  if (server.value().isEmpty()) return Answer(std::nullopt);
  const BridgeResult<bool> allowed = mainGetLocalBoolOptionSync(window, "allow-ask-for-note");
  if (!allowed) return allowed.error();
  if (!allowed.value()) return Answer(std::nullopt);
  const BridgeResult<QString> cached = core.sessionGetAuditGuid(sessionId);
  if (!cached) return cached.error();
  if (!cached.value().isEmpty()) {
    note("Get cached audit GUID");
    return Answer(std::nullopt);
  }
  server = core.sessionGetAuditServerSync(sessionId, kServerType);
  if (!server) return server.error();
  if (server.value().isEmpty()) return Answer(std::nullopt);
  const BridgeResult<QString> connSessionId = core.sessionGetConnSessionId(sessionId);
  if (!connSessionId) return connSessionId.error();
  return Answer(AuditQuery{server.value(), connSessionId.value()});
}

enum class Attempt { kDone, kRetry };

// One attempt's request; a failure of the request or of the body is the error.
QCoro::Task<BridgeResult<Attempt>> attempt(WindowContext& window, QUuid sessionId, QString url) {
  BridgeResult<HttpHeaders> headers = getHttpHeaders(window);
  if (!headers) co_return headers.error();
  HttpHeaders sent = std::move(headers).value();
  sent["Content-Type"] = "application/json";
  QPointer<WindowContext> alive(&window);
  QCoro::Task<BridgeResult<HttpResponse>> asking = httpGet(window, url, std::move(sent));
  const BridgeResult<HttpResponse> response = co_await asking;
  if (!alive) co_return Attempt::kDone;
  if (!response) co_return response.error();
  if (response.value().statusCode != 200) {
    note("Failed to query audit GUID. Status: " + QString::number(response.value().statusCode) +
         ", Body: " + response.value().body);
    co_return Attempt::kDone;
  }
  const BridgeResult<QString> guid = decodeGuid(response.value().body);
  if (!guid) co_return guid.error();
  if (guid.value().isEmpty()) co_return Attempt::kRetry;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<bridge::Unit>> handing = bind.value()->sessionSetAuditGuid(sessionId, guid.value());
  note("Successfully retrieved audit GUID");
  co_return Attempt::kDone;
}

}  // namespace

int auditConnTypeCode(ConnType type) {
  switch (type) {
    case ConnType::kDefaultConn: return 0;
    case ConnType::kFileTransfer: return 1;
    case ConnType::kPortForward:
    case ConnType::kRdp: return 2;
    case ConnType::kViewCamera: return 3;
    case ConnType::kTerminal: return 4;
  }
  return 0;
}

QCoro::Task<> queryAuditGuid(WindowContext& window, std::weak_ptr<FFI> session, QUuid sessionId, QString peerId) {
  const BridgeResult<std::optional<AuditQuery>> prepared = prepare(window, sessionId);
  if (!prepared) {
    note("Error in _queryAuditGuid: " + prepared.error().message);
    co_return;
  }
  if (!prepared.value()) co_return;
  const AuditQuery query = *prepared.value();
  std::shared_ptr<FFI> parent = session.lock();
  const int code = parent ? auditConnTypeCode(parent->connType()) : 0;
  parent.reset();
  QPointer<WindowContext> alive(&window);
  for (int number = 1; number <= kAttempts; ++number) {
    if (kWaitMs[number - 1] > 0) {
      QCoro::Task<> waiting = window.clock().sleep(Millis(kWaitMs[number - 1]));
      co_await waiting;
      if (!alive) co_return;
    }
    BridgeResult<bridge::Bridge*> bind = bindOf(window);
    if (!bind) {
      note("Error in _queryAuditGuid: " + bind.error().message);
      co_return;
    }
    const BridgeResult<QString> connSessionId = bind.value()->sessionGetConnSessionId(sessionId);
    if (!connSessionId) {
      note("Error in _queryAuditGuid: " + connSessionId.error().message);
      co_return;
    }
    if (connSessionId.value() != query.connSessionId) {
      note("connSessionId changed, stopping audit GUID query");
      co_return;
    }
    const QString url = query.server + "?id=" + encoded(peerId) + "&session_id=" + encoded(query.connSessionId) +
                        "&conn_type=" + QString::number(code);
    note("Querying audit GUID, attempt " + QString::number(number) + "/" + QString::number(kAttempts));
    QCoro::Task<BridgeResult<Attempt>> asking = attempt(window, sessionId, url);
    const BridgeResult<Attempt> outcome = co_await asking;
    if (!alive) co_return;
    if (outcome && outcome.value() == Attempt::kDone) co_return;
    if (!outcome)
      note("Error querying audit GUID (attempt " + QString::number(number) + "): " + outcome.error().message);
  }
  note("Failed to retrieve audit GUID after 6 attempts");
}

}  // namespace vantor::ui
