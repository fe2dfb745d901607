#include "ui/common/widgets/waiting_for_image_dialog.h"

#include <QPointer>
#include <QPushButton>

#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {

void showWaitingForImageDialog(WindowContext& window, OverlayDialogManager& dialogs, const QString& tag,
                               const QString& type, const QString& title, const QString& text,
                               std::function<void()> onCancel) {
  DialogOptions options;
  options.tag = tag;
  QPointer<OverlayDialogManager> manager(&dialogs);
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(
      [context, manager, tag, type, title, text, onCancel](DialogHandle handle) -> QWidget* {
        auto cancel = [manager, tag, onCancel] {
          if (manager) manager->dismissByTag(tag);
          if (onCancel) onCancel();
        };
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        QPushButton* button = dialogButton(*context, "Cancel", cancel, outlined);
        button->setObjectName("Cancel");
        CustomAlertDialog::Options alert;
        alert.content = msgboxContent(*context, type, title, text);
        alert.actions = {button};
        alert.onCancel = cancel;
        return CustomAlertDialog::bounded(std::move(alert), kMaxBoxWidth, handle.parent);
      },
      options);
}

}  // namespace vantor::ui
