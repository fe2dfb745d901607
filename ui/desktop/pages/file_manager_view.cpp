#include "ui/desktop/pages/file_manager_view.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <utility>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/widgets/images.h"
#include "ui/desktop/pages/file_pane_toolbar.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

int doubleClickTime(WindowContext& window) {
  if (bridge::Bridge* core = window.bridge()) {
    const bridge::BridgeResult<int32_t> time = core->getDoubleClickTime();
    if (time) return time.value();
  }
  return 500;
}

}  // namespace

QString modifiedText(const Entry& entry) {
  if (entry.isDrive()) return " ";
  return entry.lastModified().toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "   ";
}

QString sizeText(const Entry& entry) { return entry.entryType < 4 ? QString() : readableFileSize(entry.size); }

int FileEntryTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int FileEntryTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FileEntryTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= entries_.size()) return {};
  const Entry& entry = *entries_.at(index.row());
  // The delegate asks for many roles per cell; the texts are made only for those that show them.
  const auto text = [&]() -> QString {
    switch (index.column()) {
      case 0: return entry.name;
      case 1: return modifiedText(entry);
      default: return sizeText(entry);
    }
  };
  switch (role) {
    case Qt::DisplayRole: return index.column() == 0 ? nonBreaking(text()) : text();
    case Qt::ToolTipRole: return plainToolTip(text());
    case Qt::AccessibleTextRole: return text();
    case Qt::DecorationRole:
      if (index.column() != 0) return {};
      return icon(entry);
    case kEntryRole: return index.row();
    default: return {};
  }
}

const QPixmap& FileEntryTableModel::icon(const Entry& entry) const {
  if (entry.isDrive()) {
    if (driveIcon_.isNull()) driveIcon_ = QPixmap::fromImage(iconHardDrive()).scaled(16, 16, Qt::KeepAspectRatio);
    return driveIcon_;
  }
  QPixmap& cached = entry.entryType < 4 ? folderIcon_ : fileIcon_;
  // Drawn again for a screen of another pixel ratio.
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  if (cached.isNull() || cached.devicePixelRatio() != ratio) cached = svgPixmap(entry.entryType < 4 ? ":/assets/folder.svg" : ":/assets/file.svg", {16, 16});
  return cached;
}

QVariant FileEntryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= header_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return header_.at(section);
  return {};
}

void FileEntryTableModel::setEntries(EntryList entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

void FileEntryTableModel::setHeader(const QStringList& labels) {
  header_ = labels;
  emit headerDataChanged(Qt::Horizontal, 0, 2);
}

void FileEntryTableModel::setMenuTarget(EntryPtr entry) { menuTarget_ = std::move(entry); }

FileManagerView::FileManagerView(FFI& ffi, FileController& controller, Observable<MouseFocusScope>& mouseFocus,
                                 QWidget* parent)
    : QWidget(parent),
      ffi_(ffi),
      controller_(controller),
      mouseFocus_(mouseFocus),
      typeAhead_(ffi.window().clock()) {
  setObjectName(isLocal() ? "local_pane" : "remote_pane");
  // The first tap can never complete a double click.
  lastClickTime_ = nowMs() - doubleClickTime(ffi_.window()) - 1000;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolbar_ = new FilePaneToolbar(*this, this);
  column->addWidget(toolbar_);

  list_ = new QTableView(this);
  list_->setObjectName(isLocal() ? "local_entries" : "remote_entries");
  list_->setAccessibleName(translated(ffi_.window(), isLocal() ? "Local Computer" : "Remote Computer"));
  list_->setModel(&model_);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Only the controller's selection is shown; the view takes no selection input of its own.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setTextElideMode(Qt::ElideRight);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list_->verticalHeader()->setDefaultSectionSize(kFileRowHeight);
  list_->verticalHeader()->setMinimumSectionSize(kFileRowHeight);
  QHeaderView* header = list_->horizontalHeader();
  header->setFixedHeight(kFileHeaderHeight);
  header->setAccessibleName(translated(ffi_.window(), "Sort by"));
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setMinimumSectionSize(1);
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) { onHeaderClicked(section); });
  connect(header, &QHeaderView::sectionResized, this, [this](int section, int oldSize, int newSize) {
    if (applyingWidths_ || section > 1) return;
    dragDivider(section, newSize - oldSize);
  });
  list_->viewport()->installEventFilter(this);
  list_->setMouseTracking(true);
  column->addWidget(list_, 1);

  typeAheadListener_ = new ListSearchActionListener(
      list_, typeAhead_, [this](const QString& text) { onTypeAhead(text, true); },
      [this](const QString& text) { onTypeAhead(text, false); });
  // After the type-ahead listener: the key table is tried first.
  list_->installEventFilter(this);

  workers_.push_back(controller_.directory().listen([this](const DirectoryPtr& directory) {
    rebuild();
    const QString path = directory ? directory->path : QString();
    if (path != std::exchange(shownPath_, path)) list_->scrollToTop();
    toolbar_->breadCrumbScrollToEnd();
  }));
  workers_.push_back(controller_.selectedItems().items().listen([this](const EntryList&) { mirrorSelection(); }));
  workers_.push_back(controller_.sortBy().listen([this](const SortBy&) { rebuild(); }));
  workers_.push_back(searchText_.listen([this](const QString&) { rebuild(); }));
  if (const DirectoryPtr directory = controller_.directory().value()) shownPath_ = directory->path;
  rebuild();
}

