#include "ui/desktop/pages/file_manager_tab_page.h"

#include <QDebug>
#include <QJsonDocument>

#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {
namespace {

QString argumentsText(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString();
  const QJsonDocument json = QJsonDocument::fromVariant(value);
  if (!json.isNull()) return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
  return value.toString();
}

}  // namespace

QString fileTransferCallLogLine(const QString& method, const QVariant& arguments, int64_t fromWindow,
                                int64_t toWindow) {
  return "[FileTransfer] call " + method + " with args " + argumentsText(redactSecrets(arguments, "<redacted>")) +
         " from window " + QString::number(fromWindow) + " to " + QString::number(toWindow);
}

FileManagerTabPage::FileManagerTabPage(PlatformFfi& platform, QVariantMap params, QWidget* parent)
    : SessionTabPage(platform, std::move(params), DesktopTabType::kFileTransfer, parent) {
  setObjectName("file_manager_tab_page");
  registerPage(this);
  bringToFront = [this] { toFront(); };
  controller_->onSelected = [this](QString key) { onSelected(key); };
  controller_->onRemoved = [this](int, QString) {
    if (controller_->length() == 0 && closeWindow) closeWindow();
  };
  if (!rebuilt()) addTab(params_);

  DesktopTabOptions options;
  options.labelGetter = [this](const QString& label) {
    bridge::Bridge* core = window_.bridge();
    return core ? DesktopTab::tablabelGetter(*core, label) : label;
  };
  addTabBar(std::move(options));
}

FileManagerTabPage::~FileManagerTabPage() {
  *alive_ = false;
  unregisterPage(this);
  controller_->releasePages();
}

FileManagerTabPage* FileManagerTabPage::of(WindowContext& window) { return find<FileManagerTabPage>(window); }

FileManagerPage* FileManagerTabPage::page(const QString& peerId) const {
  return dynamic_cast<FileManagerPage*>(controller_->pageByKey(peerId));
}

void FileManagerTabPage::addTab(const QVariantMap& params) {
  const QString peerId = params.value("id").toString();
  if (peerId.isEmpty()) return;
  // A peer already shown: its tab is selected, no second session.
  if (controller_->jumpToByKey(peerId)) return;
  FileManagerPageArgs args;
  args.id = peerId;
  args.password = params.value("password").toString();
  args.loginMethod = params.value("loginMethod").toString();
  args.isSharedPassword = params.value("isSharedPassword").toBool();
  args.forceRelay = params.value("forceRelay").toBool();
  if (params.contains("connToken") && !params.value("connToken").isNull()) {
    args.connToken = params.value("connToken").toString();
  }
  args.tabController = controller_.get();
  auto* page = new FileManagerPage(platform_, std::move(args));
  const QIcon icon = QIcon::fromTheme("edit-copy");
  controller_->add({.key = peerId,
                    .label = peerId,
                    .selectedIcon = icon,
                    .unselectedIcon = icon,
                    .closable = true,
                    // Through the window: the page that runs it may be a rebuilt one.
                    .onClose = [window = &window_, peerId] {
                      if (FileManagerTabPage* tabs = FileManagerTabPage::of(*window)) {
                        QCoro::Task<> closing = tabs->closeTab(peerId);
                      }
                    },
                    .page = page});
}

QCoro::Task<> FileManagerTabPage::closeTab(QString peerId) {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<bool> asking = desktopTryShowTabAuditDialogCloseCancelled(peerId, *controller_);
  const bool cancelled = co_await asking;
  if (cancelled || alive.expired()) co_return;
  controller_->closeBy(peerId);
}

void FileManagerTabPage::onSelected(const QString& key) {
  if (FileManagerPage* shown = page(key)) OverlayDialogManager::of(window_).setOverlayState(shown);
  showPeerInTitle(key, WindowType::kFileTransfer);
}

QCoro::Task<QVariant> FileManagerTabPage::handleCall(MethodCall call) {
  qDebug().noquote() << fileTransferCallLogLine(call.method, call.arguments, call.fromWindowId, windowId());
  if (call.method == "new_file_transfer") {
    if (bringToFront) bringToFront();
    addTab(callArgumentObject(call.arguments));
  } else if (call.method == "onDestroy") {
    controller_->clear();
  }
  // "rebuild" is the shell's: it builds the window's page anew, which takes over these tabs.
  co_return QVariant();
}

QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton() {
  std::weak_ptr<bool> alive = alive_;
  if (controller_->length() == 1) {
    QCoro::Task<bool> asking = desktopTryShowTabAuditDialogCloseCancelled(controller_->tabs().front().key, *controller_);
    const bool cancelled = co_await asking;
    if (alive.expired()) co_return !cancelled;
    if (cancelled) co_return false;
  }
  if (controller_->length() <= 1) {
    controller_->clear();
    co_return true;
  }
  QCoro::Task<bool> asking = confirmClosingTabs(UnreadableOption::kSkips);
  const bool confirmed = co_await asking;
  if (alive.expired()) co_return confirmed;
  if (confirmed) controller_->clear();
  co_return confirmed;
}

}  // namespace vantor::ui
