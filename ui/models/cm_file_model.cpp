#include "ui/models/cm_file_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace vantor::ui {
namespace {

enum class Kind { integer, integerOrText, boolean, text };

// The first key present with a value of the wrong kind, as an error text; empty when all fit.
// Missing keys read as 0, false or empty.
QString wrongKinds(const QJsonObject& object, std::initializer_list<std::pair<const char*, Kind>> keys) {
  for (const auto& [key, kind] : keys) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) continue;
    bool fits = false;
    switch (kind) {
      case Kind::integer:
        fits = value.isDouble();
        break;
      case Kind::integerOrText:
        fits = value.isDouble() || value.isString();
        break;
      case Kind::boolean:
        fits = value.isBool();
        break;
      case Kind::text:
        fits = value.isString();
        break;
    }
    if (!fits) return QString("\"%1\" has the wrong type").arg(key);
  }
  return {};
}

std::optional<QJsonValue> decode(const QString& text, QString& error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    error = parse.errorString();
    return std::nullopt;
  }
  if (document.isArray()) return QJsonValue(document.array());
  return QJsonValue(document.object());
}

std::optional<QJsonObject> decodeObject(const QString& text, QString& error) {
  std::optional<QJsonValue> value = decode(text, error);
  if (!value) return std::nullopt;
  if (!value->isObject()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return value->toObject();
}

// Whether `path` lies inside the folder `folder`: longer, and continuing it with / or \.
bool inside(const QString& path, const QString& folder) {
  if (path.size() <= folder.size() || !path.startsWith(folder)) return false;
  const QChar next = path[folder.size()];
  return next == '/' || next == '\\';
}

constexpr int64_t kSpeedSampleMs = 1000;
constexpr char kNoLog[] = "jobTable should not be null";

// A file action's record with the log of its connection.
struct ActionRecord {
  QJsonObject fields;
  int64_t connId = 0;
  std::shared_ptr<CmFileLogTable> log;
};

// Nothing, the reason written to the debug output, when `text` is not a record whose `keys`
// have their kinds or when its connection keeps no log.
std::optional<ActionRecord> actionRecord(const CmFileModel& model, const QString& text,
                                         std::initializer_list<std::pair<const char*, Kind>> keys) {
  QString error;
  std::optional<QJsonObject> record = decodeObject(text, error);
  if (record) error = wrongKinds(*record, keys);
  if (!record || !error.isEmpty()) {
    qDebug().noquote() << error;
    return std::nullopt;
  }
  const int64_t connId = record->value("connId").toInteger();
  std::shared_ptr<CmFileLogTable> log = model.logOf(connId);
  if (!log) {
    qDebug().noquote() << kNoLog;
    return std::nullopt;
  }
  return ActionRecord{std::move(*record), connId, std::move(log)};
}

}  // namespace

QString toString(CmFileAction action) {
  switch (action) {
    case CmFileAction::none:
      return "CmFileAction.none";
    case CmFileAction::remoteToLocal:
      return "CmFileAction.remoteToLocal";
    case CmFileAction::localToRemote:
      return "CmFileAction.localToRemote";
    case CmFileAction::remove:
      return "CmFileAction.remove";
    case CmFileAction::createDir:
      return "CmFileAction.createDir";
    case CmFileAction::rename:
      return "CmFileAction.rename";
  }
  return {};
}

QString CmFileLog::display(const TranslateFn& translate) const {
  if (state == JobState::done && err == "skipped") return translate("Skipped");
  return JobStateDisplay::display(state, translate);
}

CmFileModel::CmFileModel(UiClock& clock, CmFileClients clients) : clock_(clock), clients_(std::move(clients)) {}

std::shared_ptr<CmFileLogTable> CmFileModel::logOf(int64_t connId) const {
  auto it = logsByConnection_.find(connId);
  return it == logsByConnection_.end() ? nullptr : it->second;
}

void CmFileModel::ensureLog(int64_t connId) {
  std::shared_ptr<CmFileLogTable>& log = logsByConnection_[connId];
  if (!log) log = std::make_shared<CmFileLogTable>();
}

void CmFileModel::clearLog(int64_t connId) {
  std::shared_ptr<CmFileLogTable> log = logOf(connId);
  if (!log || log->rows().empty()) return;
  log->rows().clear();
  log->refresh();
}

void CmFileModel::updateCurrentClientId(int64_t connId) {
  ensureLog(connId);
  std::weak_ptr<CmFileLogTable> chosen = logsByConnection_[connId];
  switching_ = clock_.startTimer(Millis(0), false, [this, chosen] {
    if (std::shared_ptr<CmFileLogTable> table = chosen.lock()) currentLog_.set(table);
  });
}

void CmFileModel::addUnread(int64_t connId, int removed) {
  if (clients_.viewing && clients_.viewing(connId)) return;
  if (!clients_.unreadCount || !clients_.setUnreadCount) return;
  const std::optional<int> count = clients_.unreadCount(connId);
  if (!count) return;
  int next = *count;
  if (removed > 0 && next >= removed) next -= removed;
  clients_.setUnreadCount(connId, next + 1);
}

