#include "ui/common/widgets/msgbox.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

bool hasReconnectCountdown(const MsgBoxRequest& request) {
  return request.reconnect && request.title == "Connection Error" && request.reconnectTimeout.has_value();
}

// The link comes from the peer: only web addresses are opened.
void openLink(const QString& link) {
  const QUrl url(link);
  if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
}

// Keeps the count-down's timer with its button.
struct Countdown : QObject {
  using QObject::QObject;
  UiTimer timer;
  int left = 0;
};

}  // namespace

QStringList msgBoxButtons(const MsgBoxRequest& request) {
  const QString& type = request.type;
  if (type.contains("insecure-connection")) return {"Continue", "Disconnect"};
  QStringList buttons;
  if (hasReconnectCountdown(request)) buttons << "Reconnect";
  if (!request.link.isEmpty()) buttons << "JumpLink";
  if (type.contains("hasclose")) buttons << "Close";
  if (!(type.contains("error") || type.contains("nocancel") || type == "restarting")) buttons << "Cancel";
  if (!(type == "connecting" || type == "success" || type.contains("nook"))) buttons << "OK";
  return buttons;
}

QString msgBoxTag(const MsgBoxRequest& request) {
  return QStringList{request.sessionId, request.type, request.title, request.text, request.link}.join("-");
}

QWidget* msgboxContent(WindowContext& window, const QString& type, const QString& title, const QString& text,
                       QWidget* parent) {
  return msgboxContentShown(type, translated(window, title), translated(window, text), parent);
}

QWidget* msgboxContentShown(const QString& type, const QString& shownTitle, const QString& shownText,
                            QWidget* parent) {
  auto* content = new QWidget(parent);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  QStyle::StandardPixmap kind = QStyle::SP_MessageBoxInformation;
  if (type.contains("error"))
    kind = QStyle::SP_MessageBoxCritical;
  else if (type.contains("warn") || type.contains("insecure"))
    kind = QStyle::SP_MessageBoxWarning;
  auto* icon = new QLabel(content);
  icon->setPixmap(QApplication::style()->standardIcon(kind).pixmap(32, 32));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  auto* heading = new QLabel(shownTitle, content);
  heading->setObjectName("msgboxTitle");
  heading->setStyleSheet("font-weight: bold;");
  column->addWidget(heading);
  auto* body = new QLabel(shownText, content);
  body->setObjectName("msgboxText");
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(body);
  row->addLayout(column, 1);
  return content;
}

void msgBox(WindowContext& window, OverlayDialogManager& dialogs, MsgBoxRequest request) {
  dialogs.dismissAll();
  DialogOptions options;
  options.tag = msgBoxTag(request);
  const QString tag = options.tag;
  QPointer<OverlayDialogManager> manager(&dialogs);
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(
      [context, manager, tag, request](DialogHandle handle) -> QWidget* {
        auto close = [manager, tag] {
          if (manager) manager->dismissByTag(tag);
        };
        auto submit = [manager, request] {
          if (manager) manager->dismissAll();
          if (request.onSubmit)
            request.onSubmit();
          else if (!request.type.contains("custom") && !request.portForwardWindow && request.closeConnection)
            request.closeConnection();
        };
        // The core waits on the user's answer to an unencrypted connection.
        auto answerInsecure = [context, manager, request](bool goOn) {
          if (bridge::Bridge* bridge = context->bridge()) {
            const BridgeResult<bridge::Unit> answered =
                bridge->sessionSetCommon(QUuid(request.sessionId), "continue-insecure-connection", goOn ? "Y" : "N");
            if (!answered) qWarning().noquote() << "insecure connection answer: " + answered.error().message;
          }
          if (manager) manager->dismissAll();
          if (!goOn && request.closeConnection) request.closeConnection();
        };
        const QStringList labels = msgBoxButtons(request);
        std::vector<QPushButton*> actions;
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
        for (const QString& label : labels) {
          std::function<void()> press;
          DialogButtonOptions style;
          style.isOutline = label != "OK" && label != "Disconnect";
          if (label == "OK") {
            press = submit;
            onSubmit = submit;
          } else if (label == "Continue") {
            press = [answerInsecure] { answerInsecure(true); };
          } else if (label == "Disconnect") {
            // Enter and Escape both refuse.
            press = [answerInsecure] { answerInsecure(false); };
            onSubmit = press;
            onCancel = press;
          } else if (label == "Cancel" || label == "Close") {
            press = close;
            onCancel = close;
          } else if (label == "JumpLink") {
            press = [link = request.link] { openLink(link); };
          } else if (label == "Reconnect") {
            press = [reconnect = request.reconnect] { reconnect(false); };
          }
          QPushButton* button = dialogButton(*context, label, press, style);
          button->setObjectName(label);
          actions.push_back(button);
        }
        CustomAlertDialog::Options alert;
        alert.content = msgboxContent(*context, request.type, request.title, request.text);
        alert.actions = actions;
        alert.onSubmit = onSubmit;
        alert.onCancel = onCancel;
        alert.contentBoxWidth = kMaxBoxWidth;
        auto* box = new CustomAlertDialog(alert, handle.parent);
        box->setMaximumWidth(kMaxBoxWidth);
        if (hasReconnectCountdown(request)) {
          QPushButton* reconnect = actions.front();
          const QString label = translated(*context, "Reconnect");
          auto* countdown = new Countdown(reconnect);
          countdown->left = *request.reconnectTimeout;
          reconnect->setText(QString("%1 (%2s)").arg(label).arg(countdown->left));
          QPointer<QPushButton> button(reconnect);
          countdown->timer = context->clock().startTimer(Millis(1000), true, [button, countdown, label] {
            if (!button || countdown->left <= 0) return;
            --countdown->left;
            button->setText(QString("%1 (%2s)").arg(label).arg(countdown->left));
            if (countdown->left == 0) countdown->timer.stop();
          });
        }
        return box;
      },
      options);
}

}  // namespace vantor::ui
