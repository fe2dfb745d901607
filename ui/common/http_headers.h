// The headers and the body decoding of the UI's requests to the account and API server. The
// requests themselves belong to the account, address-book and group pages. GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>

#include "ui/common/options.h"

namespace vantor::ui {

using HttpHeaders = std::map<QString, QString>;

// "linux": the platform word the API server and the update server know this build by.
QString qvPlatform();
// "X-Vantor-Version" (this build's version) and "X-Vantor-Platform".
HttpHeaders qvVersionHeaders();
// The version headers and "Authorization": "Bearer " followed by the local option
// "access_token", "Bearer " alone without one. The token is a secret: never log these headers.
BridgeResult<HttpHeaders> getHttpHeaders(WindowContext& window);

// The body as UTF-8, malformed sequences replaced by U+FFFD; Qt's decoding cannot fail, so
// there is no other path.
QString decodeHttpResponse(const QByteArray& body);

}  // namespace vantor::ui
