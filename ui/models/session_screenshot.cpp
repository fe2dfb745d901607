#include "ui/models/session_screenshot.h"

#include <QPointer>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include "ui/common/folder_picker.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kMaxDialogWidth = 500;

void showBox(WindowContext& window, OverlayDialogManager& dialogs, const QUuid& sessionId, const QString& type,
             const QString& text) {
  MsgBoxRequest request;
  request.sessionId = sessionId.toString(QUuid::WithoutBraces);
  request.type = type;
  request.title = kScreenshotTitle;
  request.text = text;
  msgBox(window, dialogs, std::move(request));
}

void sendAction(WindowContext& window, const QUuid& sessionId, const QString& action) {
  if (bridge::Bridge* core = window.bridge()) {
    QCoro::Task<BridgeResult<QString>> sending = core->sessionHandleScreenshot(sessionId, action);
  }
}

// Without a chosen file the image is discarded; a failed write shows the core's text, unless the
// session's dialogs went meanwhile.
QCoro::Task<> saveAs(QPointer<WindowContext> window, QPointer<OverlayDialogManager> dialogs, QUuid sessionId,
                     QString title) {
  if (!window) co_return;
  SaveFileRequest request;
  request.title = title;
  request.fileName = "screenshot_" + QString::number(window->clock().unixMillis() / 1000) + ".png";
  request.extensions = {"png"};
  QCoro::Task<std::optional<QString>> picking =
      getSaveLocation(*window, dialogs ? dialogs->overlay() : nullptr, std::move(request));
  const std::optional<QString> path = co_await picking;
  if (!window) co_return;
  if (!path) {
    sendAction(*window, sessionId, "2");
    co_return;
  }
  bridge::Bridge* core = window->bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> saving = core->sessionHandleScreenshot(sessionId, "0:" + *path);
  const BridgeResult<QString> saved = co_await saving;
  if (!window || !dialogs) co_return;
  const QString failure = saved ? saved.value() : saved.error().message;
  if (!failure.isEmpty()) showBox(*window, *dialogs, sessionId, QString(kScreenshotBoxType) + "-error", failure);
}

void showChoice(WindowContext& window, OverlayDialogManager& dialogs, const QUuid& sessionId) {
  dialogs.dismissAll();
  DialogOptions options;
  options.tag = QStringList{kScreenshotBoxType, kScreenshotTitle, kScreenshotTitle}.join("-");
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show([context, manager, sessionId](DialogHandle handle) {
    auto closeAll = [manager] {
      if (manager) manager->dismissAll();
    };
    const QString saveTitle = translated(*context, "Save as") + "...";
    auto save = [context, manager, sessionId, saveTitle, closeAll] {
      closeAll();
      if (!context) return;
      QMetaObject::invokeMethod(
          context.data(),
          [context, manager, sessionId, saveTitle] { QCoro::Task<> saving = saveAs(context, manager, sessionId, saveTitle); },
          Qt::QueuedConnection);
    };
    auto answer = [context, sessionId, closeAll](const char* action) {
      return [context, sessionId, closeAll, action] {
        if (context) sendAction(*context, sessionId, action);
        closeAll();
      };
    };
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    std::vector<QPushButton*> actions;
    QPushButton* saveButton = dialogButton(*context, "Save as", save, outlined);
    saveButton->setText(saveTitle);
    saveButton->setObjectName("Save as");
    actions.push_back(saveButton);
    for (const auto& [label, action] : {std::pair{"Copy to clipboard", "1"}, std::pair{"Cancel", "2"}}) {
      QPushButton* button = dialogButton(*context, label, answer(action), outlined);
      button->setObjectName(label);
      actions.push_back(button);
    }
    CustomAlertDialog::Options alert;
    alert.content = msgboxContent(*context, kScreenshotBoxType, kScreenshotTitle, "screenshot-action-tip");
    alert.actions = actions;
    alert.contentBoxWidth = kMaxDialogWidth;
    auto* dialog = new CustomAlertDialog(alert, handle.parent);
    dialog->setMaximumWidth(kMaxDialogWidth);
    return static_cast<QWidget*>(dialog);
  }, options);
}

}  // namespace

void onScreenshot(WindowContext& window, OverlayDialogManager& dialogs, QUuid sessionId, UiTimer& screenshotTimer,
                  const QVariantMap& event) {
  screenshotTimer = UiTimer();
  const QString msg = event.value("msg").toString();
  if (!msg.isEmpty()) {
    showBox(window, dialogs, sessionId, kScreenshotBoxType, msg);
    return;
  }
  showChoice(window, dialogs, sessionId);
}

}  // namespace vantor::ui
