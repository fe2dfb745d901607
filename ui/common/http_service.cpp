#include "ui/common/http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace vantor::ui {
namespace {

constexpr int kTransferTimeoutMs = 30'000;

// The window's network access for its requests.
struct HttpNetwork {
  HttpNetwork() { manager.setTransferTimeout(kTransferTimeoutMs); }
  QNetworkAccessManager manager;
};

}  // namespace

QCoro::Task<BridgeResult<HttpResponse>> httpGet(WindowContext& window, QString url, HttpHeaders headers) {
  std::shared_ptr<HttpNetwork> network =
      window.registry().findOrPut<HttpNetwork>([] { return std::make_shared<HttpNetwork>(); });
  QNetworkRequest request{QUrl(url)};
  for (const auto& header : headers) request.setRawHeader(header.first.toUtf8(), header.second.toUtf8());
  QPointer<QNetworkReply> reply = network->manager.get(request);
  if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
  if (!reply) co_return bridge::BridgeError{"NETWORK_ERROR", "the request was dropped", {}};
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) co_return bridge::BridgeError{"NETWORK_ERROR", reply->errorString(), {}};
  co_return HttpResponse{status.toInt(), decodeHttpResponse(reply->readAll())};
}

}  // namespace vantor::ui
