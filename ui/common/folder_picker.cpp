#include "ui/common/folder_picker.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// Opens the dialog and deletes it once answered; the first path chosen, nothing when cancelled.
// The dialog must outlive its "finished": the wait resumes through a queued call on it, which a
// dialog deleted on close would drop, leaving the wait for ever.
QCoro::Task<std::optional<QString>> firstChosen(QFileDialog* opened) {
  QPointer<QFileDialog> dialog = opened;
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog) co_return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  dialog->deleteLater();
  if (result != QDialog::Accepted || chosen.isEmpty()) co_return std::nullopt;
  co_return chosen.first();
}

}  // namespace

QCoro::Task<std::optional<QString>> getDirectoryPath(WindowContext& window, QWidget* parent,
                                                     QString initialDirectory) {
  std::shared_ptr<FolderPicker> picker = window.registry().find<FolderPicker>();
  if (picker && picker->pick) {
    QCoro::Task<std::optional<QString>> picking = picker->pick(initialDirectory);
    std::optional<QString> picked = co_await picking;
    co_return picked;
  }
  auto* dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setDirectory(initialDirectory);
  QCoro::Task<std::optional<QString>> choosing = firstChosen(dialog);
  std::optional<QString> chosen = co_await choosing;
  co_return chosen;
}

QCoro::Task<std::optional<QString>> getSaveLocation(WindowContext& window, QWidget* parent, SaveFileRequest request) {
  std::shared_ptr<SaveFilePicker> picker = window.registry().find<SaveFilePicker>();
  if (picker && picker->pick) {
    QCoro::Task<std::optional<QString>> picking = picker->pick(request);
    std::optional<QString> picked = co_await picking;
    co_return picked;
  }
  auto* dialog = new QFileDialog(parent, request.title);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  QStringList patterns;
  for (const QString& extension : request.extensions) patterns << "*." + extension;
  if (!patterns.isEmpty()) dialog->setNameFilter(patterns.join(' '));
  if (request.extensions.size() == 1) dialog->setDefaultSuffix(request.extensions.first());
  dialog->selectFile(request.fileName);
  QCoro::Task<std::optional<QString>> choosing = firstChosen(dialog);
  std::optional<QString> chosen = co_await choosing;
  co_return chosen;
}

}  // namespace vantor::ui
