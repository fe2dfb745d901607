/*
 * Runs the directory reads of a file transfer window and the overwrite questions of its jobs.
 * `FileFetcher` registers a request, sends it and waits on a pending result, which a later event,
 * an error, a timeout or a new session takes out of its map and settles. `FileModel` receives the
 * events and passes them to the fetcher, the remote pane or the job controller, while overwrite
 * questions queue on the dialog loop. Since a coroutine can outlive its owner, `FileModel` checks
 * a `QPointer` after each wait before it touches a member again.
 */
#include "ui/models/file_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "ui/common/shell_helpers.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/utils/download_paths.h"

namespace vantor::ui {

namespace {

using bridge::BridgeError;
using bridge::BridgeResult;
using bridge::Unit;

BridgeError fileError(const QString& message) { return {kFileRequestError, message, {}}; }

// Tells an absent key from an empty text. `tryCompleteTask` and `tryCompleteEmptyDirsTask` drop an
// event when this gives none.
std::optional<QString> textOf(const QVariantMap& event, const char* key) {
  if (!event.contains(key)) return std::nullopt;
  return event.value(key).toString();
}

// Ids are read as text. An absent key becomes an empty text, which `toLongLong` refuses, so it
// gives none just like a text that is no number.
std::optional<int64_t> parseId(const QVariantMap& event) {
  bool ok = false;
  const int64_t id = event.value("id").toString().toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

QString eventText(const QVariantMap& event) {
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event)).toJson(QJsonDocument::Compact));
}

// Android document paths get 30 seconds instead of 2. The limit serves empty-folder and recursive
// reads; plain remote reads have a fixed 30 seconds of their own.
std::chrono::milliseconds readLimit(const QString& path) {
  return AndroidDocuments::isPath(path) ? std::chrono::seconds(30) : std::chrono::seconds(2);
}

// All or nothing: the first bad item fails the whole list. A missing key arrives as an undefined
// value, which is no array and fails as well.
BridgeResult<QList<FileDirectory>> directoriesOf(const QJsonValue& value) {
  if (!value.isArray()) return fileError("empty_dirs is not a list");
  QList<FileDirectory> found;
  for (const QJsonValue& item : value.toArray()) {
    if (!item.isObject()) return fileError("a directory is not an object");
    BridgeResult<FileDirectory> directory = FileDirectory::fromJson(item.toObject());
    if (!directory) return directory.error();
    found.push_back(std::move(directory).value());
  }
  return found;
}

}  // namespace

FileWindowHooks& FileWindowHooks::of(WindowContext& window) {
  return *window.registry().findOrPut<FileWindowHooks>([] { return std::make_shared<FileWindowHooks>(); });
}

// ---- FileFetcher ----

QCoro::Task<BridgeResult<FileDirectory>> FileFetcher::fetchDirectory(QString path, bool isLocal, bool showHidden) {
  bridge::Bridge* bridge = window_.bridge();
  const std::optional<QUuid> session = sessionId_();
  if (!bridge || !session) co_return fileError("the session is gone");
  // A local listing is the reply of the call itself, so it needs no registered task.
  if (isLocal) {
    BridgeResult<QString> text = co_await bridge->sessionReadLocalDirSync(*session, path, showHidden);
    if (!text) co_return text.error();
    co_return FileDirectory::fromJsonText(text.value());
  }
  // At most one remote read per path is registered. A request with the same `showHidden` joins it
  // and shares its result. One with the other setting waits for that read to end and then looks
  // again, since another waiter may have registered the path in the meantime.
  while (true) {
    const int generation = generation_;
    auto found = remoteReadTasks_.find(path);
    if (found == remoteReadTasks_.end()) {
      std::optional<TaskPtr> task = registerRemoteReadTask(path, showHidden);
      if (!task) co_return fileError("Failed to registerReadTask, already have same read job");
      PendingPtr<FileDirectory> result = (*task)->result;
      // The call runs beside the wait below, because the listing comes as an event and may arrive
      // before the call's own reply. The reply counts only when it is a failure.
      QCoro::Task<> watching = watchRemoteRead(path, *task, bridge->sessionReadRemoteDir(*session, path, showHidden));
      co_return co_await awaitPending<FileDirectory>(result);
    }
    TaskPtr task = found->second;
    if (task->showHidden == showHidden) co_return co_await awaitPending<FileDirectory>(task->result);
    // `done` tells that the task has left the map, whatever became of its `result`, so the path is
    // free again.
    co_await awaitPending<Unit>(task->done);
    // Without this check a waiter woken by `beginRemoteSession` would ask again with the session
    // id it took before the wait.
    if (generation_ != generation) co_return fileError(kSessionChanged);
  }
}

