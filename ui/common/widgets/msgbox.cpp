#include "ui/common/widgets/msgbox.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

bool hasReconnectCountdown(const MsgBoxRequest& request) {
  return request.reconnect && request.title == "Connection Error" && request.reconnectTimeout.has_value();
}

// The link comes from the peer: only web addresses are opened.
void openLink(const QString& link) {
  const QString target = linkTarget(link);
  if (!target.isEmpty()) QDesktopServices::openUrl(QUrl(target));
}

constexpr int kIconSize = 48;
constexpr char kWidestText[] = "vantorWidestText";

// A wrapping label asks for little width, so a short message would wrap too: once the label has
// its final font (on polish), it asks for the width of its longest line, up to the room the box
// has.
class ShortLineWidth : public QObject {
 public:
  ShortLineWidth(QString text, QLabel* label) : QObject(label), text_(std::move(text)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange) {
      auto* label = static_cast<QLabel*>(watched);
      int widest = 0;
      for (const QString& line : text_.split('\n')) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
      label->setMinimumWidth(std::min(widest + 2, label->property(kWidestText).toInt()));
    }
    return false;
  }

 private:
  QString text_;
};

}  // namespace

QString linkTarget(const QString& link) {
  static const QRegularExpression kTrailing("[.,;!?]+$");
  QString target = link;
  target.remove(kTrailing);
  const QUrl url(target);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return {};
  return target;
}

QStringList msgBoxButtons(const MsgBoxRequest& request) {
  const QString& type = request.type;
  if (type.contains("insecure-connection")) return {"Continue", "Disconnect"};
  QStringList buttons;
  if (!request.link.isEmpty()) buttons << "JumpLink";
  if (hasReconnectCountdown(request)) buttons << "Reconnect";
  if (type.contains("hasclose")) buttons << "Close";
  if (!(type.contains("error") || type.contains("nocancel") || type == "restarting")) buttons << "Cancel";
  if (!(type == "connecting" || type == "success" || type.contains("nook"))) buttons << "OK";
  return buttons;
}

QString msgBoxTag(const MsgBoxRequest& request) {
  return QStringList{request.sessionId, request.type, request.title, request.text, request.link}.join("-");
}

QString translateText(WindowContext& window, const QString& text) {
  if (text.startsWith("Failed") && text.indexOf(": ") > 0) {
    QStringList pieces;
    for (const QString& piece : text.split(": ")) pieces << translated(window, piece);
    return pieces.join(": ");
  }
  const qsizetype space = text.indexOf(' ');
  if (space > 0 && text.left(space).endsWith("_tip"))
    return translated(window, text.left(space)) + " " + translated(window, text.mid(space + 1));
  return translated(window, text);
}

QString msgboxIcon(const QString& type) {
  QString icon;
  if (type.contains("error") || type == "re-input-password") icon = ":/assets/cancel.svg";
  if (type.contains("success")) icon = ":/assets/check_circle.svg";
  if (type == "wait-uac" || type == "wait-remote-accept-nook") icon = ":/assets/hourglass.svg";
  if (type == "on-uac" || type == "on-foreground-elevated") icon = ":/assets/admin.svg";
  if (type.contains("info")) icon = ":/assets/info.svg";
  return icon;
}

QColor msgboxColor(const QString& type) {
  if (type == "input-password" || type == "custom-os-password") return QColor::fromRgba(0xFFAD448E);
  if (type.contains("success")) return QColor::fromRgba(0xFF32BEA6);
  if (type.contains("error") || type == "re-input-password") return QColor::fromRgba(0xFFE04F5F);
  return QColor::fromRgba(0xFF2C8CFF);
}

