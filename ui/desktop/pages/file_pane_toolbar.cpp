#include "ui/desktop/pages/file_pane_toolbar.h"

#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/file_manager_view.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

constexpr int kScrollDelayMs = 200;
constexpr int kScrollDurationMs = 200;

}  // namespace

std::vector<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool isWindows, const QString& thisPc) {
  if (isWindows && path == "/") return {{thisPc, "/"}};
  std::vector<BreadCrumbItem> items;
  const QStringList segments = PathUtil::split(path, isWindows);
  QString joined;
  for (const QString& segment : segments) {
    joined = PathUtil::join(joined, segment, isWindows);
    items.push_back({segment, joined});
  }
  return items;
}

CreateFolderAnswer createFolderAnswer(const QString& directory, const QString& name, bool isWindows,
                                      const QString& invalidText, const QString& noFolderText) {
  CreateFolderAnswer answer;
  if (name.isEmpty()) {
    answer.ignored = true;
  } else if (!PathUtil::validName(name, isWindows)) {
    answer.error = invalidText;
  } else if (directory.isEmpty()) {
    // The pane shows no folder yet: a bare name would land in the core's (or the peer's file
    // service's) working folder.
    answer.error = noFolderText;
  } else {
    answer.path = PathUtil::join(directory, name, isWindows);
  }
  return answer;
}

FilePaneToolbar::FilePaneToolbar(FileManagerView& view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName("file_pane_toolbar");
  FileController& controller = view_.controller();
  const bool local = controller.isLocal();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);

  // The side's platform and name.
  auto* title = new QHBoxLayout;
  platformBox_ = new QWidget(this);
  platformBox_->setObjectName("platform");
  platformBox_->setFixedSize(50, 50);
  auto* platformLayout = new QVBoxLayout(platformBox_);
  platformLayout->setContentsMargins(0, 0, 0, 0);
  title->addWidget(platformBox_);
  auto* name = new QLabel(tr(local ? "Local Computer" : "Remote Computer"), this);
  name->setObjectName("side_name");
  title->addWidget(name);
  title->addStretch();
  column->addLayout(title);

  // Back, Parent, the location area, Search or Clear, Refresh.
  auto* nav = new QHBoxLayout;
  nav->addWidget(iconButton("back", "Back", ":/assets/arrow_back.svg", [this] {
    view_.controller().selectedItems().clear();
    view_.controller().goBack();
  }));
  nav->addWidget(iconButton("parent", "Parent directory", ":/assets/arrow_back.svg", [this] {
    view_.controller().selectedItems().clear();
    view_.controller().goToParentDirectory();
  }));
  button("parent")->setIcon(QIcon(svgPixmap(":/assets/arrow_back.svg", {16, 16}).transformed(QTransform().rotate(90))));
  location_ = new QStackedWidget(this);
  location_->setObjectName("location");
  location_->setFixedHeight(30);
  crumbsPage_ = new QWidget;
  auto* crumbsLine = new QHBoxLayout(crumbsPage_);
  crumbsLine->setContentsMargins(0, 0, 0, 0);
  crumbsArea_ = new QScrollArea;
  crumbsArea_->setObjectName("bread_crumbs");
  crumbsArea_->setFrameShape(QFrame::NoFrame);
  crumbsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbsArea_->setWidgetResizable(true);
  crumbs_ = new QWidget;
  crumbsRow_ = new QHBoxLayout(crumbs_);
  crumbsRow_->setContentsMargins(0, 0, 0, 0);
  crumbsRow_->setSpacing(0);
  crumbsArea_->setWidget(crumbs_);
  crumbsArea_->viewport()->installEventFilter(this);
  crumbs_->installEventFilter(this);
  crumbsLine->addWidget(crumbsArea_, 1);
  auto* dropDown = iconButton("drop_down", "", ":/assets/arrow_drop_down.svg", [this] {
    QCoro::Task<> opening = openDropDown();
  });
  dropDown->setAccessibleName(tr("Directories"));
  crumbsLine->addWidget(dropDown);
  location_->addWidget(crumbsPage_);
  fieldPage_ = new QWidget;
  auto* fieldLine = new QHBoxLayout(fieldPage_);
  fieldLine->setContentsMargins(0, 0, 0, 0);
  fieldIcon_ = new QLabel(fieldPage_);
  fieldLine->addWidget(fieldIcon_);
  field_ = new QLineEdit(fieldPage_);
  field_->setObjectName("location_field");
  field_->setAccessibleName(tr("Location"));
  field_->installEventFilter(this);
  fieldLine->addWidget(field_, 1);
  location_->addWidget(fieldPage_);
  location_->installEventFilter(this);
  nav->addWidget(location_, 1);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (view_.locationStatus().value() == LocationStatus::fileSearchBar) view_.onSearchText(text);
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    // The folder that opens (or the same one again) shows in the field.
    fieldSource_.reset();
    QCoro::Task<bool> opening = view_.controller().openDirectory(field_->text());
  });
  nav->addWidget(iconButton("search", "Search", ":/assets/search.svg", [this] {
    setLocationStatus(static_cast<int>(LocationStatus::fileSearchBar));
    QTimer::singleShot(0, field_, [field = QPointer<QLineEdit>(field_)] {
      if (field) field->setFocus();
    });
  }));
  QToolButton* noAction = iconButton("no_action", "", ":/assets/close.svg", {});
  noAction->setEnabled(false);
  nav->addWidget(noAction);
  nav->addWidget(iconButton("clear", "Clear", ":/assets/close.svg", [this] {
    view_.onSearchText(QString());
    setLocationStatus(static_cast<int>(LocationStatus::bread));
  }));
  nav->addWidget(iconButton("refresh", "Refresh File", ":/assets/refresh.svg", [this] {
    QCoro::Task<bool> refreshing = view_.controller().refresh();
  }));
  column->addLayout(nav);

  // Home, Create Folder, Delete, More and the transfer button at the outer end.
  auto* actions = new QHBoxLayout;
  auto* transfer = new QToolButton(this);
  transfer->setObjectName("transfer");
  transfer->setText(local ? tr("Send") + " \u2192" : "\u2190 " + tr("Receive"));
  transfer->setAccessibleName(tr(local ? "Send" : "Receive"));
  transfer->setFocusPolicy(Qt::StrongFocus);
  connect(transfer, &QToolButton::clicked, this, [this] {
    FileController& files = view_.controller();
    FileController& other = files.isLocal() ? view_.ffiModelFiles().remoteController()
                                            : view_.ffiModelFiles().localController();
    QCoro::Task<> sending = files.sendFiles(files.selectedItems(), other.directoryData());
    files.selectedItems().clear();
  });
  buttons_.push_back(transfer);
  if (!local) {
    actions->addWidget(transfer);
    actions->addStretch();
  }
  actions->addWidget(iconButton("home", "Home", ":/assets/home.svg", [this] { view_.controller().goToHomeDirectory(); }));
  actions->addWidget(iconButton("create_folder", "Create Folder", ":/assets/folder_new.svg",
                                [this] { showCreateFolderDialog(); }));
  actions->addWidget(iconButton("delete", "Delete", ":/assets/trash.svg", [this] {
    const QPointer<FilePaneToolbar> self(this);
    [](QPointer<FilePaneToolbar> self, FileController& files) -> QCoro::Task<> {
      QCoro::Task<> removing = files.removeAction(files.selectedItems());
      co_await removing;
      if (self) files.selectedItems().clear();
    }(self, view_.controller());
  }));
  actions->addWidget(iconButton("more", "More", ":/assets/dots.svg", [this] {
    if (QMenu* menu = moreMenu()) menu->popup(QCursor::pos());
  }));
  if (local) {
    actions->addStretch();
    actions->addWidget(transfer);
  }
  column->addLayout(actions);

  setLocationStatus(static_cast<int>(LocationStatus::bread));
  QCoro::Task<> asking = showPlatform();
}

