#include "ui/common/widgets/file_confirm_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/file_question_dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kWidth = 400;

}  // namespace

QCoro::Task<std::optional<bool>> showFileConfirmDialog(WindowContext& window, QString title, QString content,
                                                       bool showCheckbox, bool isIdentical,
                                                       std::shared_ptr<bool> rememberConflictChoice,
                                                       OverlayDialogManager* sessionDialogs) {
  if (!rememberConflictChoice) rememberConflictChoice = std::make_shared<bool>(false);
  *rememberConflictChoice = false;
  OverlayDialogManager& dialogs = sessionDialogs ? *sessionDialogs : OverlayDialogManager::of(window);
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
    if (showCheckbox) column->addWidget(applyToAllBox(*context, choice, body));
    return fileQuestionDialog(*context, handle, fileWarningTitle(titleText, "overwriteWarning", /*titleRole=*/true),
                              body, /*withSkip=*/true, kWidth, "overwriteDialog");
  };
  const BridgeResult<QVariant> answer = co_await dialogs.show(std::move(builder));
  if (!answer || !answer.value().isValid()) co_return std::nullopt;
  co_return answer.value().toBool();
}

}  // namespace vantor::ui
