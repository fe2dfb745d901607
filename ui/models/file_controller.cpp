#include "ui/models/file_controller.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

#include <limits>

#include "ui/common/shell_helpers.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ffi.h"
#include "ui/models/file_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/utils/download_paths.h"

namespace vantor::ui {

namespace {
const QRegularExpression& documentTreePrefix() {
  static const QRegularExpression prefix("^/@vantor/tree/[^/]+/[^/]+");
  return prefix;
}
}  // namespace

FileController::FileController(FileModel& model, bool isLocal, std::function<DirectoryData()> otherSide)
    : model_(model), isLocal_(isLocal), otherSide_(std::move(otherSide)) {}

SelectedItems& FileController::selectedItems() {
  if (!selected_) selected_ = std::make_unique<SelectedItems>(isLocal_);
  return *selected_;
}

QString FileController::translate(const QString& text) const { return translated(model_.window(), text); }

QCoro::Task<bool> FileController::openDirectory(QString path, bool isBack) {
  if (!isBack && path == ".") return refresh();
  if (!isBack && path == "..") {
    goToParentDirectory();
    return [](bool) -> QCoro::Task<bool> { co_return true; }(true);
  }
  return openDirectoryPath(path, isBack);
}

QCoro::Task<bool> FileController::refresh() { return openDirectoryPath(directory_.value()->path, true); }

void FileController::pushHistory() {
  const QString current = directory_.value()->path;
  if (!history_.value().isEmpty() && history_.value().back() == current) return;
  QStringList next = history_.value();
  next.push_back(current);
  history_.set(std::move(next));
}

QCoro::Task<bool> FileController::openDirectoryPath(QString path, bool isBack) {
  if (!isBack) pushHistory();
  const bool showHidden = options_->showHidden;
  const bool isWindows = options_->isWindows;
  if (isWindows && path.size() > 1 && path.startsWith('/')) {
    path = path.mid(1);
    if (!path.endsWith('\\')) path += '\\';
  }
  const int request = ++openRequestCounter_;
  QPointer<FileModel> alive(&model_);
  bridge::BridgeResult<FileDirectory> listed = co_await model_.fileFetcher().fetchDirectory(path, isLocal_, showHidden);
  if (!alive || request != openRequestCounter_) co_return true;
  if (!listed) {
    qDebug().noquote() << "Failed to openDirectory " + path + ": " + listed.error().message;
    co_return false;
  }
  auto directory = std::make_shared<FileDirectory>(std::move(listed).value());
  directory->format(isWindows, sortBy_.value(), sortAscending_);
  selectedItems().reconcile(directory->entries);
  directory_.set(directory);
  co_return true;
}

void FileController::goBack() {
  while (!history_.value().isEmpty()) {
    QStringList next = history_.value();
    const QString last = next.takeLast();
    history_.set(next);
    if (last.isEmpty()) return;
    if (last == directory_.value()->path) continue;
    QCoro::Task<bool> loading = openDirectoryPath(last, true);
    return;
  }
}

void FileController::goToParentDirectory() {
  const QString current = directory_.value()->path;
  if (AndroidDocuments::isRoot(current)) return;
  const QString parent = PathUtil::dirname(current, options_->isWindows);
  QCoro::Task<bool> loading = openDirectoryPath(parent == current && options_->isWindows ? QString("/") : parent, false);
}

void FileController::goToHomeDirectory() {
  if (!isLocal_) options_->home.clear();
  QCoro::Task<bool> loading = openDirectory(options_->home);
}

void FileController::changeSortStyle(SortBy by, bool ascending) {
  sortBy_.set(by);
  sortAscending_ = ascending;
  directory_.value()->changeSortStyle(by, ascending);
  directory_.touch();
}

void FileController::toggleShowHidden() {
  options_->showHidden = !options_->showHidden;
  showHiddenChosen_ = true;
  QCoro::Task<bool> loading = refresh();
}

QCoro::Task<> FileController::onReady() {
  QPointer<FileModel> alive(&model_);
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  if (!bridge || !session) co_return;
  if (isLocal_) {
    bridge::BridgeResult<QString> home = co_await bridge->mainGetHomeDir();
    if (!alive) co_return;
    if (home) options_->home = home.value();
  }
  bridge::BridgeResult<QString> hidden = co_await bridge->sessionGetPeerOption(*session, optionPrefix() + "show_hidden");
  if (!alive) co_return;
  if (!showHiddenChosen_) options_->showHidden = hidden && !hidden.value().isEmpty();
  if (isLocal_) {
    options_->isWindows = false;
  } else if (std::shared_ptr<FFI> ffi = model_.session()) {
    options_->isWindows = ffi->ffiModel().pi().platform == "Windows";
  }
  UiClock& clock = model_.window().clock();
  co_await clock.sleep(std::chrono::milliseconds(100));
  if (!alive) co_return;
  bridge::BridgeResult<QString> lastDir = co_await bridge->sessionGetPeerOption(*session, optionPrefix() + "dir");
  if (!alive) co_return;
  const QString last = lastDir ? lastDir.value() : QString();
  const bool found = co_await tryOpenReadyDirs(last);
  if (!alive) co_return;
  co_await clock.sleep(std::chrono::seconds(1));
  if (!alive) co_return;
  if (!found) co_await tryOpenReadyDirs(last);
}

QCoro::Task<bool> FileController::tryOpenReadyDirs(QString lastDir) {
  QPointer<FileModel> alive(&model_);
  QStringList candidates;
  if (!directory_.value()->path.isEmpty()) candidates.push_back(directory_.value()->path);
  if (!lastDir.isEmpty() && !candidates.contains(lastDir)) candidates.push_back(lastDir);
  if (!candidates.contains(options_->home)) candidates.push_back(options_->home);
  for (const QString& candidate : candidates) {
    const bool opened = co_await openDirectoryPath(candidate, true);
    if (!alive) co_return false;
    if (!opened) continue;
    if (isLocal_) {
      const QRegularExpressionMatch tree = documentTreePrefix().match(directory_.value()->path);
      if (tree.hasMatch()) setHomePath(tree.captured(0));
    }
    co_return true;
  }
  co_return false;
}

void FileController::initDirAndHome(const QVariantMap& event) {
  bridge::BridgeResult<FileDirectory> parsed = FileDirectory::fromJsonText(event.value("value").toString());
  if (!parsed) {
    qDebug().noquote() << "initDirAndHome err=" + parsed.error().message;
    return;
  }
  auto directory = std::make_shared<FileDirectory>(std::move(parsed).value());
  const bool likelyHome = model_.fileFetcher().isLikelyRemoteHomeResponse(directory->path);
  directory->format(options_->isWindows, sortBy_.value(), sortAscending_);
  if (directory->id > 0) {
    int64_t total = 0;
    for (const EntryPtr& entry : directory->entries) {
      // The peer's sizes may add up beyond what a size holds: the total stays at the limit.
      if (__builtin_add_overflow(total, entry->size, &total)) {
        total = entry->size > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      }
    }
    JobController* jobs = model_.jobController();
    const int row = jobs ? jobs->getJob(directory->id) : -1;
    if (row >= 0) {
      JobProgress& job = jobs->jobTable().rows()[row];
      job.totalSize = total;
      job.fileCount = directory->entries.size();
      qDebug().noquote() << "update receive details: " + directory->path;
      jobs->jobTable().refresh();
    }
    return;
  }
  if (options_->home.isEmpty() && likelyHome) {
    options_->home = directory->path;
    qDebug().noquote() << "init remote home: " + directory->path;
    if (openRequestCounter_ == 0) directory_.set(directory);
  }
}

QCoro::Task<> FileController::close() {
  QPointer<FileModel> alive(&model_);
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  // A pane that never loaded (a session of another kind, or a failed start) keeps the folder
  // saved by an earlier session; so does one whose every load failed and that shows no folder.
  if (bridge && session && openRequestCounter_ > 0) {
    const QString path = directory_.value()->path;
    bridge::BridgeResult<bridge::Unit> dir = bridge::Unit{};
    if (!path.isEmpty()) {
      dir = co_await bridge->sessionPeerOption(*session, optionPrefix() + "dir", path);
      if (!alive) co_return;
    }
    bridge::BridgeResult<bridge::Unit> hidden =
        co_await bridge->sessionPeerOption(*session, optionPrefix() + "show_hidden", options_->showHidden ? "Y" : "");
    if (!alive) co_return;
    if (!dir || !hidden) qDebug().noquote() << "Failed to save the pane's folder";
  }
  directory_.value()->clear();
  options_->clear();
  directory_.touch();
}

}  // namespace vantor::ui