QCoro::Task<> FilePaneToolbar::showPlatform() {
  const QPointer<FilePaneToolbar> self(this);
  // A busy bar until the core names the side's platform.
  QLayout* box = platformBox_->layout();
  while (QLayoutItem* item = box->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto* busy = new QProgressBar(platformBox_);
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setMaximumHeight(6);
  box->addWidget(busy);
  bridge::Bridge* core = view_.ffi().window().bridge();
  if (!core) co_return;
  QCoro::Task<bridge::BridgeResult<QString>> reading =
      core->sessionGetPlatform(view_.ffi().sessionId(), !view_.controller().isLocal());
  const bridge::BridgeResult<QString> platform = co_await reading;
  if (!self || !platform || platform.value().isEmpty()) co_return;
  while (QLayoutItem* item = box->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* image = getPlatformImage(platform.value(), 50, platformBox_);
  image->setToolTip(plainToolTip(platform.value()));
  box->addWidget(image);
}

QString FilePaneToolbar::tr(const QString& key) const { return translated(view_.ffi().window(), key); }

QToolButton* FilePaneToolbar::iconButton(const QString& name, const QString& tooltipKey, const QString& icon,
                                         std::function<void()> action) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setIcon(QIcon(svgPixmap(icon, {16, 16})));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  const QString tip = tooltipKey.isEmpty() ? QString() : tr(tooltipKey);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  if (action) {
    connect(button, &QToolButton::clicked, this, std::move(action));
  } else {
    button->setEnabled(false);
  }
  buttons_.push_back(button);
  return button;
}

QToolButton* FilePaneToolbar::button(const QString& name) const {
  for (QToolButton* button : buttons_)
    if (button->objectName() == name) return button;
  return nullptr;
}

std::vector<QToolButton*> FilePaneToolbar::crumbButtons() const {
  std::vector<QToolButton*> out;
  for (QToolButton* button : crumbs_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) out.push_back(button);
  return out;
}

void FilePaneToolbar::setLocationStatus(int status) {
  view_.locationStatus().set(static_cast<LocationStatus>(status));
  refresh();
}

void FilePaneToolbar::refresh() {
  FileController& controller = view_.controller();
  const LocationStatus status = view_.locationStatus().value();
  const DirectoryPtr directory = controller.directory().value();
  const QString path = directory ? directory->path : QString();
  location_->setCurrentWidget(status == LocationStatus::bread ? crumbsPage_ : fieldPage_);
  button("search")->setVisible(status == LocationStatus::bread);
  button("no_action")->setVisible(status == LocationStatus::pathLocation);
  button("clear")->setVisible(status == LocationStatus::fileSearchBar);
  if (status != LocationStatus::bread) {
    const bool search = status == LocationStatus::fileSearchBar;
    fieldIcon_->setPixmap(svgPixmap(search ? ":/assets/search.svg" : ":/assets/folder.svg", {16, 16}));
    const QString text = search ? view_.searchText().value() : path;
    // Only a new status, folder or search text replaces the field: a reload of the same folder
    // or a change of the selection leaves what the user is typing.
    const std::pair<int, QString> source{static_cast<int>(status), text};
    if (source != fieldSource_) {
      fieldSource_ = source;
      if (field_->text() != text) {
        field_->setText(text);
        field_->setCursorPosition(static_cast<int>(text.size()));
      }
    }
  } else {
    fieldSource_.reset();
  }
  const bool valid = controller.selectedItems().valid();
  button("delete")->setEnabled(valid);
  QToolButton* transfer = button("transfer");
  transfer->setEnabled(valid);
  if (path != crumbsPath_ || controller.options().isWindows != crumbsWindows_) rebuildCrumbs();
}

void FilePaneToolbar::rebuildCrumbs() {
  FileController& controller = view_.controller();
  const DirectoryPtr directory = controller.directory().value();
  crumbsPath_ = directory ? directory->path : QString();
  crumbsWindows_ = controller.options().isWindows;
  while (QLayoutItem* item = crumbsRow_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const std::vector<BreadCrumbItem> items = getPathBreadCrumbItems(crumbsPath_, crumbsWindows_, tr("This PC"));
  crumbsPage_->setVisible(!items.empty());
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      auto* arrow = new QLabel("\u203a", crumbs_);
      crumbsRow_->addWidget(arrow);
    }
    auto* crumb = new QToolButton(crumbs_);
    crumb->setText(items[i].label);
    crumb->setAutoRaise(true);
    crumb->setFocusPolicy(Qt::TabFocus);
    const QString target = items[i].path;
    connect(crumb, &QToolButton::clicked, this, [this, target] {
      QCoro::Task<bool> opening = view_.controller().openDirectory(target);
    });
    crumbsRow_->addWidget(crumb);
  }
  crumbsRow_->addStretch();
}

