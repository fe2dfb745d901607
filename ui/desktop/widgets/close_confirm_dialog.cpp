#include "ui/desktop/widgets/close_confirm_dialog.h"

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QtDebug>

#include <memory>

namespace vantor::ui {
namespace {

constexpr char kConfirmClosingTabs[] = "enable-confirm-closing-tabs";

}  // namespace

QCoro::Task<bool> closeConfirmDialog(WindowContext& window) {
  auto confirm = std::make_shared<bool>(true);
  OverlayDialogManager::Builder builder = [&window, confirm](DialogHandle handle) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLabel(translated(window, "Disconnect all devices?")));
    auto* again = new QCheckBox(translated(window, "Confirm before closing multiple tabs"));
    again->setChecked(true);
    QObject::connect(again, &QCheckBox::toggled, [confirm](bool on) { *confirm = on; });
    column->addWidget(again);

    const auto cancel = [close = handle.close] { close(QVariant()); };
    const auto submit = [&window, confirm, close = handle.close] {
      BridgeResult<QString> value = bool2option(window, kConfirmClosingTabs, *confirm);
      BridgeResult<bridge::Bridge*> core = bindOf(window);
      if (value && core) {
        core.value()->mainSetLocalOption(kConfirmClosingTabs, value.value());
      } else {
        qWarning() << "the closing-tabs confirmation could not be stored";
      }
      close(true);
    };
    CustomAlertDialog::Options options;
    options.title = translated(window, "Warning");
    options.content = content;
    options.actions = {dialogButton(window, "Cancel", cancel, {.isOutline = true}), dialogButton(window, "OK", submit)};
    options.onSubmit = submit;
    options.onCancel = cancel;
    options.contentBoxWidth = 500;
    return new CustomAlertDialog(std::move(options), handle.parent);
  };
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show(std::move(builder));
  const BridgeResult<QVariant> answer = co_await shown;
  co_return answer.ok() && answer.value().toBool();
}

}  // namespace vantor::ui