QCoro::Task<> FileFetcher::watchRemoteRead(QString path, TaskPtr task, QCoro::Task<BridgeResult<Unit>> call) {
  // Copied into the coroutine while the fetcher exists; after the wait, `this` may be touched only
  // if it has not expired.
  std::weak_ptr<bool> alive = alive_;
  BridgeResult<Unit> sent = co_await std::move(call);
  if (alive.expired()) co_return;
  // Once an answer or the timeout has taken this task out, the removal answers false and the late
  // failure changes nothing, not even for a newer read of the same path.
  if (!sent && removeRemoteReadTask(path, task)) task->result->fail(sent.error());
}

std::optional<FileFetcher::TaskPtr> FileFetcher::registerRemoteReadTask(const QString& path, bool showHidden) {
  if (remoteReadTasks_.count(path)) return std::nullopt;
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  remoteReadTasks_[path] = task;
  readOrder_.push_back(path);
  // Weak, because the task holds the timer and the timer holds the callback; a shared pointer here
  // would close a ring and keep the task alive.
  std::weak_ptr<RemoteReadTask> watched = task;
  std::weak_ptr<bool> alive = alive_;
  task->timer = window_.clock().startTimer(std::chrono::seconds(30), false, [this, path, watched, alive] {
    TaskPtr held = watched.lock();
    if (held && !alive.expired() && removeRemoteReadTask(path, held)) held->result->fail("Failed to read dir, timeout");
  });
  return task;
}

// Remote reads leave the map only here, and only if the path still leads to this very task.
// Whoever gets true must then settle `result`; anyone later gets false, so a read is settled once.
// The timer is stopped and `done` completed before the caller goes on to the result.
bool FileFetcher::removeRemoteReadTask(const QString& path, const TaskPtr& task) {
  auto found = remoteReadTasks_.find(path);
  if (found == remoteReadTasks_.end() || found->second != task) return false;
  remoteReadTasks_.erase(found);
  std::erase(readOrder_, path);
  task->timer.stop();
  task->done->complete(Unit{});
  return true;
}

bool FileFetcher::completeRemoteReadTask(const QString& path, const FileDirectory& directory) {
  auto found = remoteReadTasks_.find(path);
  if (found == remoteReadTasks_.end()) return false;
  // A copy, since the removal erases the map entry and the result is still needed after it.
  TaskPtr task = found->second;
  if (!removeRemoteReadTask(path, task)) return false;
  task->result->complete(directory);
  return true;
}

bool FileFetcher::hasPendingRemoteRead(const QString& path) const { return remoteReadTasks_.count(path) > 0; }

bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  // With nothing pending this is true as well; the attempt in `tryCompleteTask` then finds no read
  // and does nothing.
  if (remoteReadTasks_.empty()) return true;
  return remoteReadTasks_.size() == 1 && hasPendingRemoteRead("") && !hasPendingRemoteRead(path);
}

