// The UI's own HTTP requests to the account server: the answer's status and body, or the
// transport failure as an error value. Headers may carry the bearer token: never logged. GUI
// thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "ui/common/http_headers.h"

namespace vantor::ui {

struct HttpResponse {
  int statusCode = 0;
  QString body;
};

// A GET of `url` (its query already percent-encoded) with `headers`; gives up after 30 s
// without data. Any answer with a status is a response, also 4xx and 5xx.
QCoro::Task<BridgeResult<HttpResponse>> httpGet(WindowContext& window, QString url, HttpHeaders headers);

}  // namespace vantor::ui
