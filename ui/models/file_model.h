// The file-transfer half of one session: the two pane controllers, the directory fetcher both
// panes list through, the overwrite questions and the entry point of the core's file events
// ("file_dir", "empty_dirs", "job_error", "override_file_confirm", the refresh after "job_done").
// The session object owns it and is held weakly; the jobs are the session's `JobController`.
// Remote listings come back as events and are matched to the waiting request by path (the home
// request by the likely-home rule), recursive reads by job number. What the window shows (the
// question dialogs) and the overwrite question queue are the window's, registered as
// `FileWindowHooks`. GUI thread; nothing blocks.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ui/models/file_listing.h"
#include "ui/models/job_controller.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/pending_result.h"
#include "ui/utils/file_dialog_event_loop.h"

namespace vantor::ui {

class FFI;
class FileController;
class FileModel;
class WindowContext;

inline constexpr char kSessionChanged[] = "Remote directory read cancelled because the session changed";

// An answer of a question dialog: OK true, Cancel false, Skip (or no dialog) none; and the state
// of its "Do this for all conflicts" box.
struct FileQuestionAnswer {
  std::optional<bool> decision;
  bool applyToAll = false;
};

// The dialogs of the file window, as the file model and its panes use them. Texts arrive
// translated.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual QCoro::Task<FileQuestionAnswer> confirmOverwrite(QString title, QString path, bool showApplyToAll,
                                                           bool identical) = 0;
  virtual QCoro::Task<FileQuestionAnswer> confirmRemove(QString title, QString content, bool showApplyToAll,
                                                        bool applyToAll) = 0;
  // The rename dialog for `name`: OK runs `action` on the field's text, which answers the error
  // to show (the dialog stays) or none (the dialog closes).
  using RenameAction = std::function<QCoro::Task<std::optional<QString>>(QString)>;
  virtual QCoro::Task<> rename(QString name, QString label, RenameAction action) = 0;
  virtual void showLoading(QString text) = 0;
  virtual void dismissAll() = 0;
  virtual void errorBox(QString title, QString text) = 0;
};

// What a file transfer window registers for its file models (in its registry).
struct FileWindowHooks {
  std::function<std::unique_ptr<FileDialogs>()> dialogs;
  static FileWindowHooks& of(WindowContext& window);
};

// The job controller's wait for the next job result, as the delete flow starts it. Given a job
// id, the wait takes the results of that job alone; without one, any delete's result.
class JobEventListener final : public JobResultListener<QVariantMap>, public JobResultWaiter {
 public:
  using JobResultListener::JobResultListener;
  QCoro::Task<bridge::BridgeResult<QVariantMap>> start(std::optional<int64_t> jobId = std::nullopt) {
    if (!listening()) jobId_ = jobId;  // a second start fails and leaves the running wait as it is
    return JobResultListener::start();
  }
  bool isWaiting() const override { return listening(); }
  bool waitsFor(int64_t jobId) const override { return listening() && (!jobId_ || *jobId_ == jobId); }
  void complete(const QVariantMap& result) override { JobResultListener::complete(result); }

 private:
  std::optional<int64_t> jobId_;
};

class FileFetcher {
 public:
  using SessionIdGetter = std::function<std::optional<QUuid>()>;
  FileFetcher(WindowContext& window, SessionIdGetter sessionId) : window_(window), sessionId_(std::move(sessionId)) {}

  QCoro::Task<bridge::BridgeResult<FileDirectory>> fetchDirectory(QString path, bool isLocal, bool showHidden);
  QCoro::Task<bridge::BridgeResult<QList<FileDirectory>>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
  QCoro::Task<bridge::BridgeResult<FileDirectory>> fetchDirectoryRecursiveToRemove(int64_t jobId, QString path,
                                                                                   bool isLocal);

