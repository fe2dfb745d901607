#include "ui/desktop/pages/port_forward_tab_page/port_forward_tab_page.h"

#include <QtDebug>

#include <algorithm>

#include "ui/desktop/pages/port_forward_page/port_forward_page.h"
#include "ui/desktop/pages/session_call_log.h"
#include "ui/desktop/screen/session_screen.h"
#include "ui/desktop/widgets/action_icon.h"

namespace vantor::ui {
namespace {

std::optional<QString> optionalText(const QVariantMap& params, const char* key) {
  if (!params.contains(key) || params.value(key).isNull()) return std::nullopt;
  return params.value(key).toString();
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(PlatformFfi& platform, QVariantMap params, MultiWindowManager* manager,
                                       QWidget* parent)
    : SessionTabPage(platform, std::move(params), DesktopTabType::kPortForward, parent) {
  setObjectName("port_forward_tab_page");
  registerPage(this);
  controller_->onSelected = [this](QString key) { onSelected(key); };
  controller_->onRemoved = [this](int, QString) {
    if (controller_->length() == 0 && closeWindow) closeWindow();
  };
  if (!rebuilt()) addTab(params_);

  DesktopTabOptions options;
  if (manager) options.tail = makeAddButton(window_, *manager, sessionAddIcon(), {});
  if (bridge::Bridge* core = window_.bridge()) {
    options.labelGetter = [core](const QString& label) { return DesktopTab::tablabelGetter(*core, label); };
  }
  addTabBar(std::move(options));
}

PortForwardTabPage::~PortForwardTabPage() {
  unregisterPage(this);
  controller_->releasePages();
}

PortForwardTabPage* PortForwardTabPage::of(WindowContext& window) { return find<PortForwardTabPage>(window); }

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

void PortForwardTabPage::onSelected(const QString& key) { showPeerInTitle(key, WindowType::kPortForward); }

QCoro::Task<bool> PortForwardTabPage::handleWindowCloseButton() {
  controller_->clear();
  co_return true;
}

QCoro::Task<QVariant> PortForwardTabPage::handleCall(MethodCall call) {
  qDebug().noquote() << sessionWindowCallLogLine("[Port Forward]", call.method, call.arguments, call.fromWindowId);
  if (call.method == "new_port_forward") {
    const QVariantMap request = callArgumentObject(call.arguments);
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