FileManagerView::~FileManagerView() {
  workers_.clear();
  if (mouseFocus_.value() == (isLocal() ? MouseFocusScope::kLocal : MouseFocusScope::kRemote)) {
    mouseFocus_.set(MouseFocusScope::kNone);
  }
}

bool FileManagerView::isLocal() const { return controller_.isLocal(); }

FileModel& FileManagerView::ffiModelFiles() { return ffi_.fileModel(); }

EntryList FileManagerView::filteredEntries() const {
  const DirectoryPtr directory = controller_.directory().value();
  if (!directory) return {};
  const QString& search = searchText_.value();
  if (search.isEmpty()) return directory->entries;
  EntryList shown;
  for (const EntryPtr& entry : directory->entries)
    if (entry->name.contains(search, Qt::CaseSensitive)) shown.push_back(entry);
  return shown;
}

void FileManagerView::onSearchText(const QString& text) {
  searchText_.set(text);
  controller_.selectedItems().clear();
}

void FileManagerView::rebuild() {
  WindowContext& window = ffi_.window();
  QStringList labels{translated(window, "Name"), translated(window, "Modified"), translated(window, "Size")};
  const int sorted = controller_.sortBy().value() == SortBy::name       ? 0
                     : controller_.sortBy().value() == SortBy::modified ? 1
                     : controller_.sortBy().value() == SortBy::size     ? 2
                                                                        : -1;
  if (sorted >= 0) labels[sorted] += controller_.sortAscending() ? QString(" \u2191") : QString(" \u2193");
  model_.setHeader(labels);
  model_.setEntries(filteredEntries());
  mirrorSelection();
  toolbar_->refresh();
}

void FileManagerView::mirrorSelection() {
  QItemSelectionModel* selection = list_->selectionModel();
  if (!selection) return;
  QItemSelection rows;
  // By identity, so that selecting all of a large folder stays linear.
  QSet<const Entry*> selected;
  for (const EntryPtr& entry : controller_.selectedItems().list()) selected.insert(entry.get());
  const EntryList& shown = model_.entries();
  for (int row = 0; row < shown.size(); ++row) {
    if (selected.contains(shown.at(row).get())) rows.select(model_.index(row, 0), model_.index(row, 2));
  }
  selection->select(rows, QItemSelectionModel::ClearAndSelect);
  toolbar_->refresh();
}

int FileManagerView::windowWidth() const {
  const QWidget* top = window();
  return top ? top->width() : width();
}

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  widths_.onWindowWidth(windowWidth());
  applyColumnWidths();
}

