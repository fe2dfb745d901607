// The jobs of one file transfer session: transfers both ways and deletes of files and folders.
// The controller hands out job ids, keeps one row per job in an observable table (the window's
// job list), turns the core's job events into states and texts, restores the jobs the core saved
// for the peer and groups transfers into conflict batches, so that one overwrite answer can cover
// a batch. Also the record in which the connection manager's log receives a client's jobs.
// QtCore only; GUI thread.
#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class WindowContext;
namespace bridge {
class Bridge;
}

// Translates a text key for the user; the window's translation in the program.
using TranslateFn = std::function<QString(const QString&)>;

enum class JobType { transfer, deleteFile, deleteDir };

// In the order the core and the saved logs number them.
enum class JobState { none, inProgress, done, error, paused };

struct JobStateDisplay {
  // "Waiting", "Transfer file", "Finished", "Error", translated; empty for a paused job.
  static QString display(JobState state, const TranslateFn& translate);
};

// One row of the job table.
struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  // Set once the core said anything about the job, or the user ended it.
  bool reported = false;
  // Also the action id of the core's job (a 32-bit number there).
  int64_t id = 0;
  // The file the core works on, from 0.
  int64_t fileNum = 0;
  double speed = 0;  // bytes per second
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int64_t fileCount = 0;
  // The job works on the peer's side: a fetch from it, or a delete there.
  bool isRemote = false;
  // The full path of the job's source, the row's title.
  QString jobName;
  // "cancel" when the user cancelled, "skipped" for a skipped transfer, else the core's error.
  QString err;

  // The finished share as a whole percentage and "%"; "0%" without a total.
  QString percentText() const;
  QString display(const TranslateFn& translate) const;
  // Done, count of files and sizes as the job list's second line. A done row takes its total
  // as finished size here.
  QString getStatus(const TranslateFn& translate);

  bool operator==(const JobProgress&) const = default;
};

// The rows of the job list. Rows change in place; `refresh` tells the views, which then read
// one consistent state.
class JobTable {
 public:
  std::vector<JobProgress>& rows() { return rows_; }
  const std::vector<JobProgress>& rows() const { return rows_; }
  void refresh() { revision_.set(revision_.value() + 1); }
  [[nodiscard]] Subscription listen(std::function<void()> changed) {
    return revision_.listen([changed = std::move(changed)](const uint64_t&) { changed(); });
  }

 private:
  std::vector<JobProgress> rows_;
  Observable<uint64_t> revision_{0};
};

// Job ids of one window's engine, from the core's process-wide counter; a local counter when
// the core cannot answer.
class JobID {
 public:
  int64_t next(bridge::Bridge* core);
  static JobID& of(WindowContext& window);

 private:
  int64_t local_ = 0;
};

// The one waiter for the next job result (the delete flow's, with its own time limit). The
// controller completes it with the "job_done" and the "job_error" of delete jobs, and only with
// those of the job it waits for: a late result of an earlier removal is no answer to this one.
class JobResultWaiter {
 public:
  virtual ~JobResultWaiter() = default;
  virtual bool isWaiting() const = 0;
  virtual bool waitsFor(int64_t /*jobId*/) const { return isWaiting(); }
  virtual void complete(const QVariantMap& result) = 0;
};

// What the controller shows through the session's dialog manager.
class JobDialogs {
 public:
  virtual ~JobDialogs() = default;
  virtual void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link) = 0;
};

class JobController {
 public:
  // `sessionId` and `dialogManager` are read at each use; the latter answers null once the
  // session is gone. The window must outlive the controller.
  JobController(WindowContext& window, std::function<QUuid()> sessionId,
                std::function<JobDialogs*()> dialogManager);
  virtual ~JobController() = default;
  JobController(const JobController&) = delete;
  JobController& operator=(const JobController&) = delete;

  JobTable& jobTable() { return jobTable_; }
  QUuid sessionId() const { return sessionId_(); }
  JobDialogs* dialogManager() const { return dialogManager_(); }
  void setResultListener(std::shared_ptr<JobResultWaiter> listener) { resultListener_ = std::move(listener); }
  JobResultWaiter* resultListener() const { return resultListener_.get(); }
  void setTranslate(TranslateFn translate) { translate_ = std::move(translate); }
  const TranslateFn& translate() const { return translate_; }

  // The row's index, or -1.
  int getJob(int64_t id) const;
  // Each appends its row and answers the new id; the caller then starts the core's work.
  int64_t addTransferJob(const QString& path, int64_t size, bool isRemote);
  int64_t addDeleteFileJob(const QString& path, int64_t size, bool isRemote);
  int64_t addDeleteDirJob(const QString& path, int64_t size, bool isRemote, int64_t fileCount);
  // The delete flow's end of a job the user declined or ended: "cancel" and error, or `state`.
  void updateJobStatus(int64_t id, std::optional<int64_t> fileNum = std::nullopt,
                       std::optional<JobState> state = std::nullopt);

  // The core's job events; malformed ones are printed and change nothing more.
  virtual void tryUpdateJobProgress(const QVariantMap& event);
  // True when both panes need a refresh.
  virtual QCoro::Task<bool> jobDone(QVariantMap event);
  void jobError(const QVariantMap& event);
  virtual void updateFolderFiles(const QVariantMap& event);
  // Starts restoring the saved job; `restoreLastJob` is the same, awaitable.
  virtual void loadLastJob(const QVariantMap& event);
  QCoro::Task<> restoreLastJob(QVariantMap event);
  void resumeJob(int64_t id);
  QCoro::Task<> cancelJob(int64_t id);

  // Conflict batches: the jobs one send started together; one overwrite answer can cover them.
  void registerTransferConflictBatch(const std::vector<int64_t>& ids);
  std::optional<int> transferConflictBatchId(int64_t id) const;
  bool hasTransferConflictJob(int64_t id) const { return transferConflictBatchId(id).has_value(); }
  // `overwrite` true: overwrite; none: skip.
  void rememberTransferConflictBatch(int64_t id, std::optional<bool> overwrite);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int> batchId) const;
  std::optional<int> rememberedBatchId() const { return rememberedBatchId_; }
  void unregisterTransferConflictJob(int64_t id);
  // Every unfinished job of the id's batch shows "Cancel" at once; then the core cancels each.
  QCoro::Task<> cancelTransferConflictBatch(int64_t id);

 private:
  int64_t add(JobProgress row);
  void dropIfEnded(const JobProgress& row);
  bridge::Bridge* core() const;

  WindowContext& window_;
  std::function<QUuid()> sessionId_;
  std::function<JobDialogs*()> dialogManager_;
  TranslateFn translate_;
  JobTable jobTable_;
  std::shared_ptr<JobResultWaiter> resultListener_;
  int nextBatchId_ = 1;
  std::vector<std::pair<int64_t, int>> batches_;  // insertion order
  std::optional<int> rememberedBatchId_;
  std::optional<bool> rememberedOverrideConfirm_;
  int64_t lastTipTime_ = 0;
};

// A client's transfer job as the connection manager's log receives it.
struct TransferJobSerdeData {
  int64_t connId = 0;
  int64_t id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;

  // Missing keys read as 0, false or empty; "id" may be a number or a numeric text.
  static TransferJobSerdeData fromJson(const QVariantMap& json);
};

}  // namespace vantor::ui
