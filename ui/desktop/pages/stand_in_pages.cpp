#include "ui/desktop/pages/stand_in_pages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/utils/platform_channel/platform_channel.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

DesktopHomePage::DesktopHomePage(WindowContext& window, QWidget* parent) : QWidget(parent), id_(new QLineEdit(this)) {
  setObjectName("home");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  BridgeResult<QString> title = translate(window, "Control Remote Desktop");
  auto* heading = new QLabel(title ? title.value() : "Control Remote Desktop", this);
  heading->setProperty("role", "title");
  column->addWidget(heading);
  BridgeResult<QString> hint = translate(window, "Enter Remote ID");
  id_->setObjectName("remote_id");
  id_->setPlaceholderText(hint ? hint.value() : "Enter Remote ID");
  column->addWidget(id_);
  QPushButton* connect = dialogButton(window, "Connect", [this] { emit connectRequested(id_->text()); });
  connect->setObjectName("connect");
  connect->setParent(this);
  column->addWidget(connect, 0, Qt::AlignRight);
  column->addStretch();
  QObject::connect(id_, &QLineEdit::returnPressed, this, [this] { emit connectRequested(id_->text()); });
  window.registry().put(std::make_shared<IDTextEditingController>(IDTextEditingController{id_}));
}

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
  }
  co_return QVariant();
}

}  // namespace vantor::ui
