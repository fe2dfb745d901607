#include "ui/common/window_helpers.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vantor::ui {

QString getWindowName(WindowType kind, const QString& appName) {
  switch (kind) {
    case WindowType::kFileTransfer: return "File Transfer - " + appName;
    case WindowType::kViewCamera: return "View Camera - " + appName;
    case WindowType::kPortForward: return "Port Forward - " + appName;
    case WindowType::kRemoteDesktop: return "Remote Desktop - " + appName;
    default: return appName;
  }
}

QString getWindowNameWithId(const QString& tabLabel, WindowType kind, const QString& appName) {
  return tabLabel + " - " + getWindowName(kind, appName);
}

QString getDesktopTabLabel(bridge::Bridge& bridge, const QString& peerId, const QString& alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  bridge::BridgeResult<QString> peer = bridge.mainGetPeerSync(peerId);
  if (!peer) {
    qWarning().noquote() << "Failed to get hostname:" + peer.error().message;
    return label;
  }
  if (peer.value().isEmpty()) return label;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(peer.value().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    qWarning().noquote() << "Failed to get hostname:" + error.errorString();
    return label;
  }
  const QJsonValue hostname = document.object().value("info").toObject().value("hostname");
  if (hostname.isString() && !hostname.toString().isEmpty() &&
      !label.toLower().contains(hostname.toString().toLower())) {
    label += "@" + hostname.toString();
  }
  return label;
}

QString getConnectionText(bool encrypted, bool direct, const QString& streamType,
                          const std::function<QString(const QString&)>& translate) {
  const QString key = QString(direct ? "Direct" : "Relayed") + " and " + (encrypted ? "encrypted" : "unencrypted") +
                      " connection";
  QString text = translate ? translate(key) : key;
  if (!streamType.isEmpty()) text += " (" + (streamType == "Relay" ? QStringLiteral("TCP") : streamType) + ")";
  return text;
}

QCoro::Task<> sessionRefreshVideo(bridge::Bridge& bridge, QUuid session, int currentDisplay, int displayCount) {
  const int first = currentDisplay == -1 ? 0 : currentDisplay;
  const int end = currentDisplay == -1 ? displayCount : currentDisplay + 1;
  for (int display = first; display < end; ++display) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> refresh =
        bridge.sessionRefresh(session, static_cast<uintptr_t>(display));
    bridge::BridgeResult<bridge::Unit> done = co_await refresh;
  }
}

void setResizable(QWidget* window, bool resizable) {
  if (!resizable) {
    window->setFixedSize(window->size());
    return;
  }
  window->setMinimumSize(0, 0);
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

QTimer* periodic_immediate(QObject* owner, int periodMs, std::function<void()> callback) {
  QTimer::singleShot(0, owner, callback);
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, owner, callback);
  timer->start(periodMs);
  return timer;
}

}  // namespace vantor::ui