void FileFetcher::tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  BridgeResult<FileDirectory> parsed = FileDirectory::fromJsonText(*value);
  if (!parsed) {
    qDebug().noquote() << "tryCompleteJob err: " + parsed.error().message;
    return;
  }
  const FileDirectory& directory = parsed.value();
  // Ids below 1 mark plain reads, which are matched by path; from 1 up the id is the job number of
  // a recursive read. A plain local listing stops here, because `fetchDirectory` got it as a
  // reply.
  if (directory.id < 1) {
    if (*isLocal != "false" || directory.path.isEmpty()) return;
    const bool likelyHome = isLikelyRemoteHomeResponse(directory.path);
    if (!completeRemoteReadTask(directory.path, directory) && likelyHome) completeRemoteReadTask("", directory);
    return;
  }
  auto found = readRecursiveTasks_.find(directory.id);
  if (found == readRecursiveTasks_.end()) return;
  // The job number alone is not enough for a local recursive read: the path must be the one asked
  // for. A listing of another path is dropped, and the read stays registered with its timer
  // running.
  if (auto local = localRecursivePaths_.find(directory.id);
      local != localRecursivePaths_.end() && local->second != directory.path) {
    qDebug().noquote() << "drop listing of " + directory.path + " for the local read of " + local->second;
    return;
  }
  localRecursivePaths_.erase(directory.id);
  // Copied out so that the map entry is gone before `complete` wakes the waiter, which may start
  // another read.
  auto [pending, timer] = found->second;
  readRecursiveTasks_.erase(found);
  timer->stop();
  pending->complete(directory);
}

bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& error) {
  // The error names no path, so it can be matched only when exactly one read is waiting. With two
  // or more none is failed, and each goes on until its answer or timeout.
  if (remoteReadTasks_.size() != 1) return false;
  // `auto` copies the pair. A reference to the map's own key would dangle inside
  // `removeRemoteReadTask`, which still uses the path after erasing the entry.
  auto [path, task] = *remoteReadTasks_.begin();
  TaskPtr held = task;
  if (!removeRemoteReadTask(path, held)) return false;
  held->result->fail(error);
  return true;
}

void FileFetcher::tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& error) {
  auto found = readRecursiveTasks_.find(jobId);
  if (found == readRecursiveTasks_.end()) return;
  // Only local reads write this path. One left behind would make `tryCompleteTask` drop the
  // listing of a later remote read under the same job number.
  localRecursivePaths_.erase(jobId);
  auto [pending, timer] = found->second;
  readRecursiveTasks_.erase(found);
  timer->stop();
  pending->fail(error);
}

QCoro::Task<BridgeResult<QList<FileDirectory>>> FileFetcher::readEmptyDirs(QString path, bool isLocal,
                                                                          bool showHidden) {
  bridge::Bridge* bridge = window_.bridge();
  const std::optional<QUuid> session = sessionId_();
  if (!bridge || !session) co_return fileError("the session is gone");
  if (isLocal) {
    BridgeResult<QString> text = co_await bridge->sessionReadLocalEmptyDirsRecursiveSync(*session, path, showHidden);
    if (!text) co_return text.error();
    const QJsonDocument document = QJsonDocument::fromJson(text.value().toUtf8());
    // Text that is no JSON array becomes a null value, which `directoriesOf` turns into an error
    // instead of an empty list.
    co_return directoriesOf(document.isArray() ? QJsonValue(document.array()) : QJsonValue());
  }
  const int generation = generation_;
  // Waiting before it asks: the peer's answer can come in before the call's own reply.
  std::optional<PendingPtr<QList<FileDirectory>>> pending = registerReadEmptyDirsTask(path);
  if (!pending) co_return fileError("Failed to registerReadEmptyDirsTask, already have same read job");
  BridgeResult<Unit> sent = co_await bridge->sessionReadRemoteEmptyDirsRecursiveSync(*session, path, showHidden);
  if (!sent) {
    // Nobody will wait for this read now; left in the map, it would block the path for new
    // requests until the timeout.
    removeEmptyDirsTask(path, *pending);
    co_return sent.error();
  }
  // Follows `beginRemoteSession`, which ends empty-folder reads for Android document paths and
  // lets other paths go on waiting.
  if (AndroidDocuments::isPath(path) && generation_ != generation) {
    removeEmptyDirsTask(path, *pending);
    co_return fileError(kSessionChanged);
  }
  co_return co_await awaitPending<QList<FileDirectory>>(*pending);
}

