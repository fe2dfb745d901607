#include "ui/models/job_controller.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

std::optional<int64_t> integerOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const int64_t parsed = value.toString().trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return parsed;
}

std::optional<double> numberOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double parsed = value.toString().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

QString eventText(const QVariantMap& event) {
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event)).toJson(QJsonDocument::Compact));
}

// Joins two parts with `separator` only when both hold text.
QString joined(const QString& left, const QString& separator, const QString& right) {
  if (left.isEmpty()) return right;
  if (right.isEmpty()) return left;
  return left + separator + right;
}

// A size from a number of bytes; one beyond what a size holds stays at the limit.
int64_t sizeOf(double bytes) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (bytes >= kLimit) return std::numeric_limits<int64_t>::max();
  if (bytes < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(bytes);
}

bool ended(JobState state) { return state == JobState::done || state == JobState::error; }

constexpr char kOneWayTip[] = "one-way-file-transfer-tip";
constexpr int64_t kTipQuietMs = 3000;

}  // namespace

QString JobStateDisplay::display(JobState state, const TranslateFn& translate) {
  switch (state) {
    case JobState::none:
      return translate("Waiting");
    case JobState::inProgress:
      return translate("Transfer file");
    case JobState::done:
      return translate("Finished");
    case JobState::error:
      return translate("Error");
    case JobState::paused:
      return {};
  }
  return {};
}

QString JobProgress::percentText() const {
  if (totalSize < 1) return "0%";
  return QString::number(std::llround(static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100.0)) +
         "%";
}

QString JobProgress::display(const TranslateFn& translate) const {
  if (type == JobType::transfer && state == JobState::done) {
    if (err == "cancel") return translate("Cancel");
    if (err == "skipped") return translate("Skipped");
  }
  if (type == JobType::deleteFile && err == "cancel") return translate("Cancel");
  return JobStateDisplay::display(state, translate);
}

QString JobProgress::getStatus(const TranslateFn& translate) {
  // The file being worked on counts once reported; a number at or past the last file is the count.
  int64_t count = std::min(fileNum, fileCount);
  if (reported && fileNum < fileCount) ++count;
  if (state == JobState::done) {
    count = fileCount;
    finishedSize = totalSize;
  }
  const QString countText = QString::number(count) + "/" + QString::number(fileCount) + " files";
  const QString totalText = totalSize >= 1 ? readableFileSize(static_cast<double>(totalSize)) : QString();
  const QString progressText =
      finishedSize >= 1 && totalSize >= 1
          ? readableFileSize(static_cast<double>(finishedSize)) + " / " + readableFileSize(static_cast<double>(totalSize))
          : QString();
  switch (type) {
    case JobType::deleteFile:
      return display(translate);
    case JobType::deleteDir: {
      QString text = ended(state) ? display(translate) : QString();
      text = joined(text, " ", countText);
      return joined(text, ", ", totalText);
    }
    case JobType::transfer: {
      const bool running = state == JobState::inProgress;
      QString text = running || state == JobState::none ? QString() : display(translate);
      text = joined(text, ", ", countText);
      if (!running) text = joined(text, ", ", totalText);
      if (running) text = joined(text, ", ", progressText);
      return text;
    }
  }
  return {};
}

int64_t JobID::next(bridge::Bridge* core) {
  QString failure = "no core";
  if (core) {
    const bridge::BridgeResult<QString> answer = core->mainGetCommonSync("transfer-job-id");
    if (answer) {
      bool ok = false;
      const int64_t id = answer.value().trimmed().toLongLong(&ok);
      if (ok) return id;
      failure = "not a number: " + answer.value();
    } else {
      failure = answer.error().message;
    }
  }
  qDebug().noquote() << "Failed to get transfer job id: " + failure;
  return ++local_;
}

JobID& JobID::of(WindowContext& window) {
  return *window.registry().findOrPut<JobID>([] { return std::make_shared<JobID>(); });
}

JobController::JobController(WindowContext& window, std::function<QUuid()> sessionId,
                             std::function<JobDialogs*()> dialogManager)
    : window_(window),
      sessionId_(std::move(sessionId)),
      dialogManager_(std::move(dialogManager)),
      translate_([&window](const QString& key) { return translated(window, key); }),
      lastTipTime_(window.clock().unixMillis()) {}

bridge::Bridge* JobController::core() const { return window_.bridge(); }

