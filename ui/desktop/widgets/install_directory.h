// The check before installing into a folder: a folder that already holds something asks the
// user first, unless it is the installed application's own folder. `InstallDirectoryWarning`
// shows the same check's answer under the path field. The folder is inspected without
// following a link at the path or among its entries. GUI thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "ui/common/options.h"

namespace vantor::ui {

// The code of a failure to inspect the folder; other codes are the core's.
inline constexpr char kFileSystemError[] = "FILE_SYSTEM_ERROR";

// False for the installed application's own folder (the same path after normalising, however
// it is written); else whether a directory is at `path` and lists an entry. A link at the path
// is not a directory.
QCoro::Task<BridgeResult<bool>> needsDirectoryWarning(WindowContext& window, QString path);

// A dialog with `message`: "Warning" with "Cancel" and "Continue", or "Error" with "OK" when
// `isError`. True only for "Continue"; any other way of closing it is false.
QCoro::Task<bool> showDirectoryDialog(WindowContext& window, QString message, bool isError = false);

// Whether installing into `path` may go on: at once when no warning is needed, else as the user
// answers the warning. A folder that cannot be inspected is logged, shown as an error and
// answers false; the core's failures are passed on. False once `page` is gone.
QCoro::Task<BridgeResult<bool>> confirmInstallDirectory(WindowContext& window, QPointer<QObject> page, QString path);

// The warning for one path (make a new one for another path): empty while the check runs and
// when no warning is needed, the not-empty tip in orange, or the failure in the theme's error
// colour.
class InstallDirectoryWarning : public QLabel {
 public:
  static constexpr QRgb kWarningColor = 0xFFF57C00;

  InstallDirectoryWarning(WindowContext& window, QString path, QWidget* parent = nullptr);
  const QString& path() const { return path_; }
  // Until the check answered.
  bool pending() const { return pending_; }
  // The colour of the shown text.
  const QColor& color() const { return color_; }

 private:
  QCoro::Task<> check(WindowContext& window);
  void showText(const QString& text, const QColor& color);

  QString path_;
  bool pending_ = true;
  QColor color_;
};

}  // namespace vantor::ui