  // From "file_dir" and "empty_dirs": the event's "value" and "is_local".
  void tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  void tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
  // Fails the only pending remote listing; false with none or several pending.
  bool tryCompleteRemoteTaskWithError(const QString& error);
  void tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& error);

  bool hasPendingRemoteRead(const QString& path) const;
  bool isLikelyRemoteHomeResponse(const QString& path) const;
  // A new connection: pending remote listings (and document-tree empty-folder reads) fail.
  void beginRemoteSession();
  int remoteSessionGeneration() const { return generation_; }

 private:
  struct RemoteReadTask {
    bool showHidden = false;
    PendingPtr<FileDirectory> result = std::make_shared<PendingResult<FileDirectory>>();
    PendingPtr<bridge::Unit> done = std::make_shared<PendingResult<bridge::Unit>>();
    UiTimer timer;
  };
  using TaskPtr = std::shared_ptr<RemoteReadTask>;

  std::optional<TaskPtr> registerRemoteReadTask(const QString& path, bool showHidden);
  bool removeRemoteReadTask(const QString& path, const TaskPtr& task);
  bool completeRemoteReadTask(const QString& path, const FileDirectory& directory);
  std::optional<PendingPtr<QList<FileDirectory>>> registerReadEmptyDirsTask(const QString& path);
  // Forgets the read of `path` when `pending` is still the one waiting for it.
  void removeEmptyDirsTask(const QString& path, const PendingPtr<QList<FileDirectory>>& pending);
  std::optional<PendingPtr<FileDirectory>> registerReadRecursiveTask(int64_t jobId, const QString& path,
                                                                     bool isLocal = false);
  QCoro::Task<> watchRemoteRead(QString path, TaskPtr task, QCoro::Task<bridge::BridgeResult<bridge::Unit>> call);

  WindowContext& window_;
  SessionIdGetter sessionId_;
  // Insertion-ordered: keys in `readOrder_`.
  std::map<QString, TaskPtr> remoteReadTasks_;
  std::vector<QString> readOrder_;
  std::map<QString, std::pair<PendingPtr<QList<FileDirectory>>, std::shared_ptr<UiTimer>>> emptyDirsTasks_;
  std::map<int64_t, std::pair<PendingPtr<FileDirectory>, std::shared_ptr<UiTimer>>> readRecursiveTasks_;
  // The folder of each pending recursive read of this machine. The core answers it with that very
  // path; a listing from the peer that carries the same job number names another folder and must
  // not choose which local files the delete flow removes.
  std::map<int64_t, QString> localRecursivePaths_;
  int generation_ = 0;
  // A read's task can outlive the fetcher (its call still unanswered): its time-out and the
  // call's reply reach the fetcher only while this lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FileModel : public QObject {
  Q_OBJECT
 public:
  explicit FileModel(std::weak_ptr<FFI> session);
  ~FileModel() override;

  // The session's peer information arrived: pending remote reads fail, the question loop starts
  // and the panes load (local first).
  virtual void onReady();
  virtual void receiveFileDir(const QVariantMap& event);
  virtual void receiveEmptyDirs(const QVariantMap& event);
  virtual void handleJobError(const QVariantMap& event);
  virtual void postOverrideFileConfirm(const QVariantMap& event);
  virtual void refreshAll();

  QCoro::Task<> onReadyTask();
  QCoro::Task<> refreshAllTask();
  // One queued question: `overrideConfirm` is the batch's remembered answer, `skip` the loop's.
  QCoro::Task<> overrideFileConfirm(QVariantMap event, std::optional<bool> overrideConfirm, bool skip);
  QCoro::Task<std::optional<bool>> showFileConfirmDialog(QString title, QString content, bool showCheckbox,
                                                         bool isIdentical);
  QCoro::Task<> close();

  // None once the session object is gone.
  std::optional<QUuid> sessionId() const;
  std::shared_ptr<FFI> session() const { return session_.lock(); }
  FileFetcher& fileFetcher() { return *fetcher_; }
  FileController& localController() { return *local_; }
  FileController& remoteController() { return *remote_; }
  // None once the session object is gone.
  JobController* jobController() const;
  FileDialogs* dialogs() const { return dialogs_.get(); }
  void setDialogs(std::unique_ptr<FileDialogs> dialogs) { dialogs_ = std::move(dialogs); }
  FileDialogEventLoop& evtLoop() { return *loop_; }
  JobEventListener& jobResultListener() { return *listener_; }
  bool rememberConflictChoice() const { return rememberConflictChoice_; }
  WindowContext& window() const { return window_; }

 private:
  std::weak_ptr<FFI> session_;
  WindowContext& window_;
  std::unique_ptr<FileFetcher> fetcher_;
  std::unique_ptr<FileController> local_;
  std::unique_ptr<FileController> remote_;
  std::unique_ptr<FileDialogEventLoop> loop_;
  // What queued questions hold weakly: gone with this model.
  std::shared_ptr<FileDialogTarget> dialogTarget_;
  std::shared_ptr<JobEventListener> listener_;
  std::unique_ptr<FileDialogs> dialogs_;
  bool rememberConflictChoice_ = false;
};

}  // namespace vantor::ui
