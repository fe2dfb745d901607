#include "ui/desktop/pages/file_manager_tab_page.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/pages/file_manager_page.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/widgets/close_confirm_dialog.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/session_shortcut_actions.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

struct FileManagerTabPageHandle {
  QPointer<FileManagerTabPage> page;
};

QVariantMap decodeObject(const QVariant& argument) {
  if (argument.typeId() == QMetaType::QVariantMap) return argument.toMap();
  return QJsonDocument::fromJson(argument.toString().toUtf8()).object().toVariantMap();
}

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
    : QWidget(parent), platform_(platform), window_(platform.context()), params_(std::move(params)) {
  setObjectName("file_manager_tab_page");
  SharedRegistry& registry = window_.registry();
  // A page built anew (the window's "rebuild") takes over the window's tabs and their sessions.
  controller_ = registry.find<DesktopTabController>();
  const bool rebuilt =
      controller_ && controller_->tabType() == DesktopTabType::kFileTransfer && controller_->length() > 0;
  if (!rebuilt) {
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::kFileTransfer, window_.clock());
    registry.put(controller_);
  }
  registry.put(std::make_shared<FileManagerTabPageHandle>(FileManagerTabPageHandle{this}));
  state_ = registry.find<StateGlobal>();
  if (!state_) state_ = registry.put(std::make_shared<StateGlobal>(window_.id(), nullptr, window_.bridge()));

  closeWindow = [this] {
    if (MultiWindowHost* host = window_.windowHost()) WindowController::fromWindowId(*host, windowId()).close();
  };
  bringToFront = [this] {
    if (MultiWindowHost* host = window_.windowHost()) {
      WindowController window = WindowController::fromWindowId(*host, windowId());
      window.show();
      window.focus();
    }
  };
  controller_->onSelected = [this](QString key) { onSelected(key); };
  controller_->onRemoved = [this](int, QString) {
    if (controller_->length() == 0 && closeWindow) closeWindow();
  };
  if (!rebuilt) addTab(params_);

  DesktopTabOptions options;
  options.labelGetter = [this](const QString& label) {
    bridge::Bridge* core = window_.bridge();
    return core ? DesktopTab::tablabelGetter(*core, label) : label;
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  tabBar_ = new DesktopTab(*controller_, *state_, window_.clock(), window_.frames(),
                           DesktopTab::doubleClickTimeOf(window_.bridge()), std::move(options));
  tabBar_->followWindowTheme(window_);
  column->addWidget(tabBar_);
}

FileManagerTabPage::~FileManagerTabPage() {
  *alive_ = false;
  SharedRegistry& registry = window_.registry();
  if (auto handle = registry.find<FileManagerTabPageHandle>(); handle && handle->page == this) {
    registry.remove<FileManagerTabPageHandle>();
  }
  controller_->releasePages();
}

FileManagerTabPage* FileManagerTabPage::of(WindowContext& window) {
  std::shared_ptr<FileManagerTabPageHandle> handle = window.registry().find<FileManagerTabPageHandle>();
  return handle ? handle->page.data() : nullptr;
}

int64_t FileManagerTabPage::windowId() const {
  bool ok = false;
  const int64_t id = params_.value("windowId").toLongLong(&ok);
  return ok ? id : window_.id();
}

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
  if (MultiWindowHost* host = window_.windowHost()) {
    const bridge::BridgeResult<QString> name = appName(window_);
    WindowController::fromWindowId(*host, windowId())
        .setTitle(getWindowNameWithId(key, WindowType::kFileTransfer, name ? name.value() : QString()));
  }
}

QCoro::Task<QVariant> FileManagerTabPage::handleCall(MethodCall call) {
  qDebug().noquote() << fileTransferCallLogLine(call.method, call.arguments, call.fromWindowId, windowId());
  if (call.method == "new_file_transfer") {
    if (bringToFront) bringToFront();
    addTab(decodeObject(call.arguments));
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
  bool confirmed = true;
  const bridge::BridgeResult<bool> ask = mainGetLocalBoolOptionSync(window_, "enable-confirm-closing-tabs");
  if (ask && ask.value()) {
    QCoro::Task<bool> asking = closeConfirmDialog(window_);
    confirmed = co_await asking;
    if (alive.expired()) co_return confirmed;
  }
  if (confirmed) controller_->clear();
  co_return confirmed;
}

}  // namespace vantor::ui
