#include "ui/common/widgets/file_pane_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/file_confirm_dialog.h"
#include "ui/common/widgets/file_question_dialog.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kRemoveWidth = 400;
constexpr int kRenameMaxWidth = 500;
// Runs the rename action on one OK and shows its error, or closes the dialog.
QCoro::Task<> submitRename(QPointer<QLineEdit> field, QPointer<QLabel> error, std::shared_ptr<bool> busy,
                           FileDialogs::RenameAction action, std::function<void(QVariant)> close) {
  if (*busy || !field) co_return;
  *busy = true;
  const std::optional<QString> refused = co_await action(field->text());
  *busy = false;
  if (!refused) {
    close(QVariant());
    co_return;
  }
  if (error) {
    error->setText(*refused);
    error->setVisible(true);
  }
}

class WindowFileDialogs final : public FileDialogs {
 public:
  WindowFileDialogs(WindowContext& window, QString sessionId, OverlayDialogManager* sessionDialogs)
      : window_(&window),
        sessionId_(std::move(sessionId)),
        sessionDialogs_(sessionDialogs),
        hasSessionDialogs_(sessionDialogs != nullptr) {}

  QCoro::Task<FileQuestionAnswer> confirmOverwrite(QString title, QString path, bool showApplyToAll,
                                                   bool identical) override {
    OverlayDialogManager* dialogs = sessionDialogs();
    if (!dialogs) co_return FileQuestionAnswer{};
    auto remember = std::make_shared<bool>(false);
    const std::optional<bool> decision =
        co_await showFileConfirmDialog(*window_, title, path, showApplyToAll, identical, remember, dialogs);
    co_return FileQuestionAnswer{decision, *remember};
  }

  QCoro::Task<FileQuestionAnswer> confirmRemove(QString title, QString content, bool showApplyToAll,
                                                bool applyToAll) override {
    OverlayDialogManager* dialogs = sessionDialogs();
    if (!dialogs) co_return FileQuestionAnswer{};
    auto all = std::make_shared<bool>(applyToAll);
    const std::optional<bool> decision =
        co_await showRemoveDialog(*window_, title, content, showApplyToAll, all, dialogs);
    co_return FileQuestionAnswer{decision, *all};
  }

  QCoro::Task<> rename(QString name, QString label, RenameAction action) override {
    OverlayDialogManager* shown = sessionDialogs();
    if (!shown || !shown->overlay()) co_return;
    OverlayDialogManager& dialogs = *shown;
    QPointer<WindowContext> context = window_;
    const QString current = name;
    const QString caption = label;
    OverlayDialogManager::Builder builder = [context, current, caption, action](DialogHandle handle) -> QWidget* {
      auto* body = new QWidget;
      auto* column = new QVBoxLayout(body);
      column->setContentsMargins(0, 0, 0, 0);
      body->setMaximumWidth(kRenameMaxWidth);
      auto* field = new QLineEdit(current, body);
      field->setObjectName("renameField");
      field->setAccessibleName(caption);
      field->setPlaceholderText(caption);
      column->addWidget(plainLabel(caption, body));
      column->addWidget(field);
      QLabel* error = plainLabel(QString(), body);
      error->setObjectName("renameError");
      error->setStyleSheet("color: #E04F5F;");
      error->setVisible(false);
      column->addWidget(error);
      QObject::connect(field, &QLineEdit::textEdited, error, [error] {
        if (error->isVisible()) {
          error->clear();
          error->setVisible(false);
        }
      });
      auto busy = std::make_shared<bool>(false);
      std::function<void()> submit = [field = QPointer<QLineEdit>(field), error = QPointer<QLabel>(error), busy,
                                      action, close = handle.close] {
        QCoro::Task<> running = submitRename(field, error, busy, action, close);
      };
      QPushButton* cancel =
          dialogButton(*context, "Cancel", [close = handle.close] { close(QVariant()); }, DialogButtonOptions::outlined());
      cancel->setObjectName("Cancel");
      QPushButton* ok = dialogButton(*context, "OK", submit);
      ok->setObjectName("OK");
      // The caption names the file, which the listing of either side gave: shown as it is.
      QLabel* title = plainLabel(caption, nullptr);
      title->setProperty("role", "title");
      CustomAlertDialog::Options options;
      options.titleWidget = title;
      options.content = body;
      options.actions = {cancel, ok};
      options.onSubmit = submit;
      options.onCancel = [close = handle.close] { close(QVariant()); };
      options.contentBoxWidth = kRenameMaxWidth;
      auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
      dialog->setObjectName("renameDialog");
      return dialog;
    };
    const BridgeResult<QVariant> closed = co_await dialogs.show(std::move(builder));
    (void)closed;
  }

