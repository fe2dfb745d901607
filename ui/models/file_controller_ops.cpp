// The pane's file operations: send, create, rename and delete. Each asks the core to act; jobs
// report back through the job controller, whose "job_done" refreshes both panes.
#include <QDebug>
#include <QPointer>

#include "ui/common/shell_helpers.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/utils/download_paths.h"

namespace vantor::ui {

namespace {
QVariantMap jobErrorEvent(int64_t id, const QString& error) {
  return {{"id", QString::number(id)}, {"file_num", "0"}, {"err", error}};
}

int64_t nextJobId(WindowContext& window) { return JobID::of(window).next(window.bridge()); }
}  // namespace

QCoro::Task<> FileController::sendFiles(const SelectedItems& items, DirectoryData other) {
  return sendEntries(items.isLocal(), items.list(), std::move(other));
}

QCoro::Task<> FileController::sendEntries(bool selectionIsLocal, EntryList entries, DirectoryData other) {
  if (selectionIsLocal != isLocal_) co_return;
  QPointer<FileModel> alive(&model_);
  JobController* jobs = model_.jobController();
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  if (!jobs || !bridge || !session) co_return;
  const bool isRemote = !isLocal_;
  const QString target = other.directory->path;
  const bool targetIsWindows = other.options->isWindows;
  const bool includeHidden = other.options->showHidden;
  // The other pane shows no folder (it never loaded, or every load failed): a bare name would
  // land in the core's working folder. Each entry ends as a failed job the user can see.
  if (target.isEmpty()) {
    for (const EntryPtr& entry : entries) {
      const int64_t id = jobs->addTransferJob(entry->path, entry->size, isRemote);
      jobs->jobError(jobErrorEvent(id, "No destination folder"));
    }
    co_return;
  }
  std::vector<std::pair<EntryPtr, int64_t>> kept;
  for (const EntryPtr& entry : entries) {
    const int64_t id = jobs->addTransferJob(entry->path, entry->size, isRemote);
    if (isRemote) {
      if (!DownloadPaths::validName(entry->name, targetIsWindows)) {
        jobs->jobError(jobErrorEvent(id, "Invalid file name: " + entry->name));
        continue;
      }
    }
    kept.emplace_back(entry, id);
  }
  std::vector<int64_t> batch;
  for (const auto& [entry, id] : kept) batch.push_back(id);
  jobs->registerTransferConflictBatch(batch);
  for (const auto& [entry, id] : kept) {
    const QString toPath = PathUtil::join(target, entry->name, targetIsWindows);
    qDebug().noquote() << "path: " + entry->path + ", toPath: " + target + ", to: " + toPath;
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendFiles(
        *session, static_cast<int32_t>(id), entry->path, toPath, 0, includeHidden, isRemote, entry->isDirectory());
  }
  if (isRemote) {
    std::shared_ptr<FFI> ffi = model_.session();
    if (!ffi) co_return;
    const bridge::BridgeResult<int64_t> newer = versionCmp(model_.window(), ffi->ffiModel().pi().version, "1.3.3");
    if (!newer || newer.value() < 0) co_return;
    for (const auto& [entry, id] : kept) {
      if (!entry->isDirectory()) continue;
      co_await downloadEmptyDirectories(entry, id, other);
      if (!alive) co_return;
    }
    co_return;
  }
  for (const EntryPtr& entry : entries) {
    if (!entry->isDirectory()) continue;
    bridge::BridgeResult<QList<FileDirectory>> empty =
        co_await model_.fileFetcher().readEmptyDirs(entry->path, true, includeHidden);
    if (!alive) co_return;
    if (!empty) {
      qDebug().noquote() << "read empty dirs failed: " + empty.error().message;
      continue;
    }
    // Below the entry's own folder, not the pane's: the pane may have moved on during the read.
    const QString sourceBase = PathUtil::dirname(entry->path, options_->isWindows);
    for (const FileDirectory& dir : empty.value()) {
      const QString mapped =
          PathUtil::getOtherSidePath(sourceBase, dir.path, options_->isWindows, target, targetIsWindows);
      QCoro::Task<> creating = createDirWithRemote(mapped, true);
    }
  }
}

QCoro::Task<> FileController::downloadEmptyDirectories(EntryPtr entry, int64_t jobId, DirectoryData other) {
  QPointer<FileModel> alive(&model_);
  auto cancelWith = [this, jobId](const QString& error) -> QCoro::Task<> {
    bridge::Bridge* bridge = model_.window().bridge();
    const std::optional<QUuid> session = model_.sessionId();
    if (bridge && session) co_await bridge->sessionCancelJob(*session, static_cast<int32_t>(jobId));
    if (JobController* jobs = model_.jobController()) jobs->jobError(jobErrorEvent(jobId, error));
  };
  bridge::BridgeResult<QList<FileDirectory>> empty =
      co_await model_.fileFetcher().readEmptyDirs(entry->path, false, other.options->showHidden);
  if (!alive) co_return;
  if (!empty) {
    qDebug().noquote() << "read empty dirs failed: " + empty.error().message;
    co_return;
  }
  const QString localBase = PathUtil::join(other.directory->path, entry->name, other.options->isWindows);
  QStringList mapped;
  for (const FileDirectory& dir : empty.value()) {
    const MappedDirectory path =
        DownloadPaths::mapDirectory(entry->path, dir.path, localBase, other.options->isWindows, options_->isWindows);
    if (const FormatError* refused = std::get_if<FormatError>(&path)) {
      co_await cancelWith(refused->message);
      co_return;
    }
    mapped.push_back(std::get<QString>(path));
  }
  // Every folder is checked before any is made.
  for (const QString& path : mapped) {
    const std::optional<FormatError> refused = co_await DownloadPaths::ensureNoLinks(other.directory->path, path);
    if (!alive) co_return;
    if (refused) {
      co_await cancelWith(refused->message);
      co_return;
    }
  }
  for (const QString& path : mapped) {
    co_await createDirWithRemote(path, false);
    if (!alive) co_return;
  }
}

QCoro::Task<> FileController::createDir(QString path) { co_await createDirWithRemote(path, !isLocal_); }

QCoro::Task<> FileController::createDirWithRemote(QString path, bool isRemote) {
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  JobController* jobs = model_.jobController();
  if (!bridge || !session || !jobs) co_return;
  bridge::BridgeResult<bridge::Unit> made =
      co_await bridge->sessionCreateDir(*session, static_cast<int32_t>(nextJobId(model_.window())), path, isRemote);
  if (!made) qDebug().noquote() << "create dir failed: " + made.error().message;
}

QCoro::Task<> FileController::renameAction(EntryPtr entry, bool isLocal) {
  FileDialogs* dialogs = model_.dialogs();
  if (!dialogs || !model_.session()) co_return;
  QPointer<FileModel> alive(&model_);
  auto action = [this, alive, entry, isLocal](QString name) -> QCoro::Task<std::optional<QString>> {
    if (!alive || name.isEmpty() || name == entry->name) co_return std::nullopt;
    for (const EntryPtr& other : directory_.value()->entries) {
      if (other->name == name) co_return translate("Already exists");
    }
    if (!PathUtil::validName(name, options_->isWindows)) {
      co_return translate(entry->isDirectory() ? "Invalid folder name" : "Invalid file name");
    }
    bridge::Bridge* bridge = model_.window().bridge();
    const std::optional<QUuid> session = model_.sessionId();
    JobController* jobs = model_.jobController();
    if (bridge && session && jobs) {
      bridge::BridgeResult<bridge::Unit> renamed = co_await bridge->sessionRenameFile(
          *session, static_cast<int32_t>(nextJobId(model_.window())), entry->path, name, !isLocal);
      if (!renamed) qDebug().noquote() << "rename failed: " + renamed.error().message;
    }
    co_return std::nullopt;
  };
  co_await dialogs->rename(entry->name, translate("Rename") + " " + entry->name, action);
}

QCoro::Task<std::optional<bool>> FileController::showRemoveDialog(QString title, QString content, bool showCheckbox) {
  FileDialogs* dialogs = model_.dialogs();
  if (!dialogs || !model_.session()) co_return std::nullopt;
  QPointer<FileModel> alive(&model_);
  FileQuestionAnswer answer = co_await dialogs->confirmRemove(title, content, showCheckbox, removeApplyToAll_);
  if (!alive) co_return std::nullopt;
  if (showCheckbox) removeApplyToAll_ = answer.applyToAll;
  co_return answer.decision;
}

QCoro::Task<> FileController::sendRemoveEmptyDir(QString path, int64_t jobId) {
  QStringList kept;
  for (const QString& entry : history_.value()) {
    if (!entry.contains(path)) kept.push_back(entry);
  }
  history_.set(kept);
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  if (!bridge || !session) co_return;
  bridge::BridgeResult<bridge::Unit> removed =
      co_await bridge->sessionRemoveAllEmptyDirs(*session, static_cast<int32_t>(jobId), path, !isLocal_);
  if (!removed) qDebug().noquote() << "remove empty dirs failed: " + removed.error().message;
}

QCoro::Task<> FileController::removeAction(const SelectedItems& items) {
  return removeEntries(items.isLocal(), items.list());
}

QCoro::Task<> FileController::removeEntries(bool selectionIsLocal, EntryList entries) {
  removeApplyToAll_ = false;
  if (selectionIsLocal != isLocal_) {
    qDebug().noquote() << "Failed to removeFile, wrong files";
    co_return;
  }
  QPointer<FileModel> alive(&model_);
  for (const EntryPtr& entry : entries) {
    co_await removeEntry(entry, !isLocal_);
    if (!alive) co_return;
  }
  QCoro::Task<bool> refreshing = refresh();
}

QCoro::Task<> FileController::removeEntry(EntryPtr entry, bool isRemote) {
  if (entry->isDrive()) co_return;
  QPointer<FileModel> alive(&model_);
  JobController* jobs = model_.jobController();
  if (!jobs) co_return;
  QString title;
  QList<Entry> files;
  int64_t jobId = 0;
  if (entry->isFile()) {
    title = translate("Are you sure you want to delete this file?");
    files.push_back(*entry);
    jobId = jobs->addDeleteFileJob(entry->path, entry->size, isRemote);
  } else {
    FileDialogs* dialogs = model_.dialogs();
    if (dialogs && model_.session()) dialogs->showLoading(translate("Waiting"));
    bridge::BridgeResult<FileDirectory> listed =
        co_await model_.fileFetcher().fetchDirectoryRecursiveToRemove(nextJobId(model_.window()), entry->path, isLocal_);
    if (!alive) co_return;
    jobs = model_.jobController();
    dialogs = model_.dialogs();
    if (!jobs) co_return;
    if (!listed) {
      if (dialogs && model_.session()) {
        dialogs->dismissAll();
        dialogs->errorBox(translate("Error"), listed.error().message);
      } else {
        qDebug().noquote() << "removeAction error msgbox failed: " + listed.error().message;
      }
      co_return;
    }
    FileDirectory content = std::move(listed).value();
    if (content.path.isEmpty()) content.path = entry->path;
    content.format(options_->isWindows);
    if (dialogs && model_.session()) dialogs->dismissAll();
    if (content.entries.isEmpty()) {
      const int64_t id = jobs->addDeleteDirJob(entry->path, entry->size, isRemote, 0);
      const std::optional<bool> ok =
          co_await showRemoveDialog(translate("Are you sure you want to delete this empty directory?"), entry->name,
                                    false);
      if (!alive) co_return;
      if (ok == true) {
        co_await sendRemoveEmptyDir(entry->path, id);
      } else if (JobController* now = model_.jobController()) {
        now->updateJobStatus(id, std::nullopt, JobState::done);
      }
      co_return;
    }
    title = translate("Not an empty directory");
    for (const EntryPtr& file : content.entries) files.push_back(*file);
    jobId = jobs->addDeleteDirJob(entry->path, entry->size, isRemote, files.size());
  }
  const int count = files.size();
  const bool isDirectory = entry->isDirectory();
  for (int i = 0; i < count; ++i) {
    QString content = (isDirectory ? translate("Are you sure you want to delete the file of this directory?") + "\n"
                                   : QString()) +
                      "\n\n" + files[i].path;
    content = content.trimmed();
    const QString shownTitle =
        count > 1 ? title + " (" + QString::number(i + 1) + "/" + QString::number(count) + ")" : title;
    const std::optional<bool> ok = co_await showRemoveDialog(shownTitle, content, isDirectory);
    if (!alive) co_return;
    if (ok == true) {
      co_await removeOne(entry, files[i], jobId, i, count, isRemote);
      if (!alive) co_return;
    } else if (JobController* now = model_.jobController()) {
      now->updateJobStatus(jobId, i, std::nullopt);
    }
    if (!removeApplyToAll_) continue;
    if (ok != true) {
      if (JobController* now = model_.jobController()) now->updateJobStatus(jobId, count, JobState::done);
      co_return;
    }
    for (int j = i + 1; j < count; ++j) {
      co_await removeOne(entry, files[j], jobId, j, count, isRemote);
      if (!alive) co_return;
    }
    co_return;
  }
}

QCoro::Task<> FileController::removeOne(EntryPtr entry, const Entry& file, int64_t jobId, int fileNum, int count,
                                        bool isRemote) {
  QPointer<FileModel> alive(&model_);
  bridge::Bridge* bridge = model_.window().bridge();
  const std::optional<QUuid> session = model_.sessionId();
  JobController* jobs = model_.jobController();
  if (!bridge || !session || !jobs) co_return;
  const QString path = file.path;
  // The listener starts before the core can answer, so a quick result is not missed.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> asking =
      bridge->sessionRemoveFile(*session, static_cast<int32_t>(jobId), path, fileNum, isRemote);
  QCoro::Task<bridge::BridgeResult<QVariantMap>> waiting = model_.jobResultListener().start(jobId);
  bridge::BridgeResult<bridge::Unit> asked = co_await std::move(asking);
  if (!alive) co_return;
  if (!asked) qDebug().noquote() << "remove error: " + asked.error().message;
  bridge::BridgeResult<QVariantMap> result = co_await std::move(waiting);
  if (!alive) co_return;
  if (!result) {
    qDebug().noquote() << "remove error: " + result.error().message;
    co_return;
  }
  if (entry->isDirectory() && result.value().value("file_num").toString() == QString::number(count - 1)) {
    co_await sendRemoveEmptyDir(entry->path, jobId);
  }
}

}  // namespace vantor::ui