int JobController::getJob(int64_t id) const {
  const std::vector<JobProgress>& rows = jobTable_.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

int64_t JobController::add(JobProgress row) {
  row.id = JobID::of(window_).next(core());
  jobTable_.rows().push_back(row);
  jobTable_.refresh();
  return row.id;
}

int64_t JobController::addTransferJob(const QString& path, int64_t size, bool isRemote) {
  return add({.type = JobType::transfer, .state = JobState::inProgress, .totalSize = size, .isRemote = isRemote,
              .jobName = path});
}

int64_t JobController::addDeleteFileJob(const QString& path, int64_t size, bool isRemote) {
  return add({.type = JobType::deleteFile, .totalSize = size, .isRemote = isRemote, .jobName = path});
}

int64_t JobController::addDeleteDirJob(const QString& path, int64_t size, bool isRemote, int64_t fileCount) {
  return add({.type = JobType::deleteDir,
              .totalSize = size,
              .fileCount = fileCount,
              .isRemote = isRemote,
              .jobName = path});
}

void JobController::updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state) {
  const int index = getJob(id);
  if (index < 0) return;
  JobProgress& row = jobTable_.rows()[index];
  row.reported = true;
  if (fileNum) row.fileNum = *fileNum;
  row.err = "cancel";
  row.state = state.value_or(JobState::error);
  jobTable_.refresh();
}

void JobController::tryUpdateJobProgress(const QVariantMap& event) {
  const std::optional<int64_t> id = integerOf(event.value("id"));
  const int index = id ? getJob(*id) : -1;
  if (!id) {
    qDebug().noquote() << "Failed to tryUpdateJobProgress, evt: " + eventText(event);
    return;
  }
  if (index < 0) return;
  JobProgress& row = jobTable_.rows()[index];
  // Fields already read stay set when a later one is malformed.
  bool failed = false;
  if (const std::optional<int64_t> fileNum = integerOf(event.value("file_num"))) {
    row.fileNum = *fileNum;
  } else {
    failed = true;
  }
  if (const std::optional<double> speed = failed ? std::nullopt : numberOf(event.value("speed"))) {
    row.speed = *speed;
  } else {
    failed = true;
  }
  if (const std::optional<int64_t> finished = failed ? std::nullopt : integerOf(event.value("finished_size"))) {
    row.finishedSize = *finished;
  } else {
    failed = true;
  }
  if (failed) {
    qDebug().noquote() << "Failed to tryUpdateJobProgress, evt: " + eventText(event);
    jobTable_.refresh();
    return;
  }
  row.reported = true;
  jobTable_.refresh();
}

void JobController::dropIfEnded(const JobProgress& row) {
  if (ended(row.state)) unregisterTransferConflictJob(row.id);
}

QCoro::Task<bool> JobController::jobDone(QVariantMap event) {
  const int64_t id = integerOf(event.value("id")).value_or(-1);
  const int index = getJob(id);
  // Only a delete's own result answers the delete flow's wait: a transfer, a new folder or a
  // rename that ends meanwhile is no result of the removal it waits for.
  bool someoneWaited = false;
  if (index >= 0 && jobTable_.rows()[index].type != JobType::transfer && resultListener_ &&
      resultListener_->waitsFor(id)) {
    someoneWaited = true;
    resultListener_->complete(event);
  }
  if (index < 0) {
    unregisterTransferConflictJob(id);
    co_return true;
  }
  JobProgress& row = jobTable_.rows()[index];
  if (row.type == JobType::transfer && row.isRemote && row.state == JobState::error) co_return true;
  row.reported = true;
  switch (row.type) {
    case JobType::deleteFile:
      row.state = JobState::done;
      break;
    case JobType::deleteDir: {
      const QVariant field = event.value("file_num");
      const std::optional<int64_t> n = field.isValid() ? integerOf(field) : std::optional<int64_t>(0);
      if (n) {
        if (*n < row.fileNum) co_return true;  // a stale report
        row.fileNum = *n;
        if (*n >= row.fileCount - 1) row.state = JobState::done;
      }
      break;
    }
    case JobType::transfer: {
      const QVariant field = event.value("file_num");
      if (!field.isValid()) {
        row.fileNum = 0;
        row.speed = 0;
      } else {
        if (const std::optional<int64_t> n = integerOf(field)) row.fileNum = *n;
        row.speed = numberOf(event.value("speed")).value_or(0);
      }
      row.state = JobState::done;
      break;
    }
  }
  const JobType type = row.type;
  const bool done = row.state == JobState::done;
  jobTable_.refresh();
  dropIfEnded(jobTable_.rows()[getJob(id)]);
  if (type == JobType::deleteDir) co_return done;
  if (type == JobType::deleteFile) co_return !someoneWaited;
  co_return true;
}

