#include "ui/desktop/pages/port_forward_tab_page/port_forward_tab_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>

#include "ui/common/shell_helpers.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/pages/port_forward_page/port_forward_page.h"
#include "ui/desktop/pages/session_call_log.h"
#include "ui/desktop/screen/session_screen.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

struct PortForwardTabPageHandle {
  QPointer<PortForwardTabPage> page;
};

QVariantMap decodeObject(const QVariant& argument) {
  if (argument.typeId() == QMetaType::QVariantMap) return argument.toMap();
  return QJsonDocument::fromJson(argument.toString().toUtf8()).object().toVariantMap();
}

std::optional<QString> optionalText(const QVariantMap& params, const char* key) {
  if (!params.contains(key) || params.value(key).isNull()) return std::nullopt;
  return params.value(key).toString();
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(PlatformFfi& platform, QVariantMap params, MultiWindowManager* manager,
                                       QWidget* parent)
    : QWidget(parent), platform_(platform), window_(platform.context()), params_(std::move(params)) {
  setObjectName("port_forward_tab_page");
  SharedRegistry& registry = window_.registry();
  // A page built anew (a language change) takes over the window's tabs and their sessions.
  controller_ = registry.find<DesktopTabController>();
  const bool rebuilt =
      controller_ && controller_->tabType() == DesktopTabType::kPortForward && controller_->length() > 0;
  if (!rebuilt) {
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::kPortForward, window_.clock());
    registry.put(controller_);
  }
  registry.put(std::make_shared<PortForwardTabPageHandle>(PortForwardTabPageHandle{this}));
  state_ = registry.find<StateGlobal>();
  if (!state_) state_ = registry.put(std::make_shared<StateGlobal>(window_.id(), nullptr, window_.bridge()));
  closeWindow = [this] {
    if (MultiWindowHost* host = window_.windowHost()) WindowController::fromWindowId(*host, windowId()).close();
  };
  controller_->onSelected = [this](QString key) { onSelected(key); };
  controller_->onRemoved = [this](int, QString) {
    if (controller_->length() == 0 && closeWindow) closeWindow();
  };
  if (!rebuilt) addTab(params_);

  DesktopTabOptions options;
  if (manager) options.tail = makeAddButton(*manager, sessionAddIcon(), {});
  if (bridge::Bridge* core = window_.bridge()) {
    options.labelGetter = [core](const QString& label) { return DesktopTab::tablabelGetter(*core, label); };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  tabBar_ = new DesktopTab(*controller_, *state_, window_.clock(), window_.frames(),
                           DesktopTab::doubleClickTimeOf(window_.bridge()), std::move(options));
  tabBar_->followWindowTheme(window_);
  column->addWidget(tabBar_);
}

PortForwardTabPage::~PortForwardTabPage() {
  SharedRegistry& registry = window_.registry();
  if (auto handle = registry.find<PortForwardTabPageHandle>(); handle && handle->page == this) {
    registry.remove<PortForwardTabPageHandle>();
  }
  controller_->releasePages();
}

PortForwardTabPage* PortForwardTabPage::of(WindowContext& window) {
  auto handle = window.registry().find<PortForwardTabPageHandle>();
  return handle ? handle->page.data() : nullptr;
}

int64_t PortForwardTabPage::windowId() const {
  bool ok = false;
  const int64_t id = params_.value("windowId").toLongLong(&ok);
  return ok ? id : window_.id();
}

PortForwardPage* PortForwardTabPage::page(const QString& peerId) const {
  return dynamic_cast<PortForwardPage*>(controller_->pageByKey(peerId));
}

void PortForwardTabPage::addTab(const QVariantMap& params) {
  const QString peerId = params.value("id").toString();
  if (peerId.isEmpty()) return;
  PortForwardPageArgs args;
  args.id = peerId;
  args.password = params.value("password").toString();
  args.loginMethod = params.value("loginMethod").toString();
  args.tabController = controller_.get();
  args.isRDP = params.value("isRDP").toBool();
  args.forceRelay = params.value("forceRelay").toBool();
  args.isSharedPassword = params.value("isSharedPassword").toBool();
  args.connToken = optionalText(params, "connToken");
  auto* page = new PortForwardPage(platform_, std::move(args));
  controller_->add({.key = peerId,
                    .label = peerId,
                    .selectedIcon = QIcon::fromTheme("network-wired"),
                    .unselectedIcon = QIcon::fromTheme("network-wired-symbolic"),
                    .closable = true,
                    .page = page});
}

void PortForwardTabPage::onSelected(const QString& key) {
  MultiWindowHost* host = window_.windowHost();
  if (!host) return;
  const bridge::BridgeResult<QString> name = appName(window_);
  QString label = key;
  if (bridge::Bridge* core = window_.bridge()) label = DesktopTab::tablabelGetter(*core, key);
  WindowController::fromWindowId(*host, windowId())
      .setTitle(getWindowNameWithId(label, WindowType::kPortForward, name ? name.value() : QString()));
}

void PortForwardTabPage::toFront() {
  if (MultiWindowHost* host = window_.windowHost()) {
    WindowController window = WindowController::fromWindowId(*host, windowId());
    window.show();
    window.focus();
  }
}

QCoro::Task<bool> PortForwardTabPage::handleWindowCloseButton() {
  controller_->clear();
  co_return true;
}

QCoro::Task<QVariant> PortForwardTabPage::handleCall(MethodCall call) {
  qDebug().noquote() << sessionWindowCallLogLine("[Port Forward]", call.method, call.arguments, call.fromWindowId);
  if (call.method == "new_port_forward") {
    const QVariantMap request = decodeObject(call.arguments);
    const QString id = request.value("id").toString();
    toFront();
    if (controller_->pageByKey(id) == nullptr &&
        std::none_of(controller_->tabs().begin(), controller_->tabs().end(),
                     [&](const TabInfo& tab) { return tab.key == id; })) {
      addTab(request);
    } else {
      qDebug().noquote() << "port forward " + id + " exists";
    }
  } else if (call.method == "onDestroy") {
    controller_->clear();
  }
  co_return QVariant();
}

}  // namespace vantor::ui
