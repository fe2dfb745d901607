#include "ui/desktop/pages/file_manager_page.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>

#include "ui/common/shell_helpers.h"
#include "ui/common/wakelock.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/file_transfer_job_list.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/pages/file_manager_view.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/job_controller.h"
#include "ui/models/model.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

QCoro::Task<> closeSession(std::shared_ptr<FFI> ffi, QPointer<WindowContext> window, QString peerId,
                           QString wakelockKey) {
  QCoro::Task<> closing = ffi->close(true);
  co_await closing;
  ffi->dialogs().dismissAll();
  if (!window) co_return;
  if (std::shared_ptr<WakelockManager> wakelock = window->registry().find<WakelockManager>()) {
    wakelock->disable(wakelockKey);
  }
  const QString tag = FileManagerPage::registryTag(peerId);
  if (window->registry().find<FFI>(tag) == ffi) window->registry().remove<FFI>(tag);
}

}  // namespace

QStringList localPathsOfDrop(const QMimeData& mime) {
  QStringList paths;
  if (!mime.hasUrls()) return paths;
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile());
  }
  return paths;
}

FilePaneDropArea::FilePaneDropArea(bool acceptsDrops, std::function<void(QStringList)> onDrop, QWidget* parent)
    : QWidget(parent), onDrop_(std::move(onDrop)) {
  setAcceptDrops(acceptsDrops);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void FilePaneDropArea::setPane(QWidget* pane) {
  if (pane_) delete pane_;
  pane_ = pane;
  if (pane_) layout()->addWidget(pane_);
}

bool FilePaneDropArea::accepts(const QMimeData* mime) const {
  return acceptDrops() && mime && !localPathsOfDrop(*mime).isEmpty();
}

void FilePaneDropArea::dragEnterEvent(QDragEnterEvent* event) {
  if (accepts(event->mimeData())) event->acceptProposedAction();
}

void FilePaneDropArea::dragMoveEvent(QDragMoveEvent* event) {
  if (accepts(event->mimeData())) event->acceptProposedAction();
}

void FilePaneDropArea::dropEvent(QDropEvent* event) {
  if (!accepts(event->mimeData())) return;
  event->acceptProposedAction();
  if (onDrop_) onDrop_(localPathsOfDrop(*event->mimeData()));
}

FileManagerPage::FileManagerPage(PlatformFfi& platform, FileManagerPageArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      window_(platform.context()),
      ffi_(FFI::create(platform)),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName("file_manager_page");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  localArea_ = new FilePaneDropArea(false, {}, this);
  localArea_->setObjectName("local_pane_area");
  remoteArea_ = new FilePaneDropArea(true, [this](QStringList paths) {
    if (onDropToPeer) onDropToPeer(std::move(paths));
  }, this);
  remoteArea_->setObjectName("remote_pane_area");
  jobList_ = new FileTransferJobList(window_, this);
  row->addWidget(localArea_, 3);
  row->addWidget(remoteArea_, 3);
  row->addWidget(jobList_, 2);
  setAutoFillBackground(true);
  initState();
}

FileManagerPage::~FileManagerPage() { dispose(); }

QUuid FileManagerPage::sessionId() const { return ffi_->sessionId(); }

void FileManagerPage::initState() {
  const QPointer<FileManagerPage> self(this);
  StartOptions options;
  options.password = args_.password;
  options.isSharedPassword = args_.isSharedPassword;
  options.loginMethod = args_.loginMethod;
  options.forceRelay = args_.forceRelay;
  options.connToken = args_.connToken;
  options.isFileTransfer = true;
  // The page's dialogs show over the page; the box is up before the session can answer.
  OverlayDialogManager& dialogs = ffi_->dialogManager();
  dialogs.setOverlayState(this);
  dialogs.showLoading(translated(window_, "Connecting..."), true, [self] {
    if (self) closeConnection(self->window_);
  });
  ffi_->start(args_.id, options);
  window_.registry().put<FFI>(ffi_, registryTag(args_.id));
  if (std::shared_ptr<WakelockManager> wakelock = window_.registry().find<WakelockManager>()) {
    wakelock->enable(wakelockKey_);
  }
  qDebug().noquote() << "File manager page init success with id " + args_.id;

  FileModel& files = ffi_->fileModel();
  localArea_->setPane(new FileManagerView(*ffi_, files.localController(), mouseFocus_));
  remoteArea_->setPane(new FileManagerView(*ffi_, files.remoteController(), mouseFocus_));
  if (!onDropToPeer) {
    onDropToPeer = [self](QStringList paths) {
      if (self) self->sendDropped(paths);
    };
  }
  JobController& jobs = ffi_->jobController();
  jobsWorker_ = jobs.jobTable().listen([self] {
    if (self) self->showJobs();
  });
  jobList_->onResume = [self](int64_t id) {
    if (self) self->ffi_->jobController().resumeJob(id);
  };
  // The row goes at once; the core then cancels the job.
  jobList_->onDelete = [self](int64_t id) {
    if (!self) return;
    JobController& controller = self->ffi_->jobController();
    std::vector<JobProgress>& rows = controller.jobTable().rows();
    const int index = controller.getJob(id);
    if (index >= 0) rows.erase(rows.begin() + index);
    QCoro::Task<> cancelling = controller.cancelJob(id);
  };
  // Back in the foreground the list is drawn again from the table.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
      if (self && state == Qt::ApplicationActive) self->ffi_->jobController().jobTable().refresh();
    });
  }
  showJobs();
  window_.frames().addPostFrameCallback([self] {
    if (self && self->args_.tabController && self->args_.tabController->onSelected) {
      self->args_.tabController->onSelected(self->args_.id);
    }
  });
}

void FileManagerPage::sendDropped(const QStringList& paths) {
  FileModel& files = ffi_->fileModel();
  SelectedItems items(true);
  for (QString path : paths) {
    // A folder may come as "/home/ann/photos/": its name is still "photos", so that it lands in a
    // folder of that name on the peer rather than spilling its content into the target.
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    // Links are followed for the size; a folder counts 0.
    const QFileInfo info(path);
    auto entry = std::make_shared<Entry>();
    entry->entryType = static_cast<int>(FileType::File);
    entry->path = path;
    entry->name = path.section('/', -1);
    entry->modifiedTime = 0;
    entry->size = info.isDir() ? 0 : info.size();
    items.add(entry);
  }
  if (items.list().isEmpty()) return;
  QCoro::Task<> sending = files.localController().sendFiles(items, files.remoteController().directoryData());
}

void FileManagerPage::showJobs() {
  WindowContext& window = window_;
  jobList_->setRows(jobRowsOf(ffi_->jobController().jobTable(), [&window](const QString& key) {
    return translated(window, key);
  }));
}

void FileManagerPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(lifecycle_);
  jobsWorker_ = {};
  QCoro::Task<> closing = closeSession(ffi_, QPointer<WindowContext>(&window_), args_.id, wakelockKey_);
}

}  // namespace vantor::ui
