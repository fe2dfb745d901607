#include "ui/desktop/pages/session_tab_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/widgets/close_confirm_dialog.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

QVariantMap callArgumentObject(const QVariant& argument) {
  if (argument.typeId() == QMetaType::QVariantMap) return argument.toMap();
  return QJsonDocument::fromJson(argument.toString().toUtf8()).object().toVariantMap();
}

SessionTabPage::SessionTabPage(PlatformFfi& platform, QVariantMap params, DesktopTabType tabType, QWidget* parent)
    : QWidget(parent), platform_(platform), window_(platform.context()), params_(std::move(params)) {
  SharedRegistry& registry = window_.registry();
  // A page built anew takes over the window's tabs and their sessions.
  controller_ = registry.find<DesktopTabController>();
  rebuilt_ = controller_ && controller_->tabType() == tabType && controller_->length() > 0;
  if (!rebuilt_) {
    controller_ = std::make_shared<DesktopTabController>(tabType, window_.clock());
    registry.put(controller_);
  }
  state_ = registry.find<StateGlobal>();
  if (!state_) state_ = registry.put(std::make_shared<StateGlobal>(window_.id(), nullptr, window_.bridge()));
  closeWindow = [this] {
    if (MultiWindowHost* host = window_.windowHost()) WindowController::fromWindowId(*host, windowId()).close();
  };
}

int64_t SessionTabPage::windowId() const {
  bool ok = false;
  const int64_t id = params_.value("windowId").toLongLong(&ok);
  return ok ? id : window_.id();
}

void SessionTabPage::addTabBar(DesktopTabOptions options, int margin) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(margin, margin, margin, margin);
  tabBar_ = new DesktopTab(*controller_, *state_, window_.clock(), window_.frames(),
                           DesktopTab::doubleClickTimeOf(window_.bridge()), std::move(options));
  tabBar_->followWindowTheme(window_);
  column->addWidget(tabBar_);
}

void SessionTabPage::toFront() {
  MultiWindowHost* host = window_.windowHost();
  if (!host) return;
  const int64_t id = windowId();
  WindowController window = WindowController::fromWindowId(*host, id);
  window.show();
  window.focus();
  // Shown again, the window counts as shown for the main window once more: a window the user
  // closed and a later session reused would otherwise end with the program when the main window
  // closes.
  if (MultiWindowContext* own = host->context(id); own && id != 0) {
    QCoro::Task<CallResult> told = own->channel().invokeMethod(0, "show", QVariantMap{{"id", QVariant::fromValue(id)}});
  }
}

void SessionTabPage::showInTitle(const QString& tabLabel, WindowType kind) {
  MultiWindowHost* host = window_.windowHost();
  if (!host) return;
  const bridge::BridgeResult<QString> name = appName(window_);
  WindowController::fromWindowId(*host, windowId())
      .setTitle(getWindowNameWithId(tabLabel, kind, name ? name.value() : QString()));
}

void SessionTabPage::showPeerInTitle(const QString& peerId, WindowType kind) {
  // The peer's label is read only for a window that shows a title.
  if (!window_.windowHost()) return;
  bridge::Bridge* core = window_.bridge();
  showInTitle(core ? DesktopTab::tablabelGetter(*core, peerId) : peerId, kind);
}

QCoro::Task<bool> SessionTabPage::confirmClosingTabs(UnreadableOption unreadable) {
  const bridge::BridgeResult<bool> ask = mainGetLocalBoolOptionSync(window_, "enable-confirm-closing-tabs");
  if (ask ? !ask.value() : unreadable == UnreadableOption::kSkips) co_return true;
  // Nothing of the page is touched past the question: it may be gone by the answer.
  QCoro::Task<bool> asking = closeConfirmDialog(window_);
  co_return co_await asking;
}

}  // namespace vantor::ui