void FileFetcher::removeEmptyDirsTask(const QString& path, const PendingPtr<QList<FileDirectory>>& pending) {
  auto found = emptyDirsTasks_.find(path);
  // Compares the pending result too, so that a newer read registered under the same path is left
  // alone.
  if (found == emptyDirsTasks_.end() || found->second.first != pending) return;
  found->second.second->stop();
  emptyDirsTasks_.erase(found);
}

std::optional<PendingPtr<QList<FileDirectory>>> FileFetcher::registerReadEmptyDirsTask(const QString& path) {
  if (emptyDirsTasks_.count(path)) return std::nullopt;
  auto pending = std::make_shared<PendingResult<QList<FileDirectory>>>();
  std::weak_ptr<PendingResult<QList<FileDirectory>>> watched = pending;
  auto timer = std::make_shared<UiTimer>(window_.clock().startTimer(readLimit(path), false, [this, path, watched] {
    auto held = watched.lock();
    auto found = emptyDirsTasks_.find(path);
    // The read may have been answered, or replaced by another under the same path; the timeout
    // counts only for the one it was started for.
    if (!held || found == emptyDirsTasks_.end() || found->second.first != held) return;
    auto keep = found->second.second;  // the timer runs this callback
    emptyDirsTasks_.erase(found);
    held->fail("Failed to read empty dirs, timeout");
  }));
  emptyDirsTasks_[path] = {pending, timer};
  return pending;
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal) {
  if (!value || !isLocal) return;
  const QJsonDocument document = QJsonDocument::fromJson(value->toUtf8());
  // `object()` is empty for text that is no JSON object, so the fields can be read first and all
  // faults handled in one place below.
  const QJsonObject object = document.object();
  const QJsonValue path = object.value("path");
  BridgeResult<QList<FileDirectory>> directories = directoriesOf(object.value("empty_dirs"));
  if (!document.isObject() || !path.isString() || !directories) {
    qDebug().noquote() << "tryCompleteJob err: " + (directories ? QString("not an empty_dirs object")
                                                                 : directories.error().message);
    return;
  }
  auto found = emptyDirsTasks_.find(path.toString());
  if (found == emptyDirsTasks_.end()) return;
  auto [pending, timer] = found->second;
  emptyDirsTasks_.erase(found);
  timer->stop();
  pending->complete(directories.value());
}

QCoro::Task<BridgeResult<FileDirectory>> FileFetcher::fetchDirectoryRecursiveToRemove(int64_t jobId, QString path,
                                                                                      bool isLocal) {
  bridge::Bridge* bridge = window_.bridge();
  const std::optional<QUuid> session = sessionId_();
  if (!bridge || !session) co_return fileError("the session is gone");
  QCoro::Task<BridgeResult<Unit>> asking =
      bridge->sessionReadDirToRemoveRecursive(*session, static_cast<int32_t>(jobId), path, !isLocal, true);
  // No wait lies between starting the call and this registration, so an answer that comes through
  // the event loop finds the read registered.
  std::optional<PendingPtr<FileDirectory>> pending = registerReadRecursiveTask(jobId, path, isLocal);
  if (!pending) co_return fileError("Failed to registerRemoveTask, already have same ReadRecursive job");
  std::weak_ptr<bool> alive = alive_;
  BridgeResult<Unit> sent = co_await std::move(asking);
  // The lines below use the fetcher's maps, which are gone if it was destroyed during the wait.
  if (alive.expired()) co_return fileError("the session is gone");
  if (!sent) {
    // Fails the pending result through the map, and the wait below returns that error. If the read
    // was settled before the reply came, this finds nothing and the first outcome stands.
    tryCompleteRecursiveTaskWithError(jobId, sent.error().message);
  }
  co_return co_await awaitPending<FileDirectory>(*pending);
}

