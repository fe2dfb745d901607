#include "ui/desktop/pages/stand_in_pages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "ui_multi_window/window_controller.h"

#include <utility>

namespace vantor::ui {

SessionPeers::SessionPeers(MultiWindowHost& host, int64_t windowId, const QVariantMap& launchRecord)
    : host_(host), windowId_(windowId) {
  const QString peer = launchRecord.value("id").toString();
  if (!peer.isEmpty()) peers_.push_back(peer);
}

void SessionPeers::add(const QString& record) {
  const QString peer = QJsonDocument::fromJson(record.toUtf8()).object().value("id").toString();
  if (!peer.isEmpty() && !peers_.contains(peer)) peers_.push_back(peer);
}

void SessionPeers::toFront() {
  WindowController window = WindowController::fromWindowId(host_, windowId_);
  window.show();
  window.focus();
}

std::vector<MethodCall> SessionPeers::pageLanded() {
  landed_ = true;
  return std::exchange(handedOver_, {});
}

QCoro::Task<QVariant> SessionPeers::handle(MethodCall call) {
  if (call.method == "active_session") {
    if (!peers_.contains(call.arguments.toString())) co_return false;
    toFront();
    co_return true;
  }
  static const QStringList handOver{"new_remote_desktop", "new_file_transfer", "new_view_camera", "new_port_forward"};
  if (handOver.contains(call.method)) {
    add(call.arguments.toString());
    toFront();
    if (!landed_) handedOver_.push_back(std::move(call));
  }
  co_return QVariant();
}

}  // namespace vantor::ui