QLabel* createDialogContent(const QString& shownText, QWidget* parent) {
  static const QRegularExpression kLink(R"((https?://[^\s]+))");
  auto* body = new QLabel(parent);
  body->setObjectName("msgboxText");
  body->setWordWrap(true);
  QRegularExpressionMatchIterator links = kLink.globalMatch(shownText);
  if (!links.hasNext()) {
    body->setTextFormat(Qt::PlainText);
    body->setText(shownText);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return body;
  }
  // Plain runs are escaped: the text is the peer's and must not become markup.
  auto plain = [](const QString& run) { return run.toHtmlEscaped().replace('\n', "<br>"); };
  QString html;
  qsizetype at = 0;
  while (links.hasNext()) {
    const QRegularExpressionMatch link = links.next();
    html += plain(shownText.mid(at, link.capturedStart() - at));
    html += QString("<a href=\"%1\" style=\"color: #2196f3; text-decoration: underline;\">%2</a>")
                .arg(link.captured().toHtmlEscaped(), link.captured().toHtmlEscaped());
    at = link.capturedEnd();
  }
  html += plain(shownText.mid(at));
  body->setTextFormat(Qt::RichText);
  body->setText(html);
  body->setOpenExternalLinks(false);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  QObject::connect(body, &QLabel::linkActivated, body, [](const QString& link) { openLink(link); });
  return body;
}

QWidget* msgboxContent(WindowContext& window, const QString& type, const QString& title, const QString& text,
                       QWidget* parent) {
  return msgboxContentShown(type, translated(window, title), translateText(window, text), parent);
}

QWidget* msgboxContentShown(const QString& type, const QString& shownTitle, const QString& shownText,
                            QWidget* parent) {
  auto* content = new QWidget(parent);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  const QString iconName = msgboxIcon(type);
  if (!iconName.isEmpty()) {
    auto* icon = new QLabel(content);
    icon->setObjectName("msgboxIcon");
    icon->setProperty("icon", iconName);
    icon->setProperty("iconColor", msgboxColor(type));
    icon->setPixmap(svgPixmap(iconName, QSize(kIconSize, kIconSize), ColorFilter{msgboxColor(type)}));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
  }
  auto* column = new QVBoxLayout();
  auto* heading = new QLabel(shownTitle, content);
  heading->setObjectName("msgboxTitle");
  heading->setTextFormat(Qt::PlainText);
  heading->setStyleSheet("font-size: 19px; font-weight: bold;");
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(heading);
  QLabel* body = createDialogContent(shownText, content);
  body->setProperty(kWidestText, kMaxBoxWidth - 48 - (iconName.isEmpty() ? 0 : kIconSize + 12));
  body->installEventFilter(new ShortLineWidth(shownText, body));
  column->addWidget(body);
  row->addLayout(column, 1);
  return content;
}

void msgBoxCommon(WindowContext& window, OverlayDialogManager& dialogs, const QString& title, QWidget* content,
                  std::vector<QPushButton*> actions) {
  const QString shownTitle = translated(window, title);
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([shownTitle, content, actions](DialogHandle handle) -> QWidget* {
        CustomAlertDialog::Options alert;
        alert.title = shownTitle;
        alert.content = content;
        alert.actions = actions;
        alert.contentBoxWidth = kMaxBoxWidth;
        alert.onCancel = [close = handle.close] { close({}); };
        return new CustomAlertDialog(std::move(alert), handle.parent);
      });
}

void msgBox(WindowContext& window, OverlayDialogManager& dialogs, MsgBoxRequest request) {
  dialogs.dismissAll();
  DialogOptions options;
  options.tag = msgBoxTag(request);
  QPointer<OverlayDialogManager> manager(&dialogs);
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(
      [context, manager, request](DialogHandle handle) -> QWidget* {
        auto cancel = [manager] {
          if (manager) manager->dismissAll();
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
          if (label == "Reconnect") {
            auto* reconnect = new CountDownButton(*context, "Reconnect", {}, *request.reconnectTimeout, false);
            QPointer<CountDownButton> button(reconnect);
            QObject::connect(reconnect, &QPushButton::clicked, reconnect, [button, again = request.reconnect] {
              // One reconnect per box: the session shows its own progress from here.
              if (button) button->setEnabled(false);
              again(false);
            });
            reconnect->setEnabled(true);
            actions.push_back(reconnect);
            continue;
          }
          std::function<void()> press;
          DialogButtonOptions style;
          style.isOutline = label == "Cancel" || label == "Continue";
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
          } else if (label == "Cancel") {
            press = cancel;
            onCancel = cancel;
          } else if (label == "Close") {
            press = cancel;
          } else if (label == "JumpLink") {
            press = [link = request.link] { openLink(link); };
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
        return CustomAlertDialog::bounded(std::move(alert), kMaxBoxWidth, handle.parent);
      },
      options);
}

}  // namespace vantor::ui
