// The model of one pane of the file transfer window (this machine's or the peer's): the listing
// it shows with its options, the back history, the sort column and the selection; loading
// through the shared fetcher (only the newest load may change the pane), the first directory
// at each connection, the peer's home, and the last directory and hidden-files setting kept per
// peer at close. Its file operations (send, create, rename, delete) ask the core to act; their
// progress comes back as job events. Owned by the session's `FileModel`. GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/file_listing.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;
class FileDialogs;
class FileFetcher;
class FileModel;
class JobController;

class FileController {
 public:
  FileController(FileModel& model, bool isLocal, std::function<DirectoryData()> otherSide);

  bool isLocal() const { return isLocal_; }
  // Changed in place; listeners hear of it with the next change of `directory`.
  DirectoryOptions& options() { return *options_; }
  Observable<DirectoryPtr>& directory() { return directory_; }
  Observable<QStringList>& history() { return history_; }
  Observable<SortBy>& sortBy() { return sortBy_; }
  bool sortAscending() const { return sortAscending_; }
  SelectedItems& selectedItems();
  const QString& homePath() const { return options_->home; }
  void setHomePath(const QString& home) { options_->home = home; }
  int openRequestCounter() const { return openRequestCounter_; }
  bool removeApplyToAll() const { return removeApplyToAll_; }

  QCoro::Task<> onReady();
  // "." refreshes, ".." goes to the parent; with `isBack` neither is special and no history
  // entry is made.
  QCoro::Task<bool> openDirectory(QString path, bool isBack = false);
  QCoro::Task<bool> refresh();
  void goBack();
  void goToParentDirectory();
  void goToHomeDirectory();
  void changeSortStyle(SortBy by, bool ascending);
  void toggleShowHidden();
  DirectoryData directoryData() const { return {options_, directory_.value()}; }
  // A remote "file_dir" event, before the fetcher completes its request.
  void initDirAndHome(const QVariantMap& event);
  QCoro::Task<> close();

  // File operations.
  // The selection is copied when called: the caller may clear it at once.
  QCoro::Task<> sendFiles(const SelectedItems& items, DirectoryData other);
  QCoro::Task<> createDir(QString path);
  QCoro::Task<> createDirWithRemote(QString path, bool isRemote);
  QCoro::Task<> renameAction(EntryPtr entry, bool isLocal);
  QCoro::Task<> removeAction(const SelectedItems& items);
  QCoro::Task<std::optional<bool>> showRemoveDialog(QString title, QString content, bool showCheckbox);
  QCoro::Task<> sendRemoveEmptyDir(QString path, int64_t jobId);

 private:
  QCoro::Task<> sendEntries(bool selectionIsLocal, EntryList entries, DirectoryData other);
  QCoro::Task<> removeEntries(bool selectionIsLocal, EntryList entries);
  QCoro::Task<bool> openDirectoryPath(QString path, bool isBack);
  QCoro::Task<bool> tryOpenReadyDirs(QString lastDir);
  QCoro::Task<> downloadEmptyDirectories(EntryPtr entry, int64_t jobId, DirectoryData other);
  QCoro::Task<> removeEntry(EntryPtr entry, bool isRemote);
  // Removes one file and waits for its result; the empty folders go after the last one.
  QCoro::Task<> removeOne(EntryPtr entry, const Entry& file, int64_t jobId, int fileNum, int count, bool isRemote);
  void pushHistory();
  QString optionPrefix() const { return isLocal_ ? "local_" : "remote_"; }
  QString translate(const QString& text) const;

  FileModel& model_;
  bool isLocal_;
  std::function<DirectoryData()> otherSide_;
  std::shared_ptr<DirectoryOptions> options_ = std::make_shared<DirectoryOptions>();
  Observable<DirectoryPtr> directory_{std::make_shared<FileDirectory>()};
  Observable<QStringList> history_;
  Observable<SortBy> sortBy_{SortBy::name};
  bool sortAscending_ = true;
  int openRequestCounter_ = 0;
  // The user chose to show or hide hidden files in this session: a reconnection keeps that
  // choice (it is saved only at close) instead of the saved one.
  bool showHiddenChosen_ = false;
  std::unique_ptr<SelectedItems> selected_;
  bool removeApplyToAll_ = false;
};

}  // namespace vantor::ui