void JobController::jobError(const QVariantMap& event) {
  const QString err = event.value("err").toString();
  const std::optional<int64_t> id = integerOf(event.value("id"));
  if (!id) {
    qDebug().noquote() << "Ignore job error with invalid id: " + eventText(event);
    return;
  }
  const int index = getJob(*id);
  if (index < 0) {
    unregisterTransferConflictJob(*id);
  } else {
    JobProgress& row = jobTable_.rows()[index];
    // The user cancelled it: the core's late error changes nothing.
    if (row.state == JobState::done && row.err == "cancel") return;
    row.state = JobState::error;
    row.err = err;
    row.reported = true;
    const std::optional<int64_t> fileNum = integerOf(event.value("file_num"));
    switch (row.type) {
      case JobType::transfer:
        if (fileNum) row.fileNum = *fileNum;
        if (err == "skipped") {
          row.state = JobState::done;
          row.finishedSize = row.totalSize;
        }
        break;
      case JobType::deleteDir:
        if (resultListener_ && resultListener_->waitsFor(*id)) resultListener_->complete(event);
        if (fileNum) row.fileNum = *fileNum;
        break;
      case JobType::deleteFile:
        if (resultListener_ && resultListener_->waitsFor(*id)) resultListener_->complete(event);
        break;
    }
    jobTable_.refresh();
    const int now = getJob(*id);
    if (now >= 0) dropIfEnded(jobTable_.rows()[now]);
  }
  if (err == kOneWayTip) {
    const int64_t now = window_.clock().unixMillis();
    JobDialogs* dialogs = dialogManager();
    if (now - lastTipTime_ > kTipQuietMs && dialogs) {
      lastTipTime_ = now;
      dialogs->showMsgBox("custom-nocancel", "Error", kOneWayTip, QString());
    }
  }
  qDebug().noquote() << "jobError " + eventText(event);
}

