// The value types of the file transfer window: a directory listing and its entries as the core
// sends them (JSON), the per-pane options, the sort columns and their rule, path operations for
// POSIX and Windows sides, and a pane's selection. Entries are shared objects: a selection holds
// the very entries of a listing, and two entries are the same only when they are the same object.
// GUI thread.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

// Entry kinds as the peer protocol numbers them.
enum class FileType { Dir = 0, DirLink = 2, DirDrive = 3, File = 4, FileLink = 5 };

struct Entry {
  int entryType = 4;
  int64_t modifiedTime = 0;  // seconds since the Unix epoch
  QString name;              // relative path in a recursive listing
  QString path;              // full path on its side, set by `FileDirectory::format`
  int64_t size = 0;

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  // None (an invalid date) for a time beyond what milliseconds hold.
  QDateTime lastModified() const;

  // Fails when a key is missing or of another type.
  static bridge::BridgeResult<Entry> fromJson(const QJsonObject& json);
};
using EntryPtr = std::shared_ptr<Entry>;
using EntryList = QList<EntryPtr>;

// The entries of one listing as shared objects in one allocation (tens of thousands of small
// ones cost more to make and free than to read); any entry held keeps the block.
EntryList shareEntries(std::vector<Entry> entries);

enum class SortBy { name, type, modified, size };
// "Name", "Type", "Modified", "Size".
QString sortByDisplay(SortBy by);
// "SortBy.name" ...
QString sortByDiagnostic(SortBy by);

// The sort rule: a new list; `name`, `type` and `size` keep folders and drives in front in both
// directions, `modified` does not group.
EntryList sortList(const EntryList& entries, SortBy by, bool ascending);

struct FileDirectory {
  int64_t id = 0;  // a job number for a listing that belongs to a job
  QString path;
  EntryList entries;

  // Fails as a whole when a key is missing or of another type, in the directory or any entry.
  static bridge::BridgeResult<FileDirectory> fromJson(const QJsonObject& json);
  // Parses JSON text holding one directory object.
  static bridge::BridgeResult<FileDirectory> fromJsonText(const QString& text);
  // Gives every entry its full path under the side's rules, then sorts when a column is given.
  void format(bool isWindows, std::optional<SortBy> by = std::nullopt, bool ascending = true);
  void changeSortStyle(SortBy by, bool ascending = true);
  void clear();
};
using DirectoryPtr = std::shared_ptr<FileDirectory>;

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions{}; }
};

// One pane's options and listing at the moment it was taken: the same objects, not copies.
struct DirectoryData {
  std::shared_ptr<DirectoryOptions> options;
  DirectoryPtr directory;
};

// Paths of either side. The Windows rules take "\" (and "/") as separators and drive roots such
// as "C:\"; neither set consults a working directory.
namespace PathUtil {
QString join(const QString& directory, const QString& name, bool isWindows);
QStringList split(const QString& path, bool isWindows);
// The parent; a root is its own parent.
QString dirname(const QString& path, bool isWindows);
bool validName(const QString& name, bool isWindows);
// `sourcePath` relative to `sourceBase`, its parts joined one by one onto `targetBase`.
QString getOtherSidePath(const QString& sourceBase, const QString& sourcePath, bool sourceIsWindows,
                         const QString& targetBase, bool targetIsWindows);
}  // namespace PathUtil

// A pane's selection; `items` tells its listeners of every change.
class SelectedItems {
 public:
  explicit SelectedItems(bool isLocal) : isLocal_(isLocal) {}
  bool isLocal() const { return isLocal_; }
  Observable<EntryList>& items() { return items_; }
  const EntryList& list() const { return items_.value(); }

  // Drives are never added, nor an entry already held.
  void add(const EntryPtr& entry);
  void remove(const EntryPtr& entry);
  void clear();
  // Takes every given entry, drives too.
  void selectAll(const EntryList& entries);
  // Something other than a drive is selected.
  bool valid() const;
  // After a reload: keeps the entries whose path is listed again with the same type, as the new
  // objects; drops the others.
  void reconcile(const EntryList& entries);

 private:
  bool isLocal_;
  Observable<EntryList> items_;
};

}  // namespace vantor::ui