void FileManagerView::applyColumnWidths() {
  applyingWidths_ = true;
  list_->horizontalHeader()->resizeSection(0, static_cast<int>(widths_.name));
  list_->horizontalHeader()->resizeSection(1, static_cast<int>(widths_.modified));
  applyingWidths_ = false;
}

void FileManagerView::dragDivider(int left, double dx) {
  if (left == 0) {
    widths_.drag(widths_.name, widths_.modified, dx);
  } else {
    widths_.drag(widths_.modified, widths_.size, dx);
  }
  applyColumnWidths();
}

void FileManagerView::onHeaderClicked(int section) {
  const SortBy by = section == 0 ? SortBy::name : section == 1 ? SortBy::modified : SortBy::size;
  const bool ascending = controller_.sortBy().value() != by ? true : !controller_.sortAscending();
  controller_.changeSortStyle(by, ascending);
  rebuild();
}

bool FileManagerView::checkDoubleClick(const EntryPtr& entry) {
  const int64_t now = nowMs();
  const int64_t elapsed = now - lastClickTime_;
  lastClickTime_ = now;
  if (entry == lastClicked_) return elapsed < doubleClickTime(ffi_.window());
  lastClicked_ = entry;
  return false;
}

void FileManagerView::onTap(const EntryPtr& entry, Qt::KeyboardModifiers modifiers) {
  list_->setFocus();
  SelectedItems& selected = controller_.selectedItems();
  if (checkDoubleClick(entry)) {
    QCoro::Task<bool> opening = controller_.openDirectory(entry->path);
    selected.clear();
    return;
  }
  if (modifiers & Qt::ControlModifier) {
    if (selected.list().contains(entry)) {
      selected.remove(entry);
    } else {
      selected.add(entry);
    }
    return;
  }
  const EntryList shown = filteredEntries();
  if (modifiers & Qt::ShiftModifier) {
    QList<int> indexes;
    for (const EntryPtr& item : selected.list()) {
      const int at = indexIn(shown, item);
      if (at >= 0) indexes.push_back(at);
    }
    const int tapped = indexIn(shown, entry);
    if (tapped >= 0) indexes.push_back(tapped);
    selected.clear();
    if (indexes.isEmpty()) return;
    const auto [low, high] = std::minmax_element(indexes.begin(), indexes.end());
    for (int i = *low; i <= *high; ++i) selected.add(shown.at(i));
    return;
  }
  selected.clear();
  selected.add(entry);
}

bool FileManagerView::offersMenu(const EntryPtr& entry) const {
  if (!entry || entry->isDrive()) return false;
  const QString version = ffi_.ffiModel().pi().version;
  const BridgeResult<int64_t> cmp = versionCmp(ffi_.window(), version, "1.3.0");
  return cmp && cmp.value() >= 0;
}

QMenu* FileManagerView::openRowMenu(const EntryPtr& entry, QPoint globalPos) {
  if (!offersMenu(entry)) return nullptr;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* rename = menu->addAction(translated(ffi_.window(), "Rename"));
  const QPointer<FileManagerView> self(this);
  connect(rename, &QAction::triggered, this, [self, entry] {
    if (self) QCoro::Task<> renaming = self->controller_.renameAction(entry, self->isLocal());
  });
  connect(menu, &QMenu::aboutToHide, this, [self] {
    if (!self) return;
    self->model_.setMenuTarget(nullptr);
    self->list_->viewport()->update();
  });
  model_.setMenuTarget(entry);
  list_->viewport()->update();
  menu->popup(globalPos);
  return menu;
}

bool FileManagerView::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  const FileListKeyAction action = fileListKeyAction(key, modifiers & ~Qt::KeypadModifier);
  switch (action.kind) {
    case FileListKeyAction::kPass: return false;
    case FileListKeyAction::kConsume: return true;
    case FileListKeyAction::kOpen: openSelectedDirectory(); return true;
    case FileListKeyAction::kMove: break;
  }
  const DirectoryPtr directory = controller_.directory().value();
  const int all = directory ? static_cast<int>(directory->entries.size()) : 0;
  int delta = action.direction;
  if (action.step == FileListKeyAction::kPage) delta = pageDeltaFor(action.direction > 0);
  if (action.step == FileListKeyAction::kAll) delta = action.direction * all;
  moveSelectionByKey(delta, action.extend);
  return true;
}