std::optional<PendingPtr<FileDirectory>> FileFetcher::registerReadRecursiveTask(int64_t jobId, const QString& path,
                                                                               bool isLocal) {
  if (readRecursiveTasks_.count(jobId)) return std::nullopt;
  auto pending = std::make_shared<PendingResult<FileDirectory>>();
  std::weak_ptr<PendingResult<FileDirectory>> watched = pending;
  auto timer = std::make_shared<UiTimer>(window_.clock().startTimer(readLimit(path), false, [this, jobId, watched] {
    auto found = readRecursiveTasks_.find(jobId);
    std::shared_ptr<UiTimer> keep;
    if (found != readRecursiveTasks_.end()) {
      // A second owner for the timer: erasing the entry without it would destroy the timer while
      // it runs this callback.
      keep = found->second.second;
      readRecursiveTasks_.erase(found);
      localRecursivePaths_.erase(jobId);
    }
    if (auto held = watched.lock()) held->fail("Failed to read dir, timeout");
  }));
  readRecursiveTasks_[jobId] = {pending, timer};
  if (isLocal) localRecursivePaths_[jobId] = path;
  return pending;
}

void FileFetcher::beginRemoteSession() {
  // Raised before any read is failed, so that a request woken by `done` sees the new number and
  // gives up.
  ++generation_;
  // In request order, over a snapshot: a failed waiter may ask again at once.
  std::vector<std::pair<QString, TaskPtr>> snapshot;
  // `at` relies on `readOrder_` and the map holding the same paths, which registering and removing
  // keep up together.
  for (const QString& path : readOrder_) snapshot.emplace_back(path, remoteReadTasks_.at(path));
  for (const auto& [path, task] : snapshot) {
    if (removeRemoteReadTask(path, task)) task->result->fail(kSessionChanged);
  }
  // Only Android document paths are ended here. Other empty-folder reads, and all recursive ones,
  // go on to their answer, error or timeout.
  for (auto it = emptyDirsTasks_.begin(); it != emptyDirsTasks_.end();) {
    if (!AndroidDocuments::isPath(it->first)) {
      ++it;
      continue;
    }
    auto [pending, timer] = it->second;
    it = emptyDirsTasks_.erase(it);
    timer->stop();
    pending->fail(kSessionChanged);
  }
}

// ---- FileModel ----

namespace {
// Lets a queued overwrite event reach the model through the `FileDialogTarget` interface. It holds
// a plain reference, so the model must outlive every use of it.
class DialogTarget final : public FileDialogTarget {
 public:
  explicit DialogTarget(FileModel& model) : model_(model) {}
  JobController& jobController() override { return *model_.jobController(); }
  QCoro::Task<> overrideFileConfirm(QVariantMap event, std::optional<bool> overrideConfirm, bool skip) override {
    return model_.overrideFileConfirm(std::move(event), overrideConfirm, skip);
  }

 private:
  FileModel& model_;
};
}  // namespace

// The session must be alive at this point, as it is locked without a check to reach its window.
FileModel::FileModel(std::weak_ptr<FFI> session) : session_(session), window_(session.lock()->window()) {
  fetcher_ = std::make_unique<FileFetcher>(window_, [this] { return sessionId(); });
  // Each pane can ask for the other's data. This lambda uses `remote_`, which is made on the next
  // line, so it must not be called while `local_` is being built.
  local_ = std::make_unique<FileController>(*this, true, [this] { return remote_->directoryData(); });
  remote_ = std::make_unique<FileController>(*this, false, [this] { return local_->directoryData(); });
  loop_ = std::make_unique<FileDialogEventLoop>(window_.clock());
  dialogTarget_ = std::make_shared<DialogTarget>(*this);
  listener_ = std::make_shared<JobEventListener>(window_.clock());
  FileWindowHooks& hooks = FileWindowHooks::of(window_);
  // Looked up at construction, so the hook must be set on the window before the model is made.
  if (hooks.dialogs) dialogs_ = hooks.dialogs();
}

