// The system's folder picker for a window. A window whose registry holds a `FolderPicker`
// answers through it instead (the tests' stand-in). GUI thread.
#pragma once

#include <QString>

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

}  // namespace vantor::ui