void CmFileModel::onFileTransferLog(const QVariantMap& event) {
  if (event.contains("transfer")) {
    onTransfer(event.value("transfer").toString());
  } else if (event.contains("remove")) {
    onRemove(event.value("remove").toString());
  } else if (event.contains("create_dir")) {
    onCreateDir(event.value("create_dir").toString());
  } else if (event.contains("rename")) {
    onRename(event.value("rename").toString());
  }
}

void CmFileModel::onTransfer(const QString& text) {
  QString error;
  const std::optional<QJsonValue> decoded = decode(text, error);
  if (!decoded) {
    qDebug().noquote() << "onFileTransferLog: " + error;
    return;
  }
  const Millis now = clock_.now();
  if (!speedClockStart_) speedClockStart_ = now;
  const int64_t elapsed = (now - *speedClockStart_).count();
  const bool sample = elapsed - lastSpeedSampleMs_ >= kSpeedSampleMs;
  if (sample) lastSpeedSampleMs_ = elapsed;

  std::vector<QJsonObject> records;
  if (decoded->isArray()) {
    for (const QJsonValue& item : decoded->toArray()) {
      if (!item.isObject()) {
        qDebug().noquote() << "onFileTransferLog: a transfer record is not a JSON object";
        continue;
      }
      records.push_back(item.toObject());
    }
  } else {
    records.push_back(decoded->toObject());
  }
  for (const QJsonObject& record : records) {
    const QString wrong = wrongKinds(record, {{"connId", Kind::integer},
                                              {"id", Kind::integerOrText},
                                              {"dataSource", Kind::text},
                                              {"isRemote", Kind::boolean},
                                              {"totalSize", Kind::integer},
                                              {"finishedSize", Kind::integer},
                                              {"transferred", Kind::integer},
                                              {"done", Kind::boolean},
                                              {"cancel", Kind::boolean},
                                              {"error", Kind::text}});
    if (!wrong.isEmpty()) {
      qDebug().noquote() << "onFileTransferLog: " + wrong;
      continue;
    }
    const TransferJobSerdeData job = TransferJobSerdeData::fromJson(record.toVariantMap());
    std::shared_ptr<CmFileLogTable> log = logOf(job.connId);
    if (!log) {
      qDebug().noquote() << kNoLog;
      continue;
    }
    std::vector<CmFileLog>& rows = log->rows();
    auto line = std::find_if(rows.begin(), rows.end(), [&job](const CmFileLog& l) { return l.id == job.id; });
    if (line == rows.end()) {
      rows.push_back({});
      line = rows.end() - 1;
      addUnread(job.connId);
    }
    line->id = job.id;
    line->action = job.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    line->fileName = job.dataSource;
    line->totalSize = job.totalSize;
    line->finishedSize = std::min(job.finishedSize, job.totalSize);
    if (line->finishedSize > 0) line->state = line->finishedSize < line->totalSize ? JobState::inProgress : JobState::done;
    if (job.done) {
      line->state = JobState::done;
    } else if (job.cancel || job.error == "skipped") {
      line->state = JobState::done;
      line->err = "skipped";
    } else if (!job.error.isEmpty()) {
      line->state = JobState::error;
      line->err = job.error;
    }
    if (sample) {
      line->speed = static_cast<double>(job.transferred - line->lastTransferredSize);
      line->lastTransferredSize = job.transferred;
    }
    log->refresh();
  }
  currentLog_.value()->refresh();
}

void CmFileModel::onRemove(const QString& text) {
  const std::optional<ActionRecord> record = actionRecord(
      *this, text, {{"id", Kind::integer}, {"connId", Kind::integer}, {"path", Kind::text}, {"dir", Kind::boolean}});
  if (!record) return;
  const QString path = record->fields.value("path").toString();
  int removed = 0;
  if (record->fields.value("dir").toBool()) {
    removed = static_cast<int>(std::erase_if(record->log->rows(), [&path](const CmFileLog& line) {
      return line.action == CmFileAction::remove && inside(line.fileName, path);
    }));
  }
  record->log->rows().push_back({.state = JobState::done,
                                 .id = record->fields.value("id").toInteger(),
                                 .action = CmFileAction::remove,
                                 .fileName = path});
  addUnread(record->connId, removed);
  record->log->refresh();
}

void CmFileModel::onCreateDir(const QString& text) {
  const std::optional<ActionRecord> record = actionRecord(
      *this, text, {{"id", Kind::integer}, {"connId", Kind::integer}, {"path", Kind::text}, {"dir", Kind::boolean}});
  if (!record) return;
  record->log->rows().push_back({.state = JobState::done,
                                 .id = record->fields.value("id").toInteger(),
                                 .action = CmFileAction::createDir,
                                 .fileName = record->fields.value("path").toString()});
  addUnread(record->connId);
  record->log->refresh();
}

void CmFileModel::onRename(const QString& text) {
  const std::optional<ActionRecord> record =
      actionRecord(*this, text, {{"connId", Kind::integer}, {"path", Kind::text}, {"newName", Kind::text}});
  if (!record) return;
  record->log->rows().push_back(
      {.state = JobState::done,
       .action = CmFileAction::rename,
       .fileName = record->fields.value("path").toString() + " -> " + record->fields.value("newName").toString()});
  addUnread(record->connId);
  record->log->refresh();
}

}  // namespace vantor::ui