void FilePaneToolbar::breadCrumbScrollToEnd() {
  const QPointer<QScrollArea> area(crumbsArea_);
  QTimer::singleShot(kScrollDelayMs, this, [area, this] {
    if (!area || view_.locationStatus().value() != LocationStatus::bread) return;
    QScrollBar* bar = area->horizontalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(kScrollDurationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

QMenu* FilePaneToolbar::moreMenu() {
  FileController& controller = view_.controller();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* hidden = menu->addAction(tr("Show Hidden Files"));
  hidden->setCheckable(true);
  hidden->setChecked(controller.options().showHidden);
  connect(hidden, &QAction::triggered, this, [this] { view_.controller().toggleShowHidden(); });
  connect(menu->addAction(tr("Select All")), &QAction::triggered, this, [this] {
    FileController& files = view_.controller();
    const DirectoryPtr directory = files.directory().value();
    if (directory) files.selectedItems().selectAll(directory->entries);
  });
  connect(menu->addAction(tr("Unselect All")), &QAction::triggered, this,
          [this] { view_.controller().selectedItems().clear(); });
  return menu;
}

QCoro::Task<> FilePaneToolbar::openDropDown() {
  const QPointer<FilePaneToolbar> self(this);
  FileController& controller = view_.controller();
  const bool isWindows = controller.options().isWindows;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto open = [this](const QString& path) {
    return [this, path] { QCoro::Task<bool> opening = view_.controller().openDirectory(path); };
  };
  connect(menu->addAction(isWindows ? tr("This PC") : QString("/")), &QAction::triggered, this, open("/"));
  menu->addSeparator();
  if (isWindows) {
    FileModel& files = view_.ffiModelFiles();
    // The session's own: the other tabs' dismissing leaves its box, and its dismissing theirs.
    const QPointer<OverlayDialogManager> dialogs(&view_.ffi().dialogManager());
    const bool local = controller.isLocal();
    const QString loading = local ? QString() : dialogs->showLoading(tr("Waiting"), false);
    QCoro::Task<bridge::BridgeResult<FileDirectory>> reading =
        files.fileFetcher().fetchDirectory("/", local, controller.options().showHidden);
    const bridge::BridgeResult<FileDirectory> drives = co_await reading;
    if (!self) co_return;
    if (!loading.isEmpty() && dialogs) dialogs->dismissByTag(loading);
    if (!drives) {
      qDebug().noquote() << "buildBread fetchDirectory err=" + drives.error().message;
    } else {
      for (const EntryPtr& drive : drives.value().entries) {
        QAction* entry = menu->addAction(QIcon(QPixmap::fromImage(iconHardDrive())), drive->name);
        connect(entry, &QAction::triggered, this, open(drive->name + "\\"));
      }
      menu->addSeparator();
    }
  }
  menu->setFixedWidth(crumbsArea_->width());
  menu->popup(crumbsArea_->mapToGlobal(QPoint(0, crumbsArea_->height() + 1)));
}

void FilePaneToolbar::showCreateFolderDialog() {
  WindowContext& window = view_.ffi().window();
  const QPointer<FilePaneToolbar> self(this);
  OverlayDialogManager& dialogs = view_.ffi().dialogManager();
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show([self, &window](DialogHandle handle) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* field = new QLineEdit(content);
    field->setObjectName("folder_name");
    field->setPlaceholderText(translated(window, "Please enter the folder name"));
    field->setAccessibleName(translated(window, "Please enter the folder name"));
    column->addWidget(field);
    auto* error = new QLabel(content);
    error->setObjectName("folder_name_error");
    error->setStyleSheet("color: #d32f2f;");
    error->hide();
    column->addWidget(error);
    QObject::connect(field, &QLineEdit::textChanged, error, [error] { error->hide(); });
    const auto submit = [self, field, error, handle] {
      if (!self) return;
      FileController& files = self->view_.controller();
      const DirectoryPtr directory = files.directory().value();
      const CreateFolderAnswer answer =
          createFolderAnswer(directory ? directory->path : QString(), field->text(), files.options().isWindows,
                             self->tr("Invalid folder name"), self->tr("No destination folder"));
      if (answer.ignored) return;
      if (!answer.error.isEmpty()) {
        error->setText(answer.error);
        error->show();
        return;
      }
      QCoro::Task<> creating = files.createDir(answer.path);
      handle.close({});
    };
    QPushButton* cancel = dialogButton(window, "Cancel", [handle] { handle.close({}); }, DialogButtonOptions::outlined());
    QPushButton* ok = dialogButton(window, "Ok", submit);
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    auto* icon = new QLabel(title);
    icon->setPixmap(svgPixmap(":/assets/folder_new.svg", {20, 20}));
    titleRow->addWidget(icon);
    titleRow->addWidget(new QLabel(translated(window, "Create Folder"), title));
    auto* dialog = new CustomAlertDialog({.content = content,
                                          .actions = {cancel, ok},
                                          .onSubmit = submit,
                                          .onCancel = [handle] { handle.close({}); },
                                          .contentBoxWidth = 500,
                                          .titleWidget = title},
                                         handle.parent);
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    return dialog;
  });
}

bool FilePaneToolbar::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == crumbsArea_->viewport() || watched == crumbs_) && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = crumbsArea_->horizontalScrollBar();
    bar->setValue(bar->value() - wheel->angleDelta().y() / 4);
    return true;
  }
  // A click on the location area outside a crumb, the drop-down and the field.
  if ((watched == crumbs_ || watched == crumbsArea_->viewport() || watched == location_) &&
      event->type() == QEvent::MouseButtonPress) {
    const LocationStatus status = view_.locationStatus().value();
    if (status == LocationStatus::bread) {
      setLocationStatus(static_cast<int>(LocationStatus::pathLocation));
      QTimer::singleShot(0, field_, [field = QPointer<QLineEdit>(field_)] {
        if (field) field->setFocus();
      });
    } else {
      setLocationStatus(static_cast<int>(LocationStatus::bread));
    }
    return true;
  }
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    qDebug() << "focus changed on local";
    if (event->type() == QEvent::FocusOut && view_.locationStatus().value() == LocationStatus::pathLocation) {
      QTimer::singleShot(0, this, [self = QPointer<FilePaneToolbar>(this)] {
        if (self) self->setLocationStatus(static_cast<int>(LocationStatus::bread));
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantor::ui