void JobController::updateFolderFiles(const QVariantMap& event) {
  const QJsonObject info = QJsonDocument::fromJson(event.value("info").toString().toUtf8()).object();
  const int64_t id = info.value("id").toInteger();
  const int index = getJob(id);
  if (index >= 0) {
    JobProgress& row = jobTable_.rows()[index];
    row.fileCount = info.value("num_entries").toInteger();
    row.totalSize = sizeOf(info.value("total_size").toDouble());
    jobTable_.refresh();
  }
  qDebug().noquote() << "update folder files: " + QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

void JobController::loadLastJob(const QVariantMap& event) {
  QCoro::Task<> restoring = restoreLastJob(event);
}

QCoro::Task<> JobController::restoreLastJob(QVariantMap event) {
  qDebug().noquote() << "load last job: " + eventText(event);
  const QJsonObject job = QJsonDocument::fromJson(event.value("value").toString().toUtf8()).object();
  // The core keeps a job in its own transfer-job form ("dataSource" is the path on this machine,
  // "showHidden", "fileNum", "isRemote"); the event's documented names take precedence.
  const auto member = [&job](const char* name, const char* coreName) {
    return job.contains(name) ? job.value(name) : job.value(coreName);
  };
  const QString remote = job.value("remote").toString();
  const QString to = member("to", "dataSource").toString();
  const bool showHidden = member("show_hidden", "showHidden").toBool();
  const int64_t fileNum = member("file_num", "fileNum").toInteger();
  const bool isRemote = member("is_remote", "isRemote").toBool();
  bool autoStart = job.value("auto_start").toBool();
  int64_t id = 0;
  const QJsonValue savedId = job.value("id");
  if (autoStart && savedId.isDouble() && savedId.toDouble() == std::floor(savedId.toDouble())) {
    id = savedId.toInteger();
  } else {
    autoStart = false;
    id = JobID::of(window_).next(core());
  }
  if (!autoStart) {
    jobTable_.rows().push_back({.type = JobType::transfer,
                                .state = JobState::paused,
                                .id = id,
                                .fileNum = fileNum,
                                .isRemote = isRemote,
                                .jobName = isRemote ? remote : to});
    jobTable_.refresh();
  }
  registerTransferConflictBatch({id});
  bridge::Bridge* bridge = core();
  if (!bridge) co_return;
  const QUuid session = sessionId();
  const auto actId = static_cast<int32_t>(id);
  co_await bridge->sessionAddJob(session, actId, isRemote ? remote : to, isRemote ? to : remote,
                                 static_cast<int32_t>(fileNum), showHidden, isRemote);
  if (autoStart) co_await bridge->sessionResumeJob(session, actId, isRemote);
}

void JobController::resumeJob(int64_t id) {
  const int index = getJob(id);
  if (index < 0) {
    qDebug().noquote() << "jobId " + QString::number(id) + " is not exists";
    return;
  }
  JobProgress& row = jobTable_.rows()[index];
  if (bridge::Bridge* bridge = core()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> resuming =
        bridge->sessionResumeJob(sessionId(), static_cast<int32_t>(row.id), row.isRemote);
  }
  row.state = JobState::inProgress;
  jobTable_.refresh();
}

QCoro::Task<> JobController::cancelJob(int64_t id) {
  unregisterTransferConflictJob(id);
  bridge::Bridge* bridge = core();
  if (!bridge) co_return;
  co_await bridge->sessionCancelJob(sessionId(), static_cast<int32_t>(id));
}

void JobController::registerTransferConflictBatch(const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  const int batch = nextBatchId_++;
  for (int64_t id : ids) {
    auto it = std::find_if(batches_.begin(), batches_.end(), [id](const auto& entry) { return entry.first == id; });
    if (it != batches_.end()) {
      it->second = batch;
    } else {
      batches_.emplace_back(id, batch);
    }
  }
}

std::optional<int> JobController::transferConflictBatchId(int64_t id) const {
  for (const auto& [job, batch] : batches_) {
    if (job == id) return batch;
  }
  return std::nullopt;
}

void JobController::rememberTransferConflictBatch(int64_t id, std::optional<bool> overwrite) {
  rememberedBatchId_ = transferConflictBatchId(id);
  rememberedOverrideConfirm_ = overwrite;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int> batchId) const {
  if (batchId && batchId == rememberedBatchId_) return rememberedOverrideConfirm_;
  return std::nullopt;
}

void JobController::unregisterTransferConflictJob(int64_t id) {
  auto it = std::find_if(batches_.begin(), batches_.end(), [id](const auto& entry) { return entry.first == id; });
  if (it == batches_.end()) return;
  const int batch = it->second;
  batches_.erase(it);
  const bool others =
      std::any_of(batches_.begin(), batches_.end(), [batch](const auto& entry) { return entry.second == batch; });
  if (!others && rememberedBatchId_ == batch) {
    rememberedBatchId_.reset();
    rememberedOverrideConfirm_.reset();
  }
}

QCoro::Task<> JobController::cancelTransferConflictBatch(int64_t id) {
  std::vector<int64_t> ids;
  const std::optional<int> batch = transferConflictBatchId(id);
  if (!batch) {
    ids.push_back(id);
  } else {
    for (const auto& [job, of] : batches_) {
      if (of == *batch) ids.push_back(job);
    }
    for (int64_t job : ids) unregisterTransferConflictJob(job);
  }
  for (int64_t job : ids) {
    const int index = getJob(job);
    if (index < 0) continue;
    JobProgress& row = jobTable_.rows()[index];
    if (row.state == JobState::done) continue;
    row.state = JobState::done;
    row.err = "cancel";
    row.reported = true;
  }
  jobTable_.refresh();
  const QUuid session = sessionId();
  for (int64_t job : ids) {
    bridge::Bridge* bridge = core();
    if (!bridge) {
      qDebug().noquote() << "Failed to cancel transfer job " + QString::number(job) + " in conflict batch: no core";
      continue;
    }
    const bridge::BridgeResult<bridge::Unit> cancelled =
        co_await bridge->sessionCancelJob(session, static_cast<int32_t>(job));
    if (!cancelled) {
      qDebug().noquote() << "Failed to cancel transfer job " + QString::number(job) +
                                " in conflict batch: " + cancelled.error().message;
    }
  }
}

TransferJobSerdeData TransferJobSerdeData::fromJson(const QVariantMap& json) {
  TransferJobSerdeData data;
  data.connId = json.value("connId").toLongLong();
  bool ok = false;
  const int64_t id = json.value("id").toString().toLongLong(&ok);
  data.id = ok ? id : 0;
  data.dataSource = json.value("dataSource").toString();
  data.isRemote = json.value("isRemote").toBool();
  data.totalSize = json.value("totalSize").toLongLong();
  data.finishedSize = json.value("finishedSize").toLongLong();
  data.transferred = json.value("transferred").toLongLong();
  data.done = json.value("done").toBool();
  data.cancel = json.value("cancel").toBool();
  data.error = json.value("error").toString();
  return data;
}

}  // namespace vantor::ui
