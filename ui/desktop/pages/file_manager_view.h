// One file pane of the file transfer window (this machine's or the peer's): the toolbar above
// an entry list of the pane controller's listing. The list shows the controller's entries in
// its order, filtered by the search text, in three columns whose widths follow the window; the
// controller owns the selection, the sort and the listing, and the view's own selection only
// mirrors the controller's. Mouse taps and the key table move the controller's selection, typed
// characters search by name, a right click offers Rename. GUI thread; the controller, the
// session and the shared mouse-focus value must outlive the view.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QTableView>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/desktop/pages/file_list_navigation.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/widgets/list_search_action_listener.h"
#include "ui/models/file_listing.h"
#include "ui/models/native_model/observable.h"

class QMenu;

namespace vantor::ui {

class FFI;
class FileController;
class FileModel;
class FilePaneToolbar;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// The rows of the list: the shown entries, three columns (name, modified, size).
class FileEntryTableModel : public QAbstractTableModel {
 public:
  enum Role { kEntryRole = Qt::UserRole + 1 };
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void setEntries(EntryList entries);
  const EntryList& entries() const { return entries_; }
  void setHeader(const QStringList& labels);
  void setMenuTarget(EntryPtr entry);
  const EntryPtr& menuTarget() const { return menuTarget_; }

 private:
  // The three kinds' icons, drawn once: the view asks for every visible row at each paint.
  const QPixmap& icon(const Entry& entry) const;

  EntryList entries_;
  QStringList header_{"Name", "Modified", "Size"};
  EntryPtr menuTarget_;
  mutable QPixmap folderIcon_, fileIcon_, driveIcon_;
};

// The cell texts of an entry.
QString modifiedText(const Entry& entry);
QString sizeText(const Entry& entry);

class FileManagerView : public QWidget {
 public:
  FileManagerView(FFI& ffi, FileController& controller, Observable<MouseFocusScope>& mouseFocus,
                  QWidget* parent = nullptr);
  ~FileManagerView() override;

  bool isLocal() const;
  FFI& ffi() { return ffi_; }
  // The session's file model, which holds both panes' controllers.
  FileModel& ffiModelFiles();
  FileController& controller() { return controller_; }
  QTableView* list() const { return list_; }
  FileEntryTableModel& model() { return model_; }
  FilePaneToolbar* toolbar() const { return toolbar_; }
  Observable<LocationStatus>& locationStatus() { return locationStatus_; }
  Observable<QString>& searchText() { return searchText_; }
  const FileColumnWidths& columnWidths() const { return widths_; }

  // Sets the filter text and clears the selection.
  void onSearchText(const QString& text);
  // The shown entries: the listing's, in its order, filtered by the search text.
  EntryList filteredEntries() const;

  // What a tap, a right click and a key do; the list's events come here.
  void onTap(const EntryPtr& entry, Qt::KeyboardModifiers modifiers);
  // The Rename menu's entries for `entry`; none when it offers nothing.
  bool offersMenu(const EntryPtr& entry) const;
  // Opens the row menu at `globalPos`; the menu (null when none) for tests.
  QMenu* openRowMenu(const EntryPtr& entry, QPoint globalPos);
  bool handleKey(int key, Qt::KeyboardModifiers modifiers);
  // A divider drag step between columns `left` and `left + 1`.
  void dragDivider(int left, double dx);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void applyColumnWidths();
  void mirrorSelection();
  void moveSelectionByKey(int delta, bool extend);
  int pageDeltaFor(bool down) const;
  void openSelectedDirectory();
  void onTypeAhead(const QString& text, bool next);
  void jumpToEntry(const EntryPtr& entry);
  bool checkDoubleClick(const EntryPtr& entry);
  void onHeaderClicked(int section);
  int windowWidth() const;

  FFI& ffi_;
  FileController& controller_;
  Observable<MouseFocusScope>& mouseFocus_;
  Observable<LocationStatus> locationStatus_{LocationStatus::bread};
  Observable<QString> searchText_;
  FileColumnWidths widths_;
  FileEntryTableModel model_;
  QTableView* list_ = nullptr;
  FilePaneToolbar* toolbar_ = nullptr;
  TimeoutStringBuffer typeAhead_;
  ListSearchActionListener* typeAheadListener_ = nullptr;
  int64_t lastClickTime_ = 0;
  EntryPtr lastClicked_;
  bool applyingWidths_ = false;
  // The folder the list shows: a re-read of it keeps the list where it was, another starts at its top.
  QString shownPath_;
  std::vector<Subscription> workers_;
};

}  // namespace vantor::ui
