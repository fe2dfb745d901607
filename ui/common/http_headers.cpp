#include "ui/common/http_headers.h"

#include "vantor/version.h"

namespace vantor::ui {

QString qvPlatform() { return QStringLiteral("linux"); }

HttpHeaders qvVersionHeaders() {
  return {{"X-Vantor-Version", QString::fromUtf8(vantor::kVersion)}, {"X-Vantor-Platform", qvPlatform()}};
}

BridgeResult<HttpHeaders> getHttpHeaders(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<QString> token = bind.value()->mainGetLocalOption("access_token");
  if (!token) return token.error();
  HttpHeaders headers = qvVersionHeaders();
  headers["Authorization"] = "Bearer " + token.value();
  return headers;
}

QString decodeHttpResponse(const QByteArray& body) { return QString::fromUtf8(body); }

}  // namespace vantor::ui