  void showLoading(QString text) override {
    if (OverlayDialogManager* dialogs = sessionDialogs()) dialogs->showLoading(text);
  }
  void dismissAll() override {
    if (OverlayDialogManager* dialogs = sessionDialogs()) dialogs->dismissAll();
  }
  void errorBox(QString title, QString text) override {
    OverlayDialogManager* dialogs = sessionDialogs();
    if (!dialogs) return;
    msgBox(*window_, *dialogs,
           {.sessionId = sessionId_, .type = "custom-error-nook-nocancel-hasclose", .title = title, .text = text,
            .link = QString()});
  }

 private:
  // The session's view of the window's dialogs when one was given, else the window's; none once
  // the window or the session's view is gone.
  OverlayDialogManager* sessionDialogs() const {
    if (!window_) return nullptr;
    if (!hasSessionDialogs_) return &OverlayDialogManager::of(*window_);
    return sessionDialogs_.data();
  }

  QPointer<WindowContext> window_;
  QString sessionId_;
  QPointer<OverlayDialogManager> sessionDialogs_;
  bool hasSessionDialogs_;
};

}  // namespace

std::unique_ptr<FileDialogs> makeWindowFileDialogs(WindowContext& window, QString sessionId,
                                                   OverlayDialogManager* sessionDialogs) {
  return std::make_unique<WindowFileDialogs>(window, std::move(sessionId), sessionDialogs);
}

QCoro::Task<std::optional<bool>> showRemoveDialog(WindowContext& window, QString title, QString content,
                                                  bool showCheckbox, std::shared_ptr<bool> applyToAll,
                                                  OverlayDialogManager* sessionDialogs) {
  if (!applyToAll) applyToAll = std::make_shared<bool>(false);
  OverlayDialogManager& dialogs = sessionDialogs ? *sessionDialogs : OverlayDialogManager::of(window);
  if (!dialogs.overlay()) co_return std::nullopt;
  QPointer<WindowContext> context(&window);
  const QString titleText = title;
  const QString contentText = content;
  std::shared_ptr<bool> all = applyToAll;
  OverlayDialogManager::Builder builder = [context, titleText, contentText, showCheckbox,
                                           all](DialogHandle handle) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    body->setFixedWidth(kRemoveWidth);
    QLabel* text = plainLabel(contentText, body);
    text->setObjectName("removeContent");
    column->addWidget(text);
    QLabel* warning = plainLabel(translated(*context, "This is irreversible!"), body);
    warning->setObjectName("removeIrreversible");
    warning->setStyleSheet("color: #E04F5F; font-weight: bold;");
    column->addWidget(warning);
    if (showCheckbox) column->addWidget(applyToAllBox(*context, all, body));
    return fileQuestionDialog(*context, handle, fileWarningTitle(titleText, QString(), /*titleRole=*/false), body,
                              /*withSkip=*/false, kRemoveWidth, "removeDialog");
  };
  const BridgeResult<QVariant> answer = co_await dialogs.show(std::move(builder));
  if (!answer || !answer.value().isValid()) co_return false;
  co_return answer.value().toBool();
}

}  // namespace vantor::ui