FileModel::~FileModel() {
  std::shared_ptr<FFI> session = session_.lock();
  // Takes the listener away only if it is still this model's own; one set by another since then
  // stays.
  if (session && session->jobController().resultListener() == listener_.get()) {
    session->jobController().setResultListener(nullptr);
  }
}

std::optional<QUuid> FileModel::sessionId() const {
  std::shared_ptr<FFI> session = session_.lock();
  if (!session) return std::nullopt;
  return session->sessionId();
}

JobController* FileModel::jobController() const {
  std::shared_ptr<FFI> session = session_.lock();
  if (!session) return nullptr;
  // The session makes its jobs after this model: they get its listener on first use.
  JobController& jobs = session->jobController();
  if (!jobs.resultListener()) jobs.setResultListener(listener_);
  return &jobs;
}

// The task starts at once and goes on after `running` is dropped. Nobody awaits it, so
// `onReadyTask` has to watch for the end of the model itself.
void FileModel::onReady() { QCoro::Task<> running = onReadyTask(); }

QCoro::Task<> FileModel::onReadyTask() {
  QPointer<FileModel> self(this);
  jobController();  // hands the jobs this model's result listener
  // Ends the reads of the session before ahead of starting the panes. The dialog loop, the local
  // pane and the remote pane then start one after another.
  fetcher_->beginRemoteSession();
  co_await loop_->onReady();
  if (!self) co_return;
  co_await local_->onReady();
  if (!self) co_return;
  co_await remote_->onReady();
}

void FileModel::refreshAll() { QCoro::Task<> running = refreshAllTask(); }

QCoro::Task<> FileModel::refreshAllTask() {
  QPointer<FileModel> self(this);
  co_await local_->refresh();
  if (!self) co_return;
  co_await remote_->refresh();
}

void FileModel::receiveFileDir(const QVariantMap& event) {
  const std::optional<QString> isLocal = textOf(event, "is_local");
  // The remote pane takes the event in before the waiting read is completed. An event without
  // `is_local` compares unequal and skips this step.
  if (isLocal == "false") remote_->initDirAndHome(event);
  fetcher_->tryCompleteTask(textOf(event, "value"), isLocal);
}

void FileModel::receiveEmptyDirs(const QVariantMap& event) {
  fetcher_->tryCompleteEmptyDirsTask(textOf(event, "value"), textOf(event, "is_local"));
}

void FileModel::handleJobError(const QVariantMap& event) {
  if (const std::optional<int64_t> id = parseId(event)) {
    const QString error = event.contains("err") ? event.value("err").toString() : QString("Unknown error");
    // Any id but 0 belongs to the recursive read of that job; 0 stands for a plain remote read.
    // The job controller below hears of the error in either case, and also when the id cannot be
    // read.
    if (*id != 0) {
      fetcher_->tryCompleteRecursiveTaskWithError(*id, error);
    } else {
      fetcher_->tryCompleteRemoteTaskWithError(error);
    }
  }
  if (JobController* jobs = jobController()) jobs->jobError(event);
}

void FileModel::postOverrideFileConfirm(const QVariantMap& event) {
  const std::optional<int64_t> id = parseId(event);
  JobController* jobs = jobController();
  // Checked before queueing and again in `overrideFileConfirm`, since the job can end while its
  // event waits.
  if (id && jobs && jobs->hasTransferConflictJob(*id)) {
    loop_->pushEvent(std::make_shared<FileDialogEvent>(dialogTarget_, event));
    return;
  }
  qDebug().noquote() << "Ignore stale override confirm event: " + eventText(event);
}

