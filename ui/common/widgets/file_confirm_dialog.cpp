#include "ui/common/widgets/file_confirm_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kWidth = 400;
constexpr int kMinHeight = 100;
const QColor kWarning{0xE0, 0x4F, 0x5F};

QWidget* warningTitle(const QString& text) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  auto* sign = new QLabel(title);
  sign->setObjectName("overwriteWarning");
  sign->setPixmap(svgPixmap(":/assets/warning.svg", QSize(20, 20), svgColor(kWarning)));
  row->addWidget(sign);
  auto* label = new QLabel(text, title);
  label->setObjectName("dialogTitle");
  label->setProperty("role", "title");
  label->setTextFormat(Qt::PlainText);
  row->addWidget(label, 1);
  return title;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QCoro::Task<std::optional<bool>> showFileConfirmDialog(WindowContext& window, QString title, QString content,
                                                       bool showCheckbox, bool isIdentical,
                                                       std::shared_ptr<bool> rememberConflictChoice) {
  if (!rememberConflictChoice) rememberConflictChoice = std::make_shared<bool>(false);
  *rememberConflictChoice = false;
  OverlayDialogManager& dialogs = OverlayDialogManager::of(window);
  if (!dialogs.overlay()) co_return std::nullopt;
  QPointer<WindowContext> context(&window);
  // A named builder with named copies: the compiler keeps both in this coroutine's frame.
  const QString titleText = title;
  const QString pathText = content;
  std::shared_ptr<bool> choice = rememberConflictChoice;
  OverlayDialogManager::Builder builder = [context, titleText, pathText, showCheckbox, isIdentical,
                                           choice](DialogHandle handle) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    body->setFixedWidth(kWidth);
    QLabel* question = plainLabel(translated(*context, "This file exists, skip or overwrite this file?"), body);
    question->setObjectName("overwriteQuestion");
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    column->addWidget(question);
    QLabel* path = plainLabel(pathText, body);
    path->setObjectName("overwritePath");
    column->addWidget(path);
    if (isIdentical) {
      QLabel* identical = plainLabel(translated(*context, "identical_file_tip"), body);
      identical->setObjectName("identicalFileTip");
      column->addWidget(identical);
    }
    if (showCheckbox) {
      auto* all = new QCheckBox(translated(*context, "Do this for all conflicts"), body);
      all->setObjectName("doThisForAllConflicts");
      all->setChecked(*choice);
      QObject::connect(all, &QCheckBox::toggled, body, [choice](bool on) { *choice = on; });
      column->addWidget(all);
    }
    const auto closeWith = [close = handle.close](QVariant value) { return [close, value] { close(value); }; };
    QPushButton* cancel = dialogButton(*context, "Cancel", closeWith(false), DialogButtonOptions::outlined());
    cancel->setObjectName("Cancel");
    QPushButton* skip = dialogButton(*context, "Skip", closeWith(QVariant()), DialogButtonOptions::outlined());
    skip->setObjectName("Skip");
    QPushButton* ok = dialogButton(*context, "OK", closeWith(true));
    ok->setObjectName("OK");
    CustomAlertDialog::Options options;
    options.titleWidget = warningTitle(titleText);
    options.content = body;
    options.actions = {cancel, skip, ok};
    options.onSubmit = closeWith(true);
    options.onCancel = closeWith(false);
    options.contentBoxWidth = kWidth;
    auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
    dialog->setObjectName("overwriteDialog");
    dialog->setMinimumHeight(kMinHeight);
    return dialog;
  };
  const BridgeResult<QVariant> answer = co_await dialogs.show(std::move(builder));
  if (!answer || !answer.value().isValid()) co_return std::nullopt;
  co_return answer.value().toBool();
}

}  // namespace vantor::ui
