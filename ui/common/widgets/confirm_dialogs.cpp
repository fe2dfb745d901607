#include "ui/common/widgets/confirm_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

constexpr int kTitleIcon = 24;

// An icon and a text side by side, the text cut to what fits.
QWidget* iconTitle(const QString& icon, std::optional<QColor> color, const QString& text) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QLabel(title);
  picture->setPixmap(svgPixmap(icon, QSize(kTitleIcon, kTitleIcon), svgColor(color)));
  row->addWidget(picture);
  auto* label = new QLabel(title);
  label->setObjectName("dialogTitle");
  label->setProperty("role", "title");
  label->setTextFormat(Qt::PlainText);
  label->setToolTip(plainToolTip(text));
  label->setAccessibleName(text);
  const int room = kMaxBoxWidth - kTitleIcon - 24;
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, room));
  label->setMaximumWidth(room);
  row->addWidget(label, 1);
  return title;
}

QPushButton* cancelButton(WindowContext& window, std::function<void()> press) {
  DialogButtonOptions style = DialogButtonOptions::outlined();
  style.icon = ":/assets/close.svg";
  QPushButton* button = dialogButton(window, "Cancel", std::move(press), style);
  button->setObjectName("Cancel");
  return button;
}

QPushButton* okButton(WindowContext& window, std::function<void()> press) {
  DialogButtonOptions style;
  style.icon = ":/assets/check.svg";
  QPushButton* button = dialogButton(window, "OK", std::move(press), style);
  button->setObjectName("OK");
  return button;
}

}  // namespace

void renameDialog(WindowContext& window, const QString& oldName, std::function<void(const QString&)> onSubmit,
                  std::function<std::optional<QString>(const QString&)> validator, std::function<void()> onCancel) {
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show(
      [context, oldName, onSubmit, validator, onCancel](DialogHandle handle) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField::Options fieldOptions;
        fieldOptions.title = translated(*context, "Name");
        auto* field = new DialogTextField(*context, fieldOptions, content);
        field->setObjectName("renameField");
        field->setText(oldName);
        column->addWidget(field);
        QProgressBar* progress = thinBusyBar(content);
        progress->setObjectName("renameProgress");
        progress->setAccessibleName(translated(*context, "Rename"));
        column->addWidget(progress);

        QPointer<DialogTextField> kept(field);
        QPointer<QProgressBar> busy(progress);
        auto close = handle.close;
        auto submit = [kept, busy, close, onSubmit, validator] {
          if (!kept) return;
          if (validator) {
            const std::optional<QString> error = validator(kept->text());
            kept->setErrorText(error);
            if (error) return;
          }
          if (busy) busy->show();
          const QString name = kept->text().trimmed();
          if (onSubmit) onSubmit(name);
          close({});
          if (busy) busy->hide();
        };
        auto cancel = [close, onCancel] {
          if (onCancel) onCancel();
          close({});
        };
        CustomAlertDialog::Options alert;
        alert.titleWidget = iconTitle(":/assets/edit.svg", std::nullopt, translated(*context, "Rename"));
        alert.content = content;
        alert.actions = {cancelButton(*context, cancel), okButton(*context, submit)};
        alert.onSubmit = submit;
        alert.onCancel = cancel;
        return CustomAlertDialog::bounded(std::move(alert), kMaxBoxWidth, handle.parent);
      });
}

void deleteConfirmDialog(WindowContext& window, std::function<QCoro::Task<BridgeResult<bridge::Unit>>()> onSubmit,
                         const QString& title) {
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show(
      [context, onSubmit, title](DialogHandle handle) -> QWidget* {
        auto close = handle.close;
        auto submit = [close, onSubmit] {
          if (!onSubmit) {
            close({});
            return;
          }
          [](std::function<void(QVariant)> close,
             std::function<QCoro::Task<BridgeResult<bridge::Unit>>()> onSubmit) -> QCoro::Task<> {
            QCoro::Task<BridgeResult<bridge::Unit>> running = onSubmit();
            const BridgeResult<bridge::Unit> done = co_await running;
            // The close is a no-op once the dialog went another way meanwhile.
            if (done) close({});
          }(close, onSubmit);
        };
        auto cancel = [close] { close({}); };
        CustomAlertDialog::Options alert;
        alert.titleWidget = iconTitle(":/assets/delete.svg", QColor(Qt::red), title);
        alert.content = new QWidget;
        alert.actions = {cancelButton(*context, cancel), okButton(*context, submit)};
        alert.onSubmit = submit;
        alert.onCancel = cancel;
        return CustomAlertDialog::bounded(std::move(alert), kMaxBoxWidth, handle.parent);
      });
}

}  // namespace vantor::ui