int FileManagerView::pageDeltaFor(bool down) const {
  const EntryList shown = filteredEntries();
  const EntryList& selected = controller_.selectedItems().list();
  const int current = selected.isEmpty() ? -1 : indexIn(shown, selected.last());
  return pageDelta(list_->verticalScrollBar()->value(), list_->viewport()->height(), static_cast<int>(shown.size()),
                   current, down);
}

void FileManagerView::moveSelectionByKey(int delta, bool extend) {
  const EntryList shown = filteredEntries();
  SelectedItems& selected = controller_.selectedItems();
  const EntryList moved = navigateSelection(shown, selected.list(), delta, extend);
  if (moved.isEmpty()) return;
  selected.clear();
  for (const EntryPtr& entry : moved) selected.add(entry);
  QScrollBar* bar = list_->verticalScrollBar();
  if (const std::optional<double> to = offsetToShowRow(bar->value(), list_->viewport()->height(),
                                                       indexIn(shown, moved.last()))) {
    bar->setValue(static_cast<int>(*to));
  }
}

void FileManagerView::openSelectedDirectory() {
  SelectedItems& selected = controller_.selectedItems();
  if (selected.list().size() != 1 || selected.list().front()->entryType >= 4) return;
  QCoro::Task<bool> opening = controller_.openDirectory(selected.list().front()->path);
  selected.clear();
}

void FileManagerView::onTypeAhead(const QString& text, bool next) {
  const DirectoryPtr directory = controller_.directory().value();
  if (!directory) return;
  QStringList names;
  for (const EntryPtr& entry : directory->entries) names.push_back(entry->name);
  SelectedItems& selected = controller_.selectedItems();
  int firstSelected = -1;
  if (!selected.list().isEmpty()) {
    firstSelected = indexIn(directory->entries, selected.list().front());
    if (firstSelected < 0) firstSelected = -2;
  }
  qDebug().noquote() << (next ? "searching next for " : "searching for ") + text;
  const TypeAheadResult result = typeAheadSearch(names, text, next, firstSelected);
  if (!result.clear) return;
  if (!result.jumpTo) {
    selected.clear();
    return;
  }
  jumpToEntry(directory->entries.at(*result.jumpTo));
}

void FileManagerView::jumpToEntry(const EntryPtr& entry) {
  SelectedItems& selected = controller_.selectedItems();
  selected.clear();
  const DirectoryPtr directory = controller_.directory().value();
  const int index = directory ? indexIn(directory->entries, entry) : -1;
  if (index < 0) {
    qDebug().noquote() << "entry is not valid: " + entry->path;
    return;
  }
  QScrollBar* bar = list_->verticalScrollBar();
  bar->setValue(std::clamp(index * kFileRowHeight, bar->minimum(), bar->maximum()));
  selected.add(entry);
  qDebug().noquote() << "focused on " + entry->name;
}

bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (handleKey(key->key(), key->modifiers())) return true;
    return false;
  }
  if (watched == list_->viewport()) {
    switch (event->type()) {
      case QEvent::Enter:
        mouseFocus_.set(isLocal() ? MouseFocusScope::kLocal : MouseFocusScope::kRemote);
        list_->setFocus();
        break;
      case QEvent::Leave: mouseFocus_.set(MouseFocusScope::kNone); break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (index.isValid() && index.row() < model_.entries().size()) {
          const EntryPtr entry = model_.entries().at(index.row());
          if (mouse->button() == Qt::LeftButton) onTap(entry, mouse->modifiers());
          if (mouse->button() == Qt::RightButton) openRowMenu(entry, mouse->globalPosition().toPoint());
        }
        // The controller owns the selection: the view's own handling is left out.
        return true;
      }
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove: return static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton ||
                                     event->type() == QEvent::MouseButtonRelease;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantor::ui