QCoro::Task<> FileModel::overrideFileConfirm(QVariantMap event, std::optional<bool> overrideConfirm, bool skip) {
  QPointer<FileModel> self(this);
  const int64_t id = parseId(event).value_or(0);
  auto active = [this, id] {
    JobController* jobs = jobController();
    return id != 0 && jobs && jobs->hasTransferConflictJob(id);
  };
  if (!active()) {
    qDebug().noquote() << "Ignore override confirm for inactive job: " + eventText(event);
    co_return;
  }
  std::optional<bool> decision = overrideConfirm;
  // No decision together with `skip` means passing over the file without asking: `decision` stays
  // none, and `needOverride` comes out false.
  if (!decision && !skip) {
    decision = co_await showFileConfirmDialog(translated(window_, "Overwrite"), event.value("read_path").toString(),
                                              true, event.value("is_identical").toString() == "true");
    if (!self) co_return;
  }
  // The job may have ended while the question was on screen, and the answer then has no job to go
  // to.
  if (!active()) {
    qDebug().noquote() << "Ignore override confirm result for inactive job: " + eventText(event);
    co_return;
  }
  JobController* jobs = jobController();
  // The decision has three values: false cancels the batch, true overwrites, and none skips the
  // file. An empty optional is not equal to false, so a skip goes to the other branch.
  if (decision == false) {
    co_await jobs->cancelTransferConflictBatch(id);
    if (!self) co_return;
    if (rememberConflictChoice_) loop_->setOverrideConfirm(decision);
  } else {
    const bool needOverride = decision == true;
    if (rememberConflictChoice_) {
      jobs->rememberTransferConflictBatch(id, decision);
      // Overwriting stores skip false with true; skipping stores skip true with none, the pair
      // that the test above takes as an answer without a dialog.
      loop_->setSkip(!needOverride);
      loop_->setOverrideConfirm(decision);
    }
    bool whole = false;
    const int fileNum = event.value("file_num").toString().toInt(&whole);
    bridge::Bridge* bridge = window_.bridge();
    const std::optional<QUuid> session = sessionId();
    // If the file number cannot be read, `fileNum` is 0 and would pass for an answer about file 0,
    // so nothing is sent.
    if (whole && bridge && session) {
      BridgeResult<Unit> told =
          co_await bridge->sessionSetConfirmOverrideFile(*session, static_cast<int32_t>(id), fileNum, needOverride,
                                                         rememberConflictChoice_,
                                                         event.value("is_upload").toString() == "true");
      if (!self) co_return;
      if (!told) qDebug().noquote() << "override confirm failed: " + told.error().message;
    } else if (!whole) {
      qDebug().noquote() << "override confirm without a file number: " + eventText(event);
    }
  }
}

QCoro::Task<std::optional<bool>> FileModel::showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                                  bool isIdentical) {
  // Cleared before the early return, or an earlier "apply to all" would carry over to a question
  // that was never shown.
  rememberConflictChoice_ = false;
  if (!dialogs_ || !session_.lock()) co_return std::nullopt;
  QPointer<FileModel> self(this);
  FileQuestionAnswer answer = co_await dialogs_->confirmOverwrite(title, content, showCheckbox, isIdentical);
  if (!self) co_return std::nullopt;
  // Without the checkbox the user had no such choice, so `applyToAll` is ignored.
  rememberConflictChoice_ = showCheckbox && answer.applyToAll;
  co_return answer.decision;
}

QCoro::Task<> FileModel::close() {
  QPointer<FileModel> self(this);
  // The queue of questions closes first, then dialogs on screen are dismissed, and the panes come
  // last. Every wait can see the model destroyed, hence the check after each one.
  co_await loop_->close();
  if (!self) co_return;
  if (dialogs_ && session_.lock()) dialogs_->dismissAll();
  co_await local_->close();
  if (!self) co_return;
  co_await remote_->close();
}

}  // namespace vantor::ui
