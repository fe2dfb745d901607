// One tab of the file transfer window: the local file pane on the left, the peer's in the
// middle and the job list on the right, over one file-transfer session (`FFI`) that the page
// starts when it is made and closes when it goes. The session is registered window-wide under
// "ft_" + the peer id while the page lives. Local files dropped on the peer's pane are handed to
// `onDropToPeer` as paths, in the order of the drop; drops on the local pane are refused.
// GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/native_model/observable.h"

class QMimeData;

namespace vantor::ui {

class DesktopTabController;
class FileTransferJobList;
class FFI;
class PlatformFfi;
class WindowContext;

// Which file pane the pointer is over.
enum class MouseFocusScope { kLocal, kRemote, kNone };

// The local paths of a drop: its `text/uri-list` entries that name local files, in order.
QStringList localPathsOfDrop(const QMimeData& mime);

struct FileManagerPageArgs {
  QString id;
  QString password;
  QString loginMethod;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
  QPointer<DesktopTabController> tabController;
};

// A pane's area: the pane itself, taking local-file drops only when `acceptsDrops`.
class FilePaneDropArea : public QWidget {
 public:
  FilePaneDropArea(bool acceptsDrops, std::function<void(QStringList)> onDrop, QWidget* parent = nullptr);
  void setPane(QWidget* pane);
  QWidget* pane() const { return pane_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool accepts(const QMimeData* mime) const;
  std::function<void(QStringList)> onDrop_;
  QWidget* pane_ = nullptr;
};

class FileManagerPage : public QWidget {
 public:
  FileManagerPage(PlatformFfi& platform, FileManagerPageArgs args, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  // The tab's session, for the tab-close audit dialog.
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  QUuid sessionId() const;
  const QString& peerId() const { return args_.id; }
  // The tag of the page's session in the window's registry.
  static QString registryTag(const QString& peerId) { return "ft_" + peerId; }

  Observable<MouseFocusScope>& mouseFocus() { return mouseFocus_; }
  FilePaneDropArea* localArea() const { return localArea_; }
  FilePaneDropArea* remoteArea() const { return remoteArea_; }
  FileTransferJobList* jobList() const { return jobList_; }

  // Local paths dropped on the peer's pane; by default they are sent into its current folder.
  std::function<void(QStringList paths)> onDropToPeer;
  // Sends local paths into the peer pane's folder, as one selection of the local side.
  void sendDropped(const QStringList& paths);

 private:
  void initState();
  void dispose();
  void showJobs();

  FileManagerPageArgs args_;
  WindowContext& window_;
  std::shared_ptr<FFI> ffi_;
  Observable<MouseFocusScope> mouseFocus_{MouseFocusScope::kNone};
  QString wakelockKey_;
  FilePaneDropArea* localArea_ = nullptr;
  FilePaneDropArea* remoteArea_ = nullptr;
  FileTransferJobList* jobList_ = nullptr;
  Subscription jobsWorker_;
  QMetaObject::Connection lifecycle_;
  bool disposed_ = false;
};

}  // namespace vantor::ui
