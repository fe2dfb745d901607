// The connection manager's log of what each connected client did with this machine's files:
// transfers both ways, removals, new folders and renames, one log per connection, fed by the
// core's "cm_file_transfer_log" events. The side page shows the selected connection's log
// (`currentLog`); a line for a connection the user is not looking at counts as unread.
// QtCore only; GUI thread.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/job_controller.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

// `remoteToLocal`: the client copies files from this machine; `localToRemote`: to it.
enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };
// "CmFileAction." and the member's name.
QString toString(CmFileAction action);

struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;  // the job within the connection; 0 for a rename
  double speed = 0;  // bytes between the last two speed samples, a second apart
  int64_t finishedSize = 0;  // never above `totalSize`
  int64_t totalSize = 0;  // 0 for what is no transfer
  CmFileAction action = CmFileAction::none;
  // The job's source, the removed or created path, or "old -> new" for a rename.
  QString fileName;
  QString err;  // the error, or "skipped"
  int64_t lastTransferredSize = 0;

  QString display(const TranslateFn& translate) const;
  bool operator==(const CmFileLog&) const = default;
};

// One connection's lines; changed in place, then `refresh` tells the page.
class CmFileLogTable {
 public:
  std::vector<CmFileLog>& rows() { return rows_; }
  const std::vector<CmFileLog>& rows() const { return rows_; }
  void refresh() { revision_.set(revision_.value() + 1); }
  [[nodiscard]] Subscription listen(std::function<void()> changed) {
    return revision_.listen([changed = std::move(changed)](const uint64_t&) { changed(); });
  }

 private:
  std::vector<CmFileLog> rows_;
  Observable<uint64_t> revision_{0};
};

// The connection manager's clients as the log needs them.
struct CmFileClients {
  // The user looks at this connection's side page now (the page is open, its tab selected).
  std::function<bool(int64_t connId)> viewing;
  // The client's unread count; none without such a client.
  std::function<std::optional<int>(int64_t connId)> unreadCount;
  std::function<void(int64_t connId, int count)> setUnreadCount;
};

class CmFileModel {
 public:
  CmFileModel(UiClock& clock, CmFileClients clients = {});
  virtual ~CmFileModel() = default;
  CmFileModel(const CmFileModel&) = delete;
  CmFileModel& operator=(const CmFileModel&) = delete;

  // Handles the first of "transfer", "remove", "create_dir", "rename" the event holds.
  virtual void onFileTransferLog(const QVariantMap& event);
  // Makes the connection's log (empty at first) the current one on the next turn of the clock.
  void updateCurrentClientId(int64_t connId);
  // Gives the connection an empty log when it has none, leaving the current one in view: a
  // connection out of view keeps what its peer does from the start.
  void ensureLog(int64_t connId);
  // Empties the connection's log in place (a page showing it stays on it): another connection
  // now has this ID and must not show what the earlier one's peer did.
  void clearLog(int64_t connId);

  // The log the side page shows; an empty one until a connection was chosen.
  std::shared_ptr<CmFileLogTable> currentLog() const { return currentLog_.value(); }
  // Hears when another connection's log becomes current.
  [[nodiscard]] Subscription listenCurrent(std::function<void()> changed) {
    return currentLog_.listen([changed = std::move(changed)](const std::shared_ptr<CmFileLogTable>&) { changed(); });
  }
  std::shared_ptr<CmFileLogTable> logOf(int64_t connId) const;
  void setClients(CmFileClients clients) { clients_ = std::move(clients); }

 private:
  void onTransfer(const QString& text);
  void onRemove(const QString& text);
  void onCreateDir(const QString& text);
  void onRename(const QString& text);
  void addUnread(int64_t connId, int removed = 0);

  UiClock& clock_;
  CmFileClients clients_;
  Observable<std::shared_ptr<CmFileLogTable>> currentLog_{std::make_shared<CmFileLogTable>()};
  std::map<int64_t, std::shared_ptr<CmFileLogTable>> logsByConnection_;
  std::optional<Millis> speedClockStart_;
  int64_t lastSpeedSampleMs_ = 0;
  UiTimer switching_;
};

}  // namespace vantor::ui
