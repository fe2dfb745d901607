// The system's folder and save-file pickers for a window. A window whose registry holds a
// `FolderPicker` or a `SaveFilePicker` answers through it instead (the tests' stand-ins). GUI
// thread.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace vantor::ui {

class WindowContext;

struct FolderPicker {
  // The chosen folder; nothing when the user cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString initialDirectory)> pick;
};

// Opens at `initialDirectory` over `parent` without blocking the window's loop.
QCoro::Task<std::optional<QString>> getDirectoryPath(WindowContext& window, QWidget* parent, QString initialDirectory);

struct SaveFileRequest {
  QString title;
  QString fileName;        // proposed
  QStringList extensions;  // the only ones allowed, without the dot
};

struct SaveFilePicker {
  // The chosen path; nothing when the user cancelled.
  std::function<QCoro::Task<std::optional<QString>>(SaveFileRequest request)> pick;
};

// Opens over `parent` without blocking the window's loop.
QCoro::Task<std::optional<QString>> getSaveLocation(WindowContext& window, QWidget* parent, SaveFileRequest request);

}  // namespace vantor::ui
