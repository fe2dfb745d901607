#include "ui/common/folder_picker.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

QCoro::Task<std::optional<QString>> getDirectoryPath(WindowContext& window, QWidget* parent,
                                                     QString initialDirectory) {
  std::shared_ptr<FolderPicker> picker = window.registry().find<FolderPicker>();
  if (picker && picker->pick) {
    QCoro::Task<std::optional<QString>> picking = picker->pick(initialDirectory);
    std::optional<QString> picked = co_await picking;
    co_return picked;
  }
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setDirectory(initialDirectory);
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen.first();
}

}  // namespace vantor::ui
