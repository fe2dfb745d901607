/*
 * Decides whether a folder may be installed into by combining what the core knows with a listing
 * made through POSIX calls. Both the dialog flow of confirmInstallDirectory and the inline label
 * InstallDirectoryWarning get their answer from needsDirectoryWarning, which asks the core first
 * and reads the folder only when it is not the installation's own. Failures travel as errors whose
 * code tells an unreadable folder from a failed core call, and confirmInstallDirectory branches on
 * that code. The page and the label can disappear during an await, so each is watched through a
 * QPointer and tested afterwards.
 */
#include "ui/desktop/widgets/install_directory.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QtDebug>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

// Both texts go into one arg() call, which fills the places in a single pass, so a path that
// itself contains "%2" is left as it is.
bridge::BridgeError inspectionFailed(const QString& path, int error) {
  return {kFileSystemError, QString("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))), {}};
}

// Whether a directory, not a link to one, is at `path` and lists an entry (links among the
// entries count as entries).
BridgeResult<bool> directoryHasEntries(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Type check and open are one step, so the folder listed below is the one that was checked.
  // O_NOFOLLOW concerns only the last part of the path; links further up are still followed.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Nothing there, something other than a directory, or a link.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return false;
    return inspectionFailed(path, error);
  }
  // On success the stream owns the descriptor and closedir() closes it; on failure it is still
  // ours to close.
  DIR* directory = ::fdopendir(fd);
  if (!directory) {
    const int error = errno;
    ::close(fd);
    return inspectionFailed(path, error);
  }
  bool found = false;
  // readdir() returns null both at the end and on a failure, and only errno tells them apart, so
  // it has to be zero beforehand.
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      found = true;
      break;
    }
  }
  // Saved before closedir() can change errno. Once an entry is found the answer is settled and
  // errno no longer matters.
  const int error = found ? 0 : errno;
  ::closedir(directory);
  if (error != 0) return inspectionFailed(path, error);
  return found;
}

// Absolute and without ".", ".." or doubled and trailing separators; links are not resolved.
QString normalised(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

QPushButton* named(QPushButton* button, const char* name) {
  button->setObjectName(name);
  return button;
}

}  // namespace

QCoro::Task<BridgeResult<bool>> needsDirectoryWarning(WindowContext& window, QString path) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  const BridgeResult<bool> installed = bind.value()->mainIsInstalled();
  if (!installed) co_return installed.error();
  if (installed.value()) {
    const BridgeResult<QString> own = bind.value()->installInstallPath();
    if (!own) co_return own.error();
    // A comparison of text alone: "/opt/app/./x/../" equals "/opt/app", but the same folder
    // reached through a link does not.
    if (normalised(own.value()) == normalised(path)) co_return false;
  }
  co_return directoryHasEntries(path);
}

QCoro::Task<bool> showDirectoryDialog(WindowContext& window, QString message, bool isError) {
  OverlayDialogManager::Builder builder = [&window, message, isError](DialogHandle handle) -> QWidget* {
    auto* text = new QLabel(message);
    text->setObjectName("directory_message");
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    const auto answer = [close = handle.close](bool go) { return [close, go] { close(go); }; };
    CustomAlertDialog::Options options;
    options.title = translated(window, isError ? "Error" : "Warning");
    options.content = scroll;
    options.onCancel = answer(false);
    if (isError) {
      options.actions = {named(dialogButton(window, "OK", answer(false)), "ok")};
      options.onSubmit = answer(false);
    } else {
      // Enter does not continue: only the button does.
      DialogButtonOptions outlined;
      outlined.isOutline = true;
      options.actions = {named(dialogButton(window, "Cancel", answer(false), outlined), "cancel"),
                         named(dialogButton(window, "Continue", answer(true)), "continue")};
    }
    return new CustomAlertDialog(std::move(options), handle.parent);
  };
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show(std::move(builder));
  const BridgeResult<QVariant> answer = co_await shown;
  // A dialog that failed or closed without a value counts as a refusal, since an empty QVariant
  // converts to false.
  co_return answer.ok() && answer.value().toBool();
}

QCoro::Task<BridgeResult<bool>> confirmInstallDirectory(WindowContext& window, QPointer<QObject> page, QString path) {
  QCoro::Task<BridgeResult<bool>> checking = needsDirectoryWarning(window, path);
  const BridgeResult<bool> needed = co_await checking;
  if (!needed) {
    if (needed.error().code != kFileSystemError) co_return needed.error();
    qWarning().noquote() << "Failed to inspect installation directory: " + needed.error().message;
    if (page) {
      QCoro::Task<bool> telling = showDirectoryDialog(window, needed.error().message, true);
      co_await telling;
    }
    co_return false;
  }
  // Tested before the answer is used, so even an empty folder gives false when the page has gone.
  if (!page) co_return false;
  if (!needed.value()) co_return true;
  const QString message = translated(window, "install-directory-not-empty-tip") + "\n" + path;
  QCoro::Task<bool> asking = showDirectoryDialog(window, message);
  const bool confirmed = co_await asking;
  co_return confirmed;
}

InstallDirectoryWarning::InstallDirectoryWarning(WindowContext& window, QString path, QWidget* parent)
    : QLabel(parent), path_(std::move(path)) {
  setObjectName("install_directory_warning");
  setWordWrap(true);
  setVisible(false);
  // Comes after setVisible(false) because the check may finish before this call returns, and
  // hiding the label afterwards would hide its result. The coroutine runs on when the task object
  // is dropped here.
  QCoro::Task<> checking = check(window);
}

QCoro::Task<> InstallDirectoryWarning::check(WindowContext& window) {
  QPointer<InstallDirectoryWarning> self(this);
  QCoro::Task<BridgeResult<bool>> checking = needsDirectoryWarning(window, path_);
  const BridgeResult<bool> needed = co_await checking;
  if (!self) co_return;
  // Cleared for every outcome, also when nothing is shown, so an empty label with pending() false
  // means that no warning is needed.
  pending_ = false;
  if (!needed) {
    showText(translated(window, "Error") + ": " + needed.error().message, MyTheme::of(window).theme().error);
  } else if (needed.value()) {
    showText(translated(window, "install-directory-not-empty-tip"), QColor::fromRgba(kWarningColor));
  }
}

void InstallDirectoryWarning::showText(const QString& text, const QColor& color) {
  color_ = color;
  setText(text);
  setStyleSheet("color: " + cssColor(color) + ";");
  setVisible(true);
}

}  // namespace vantor::ui
