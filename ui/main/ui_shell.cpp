#include "ui/main/ui_shell.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/stand_in_pages.h"
#include "ui/models/server_model.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

// "dark" of a "theme" event: "light", "dark", anything else follows the desktop.
ThemeMode themeModeOf(const QString& name) {
  if (name == "light") return ThemeMode::kLight;
  if (name == "dark") return ThemeMode::kDark;
  return ThemeMode::kSystem;
}

QCoro::Task<> onThemeEvent(QPointer<WindowContext> window, QVariantMap event) {
  if (!window || !event.contains("dark")) co_return;
  const ThemeMode mode = themeModeOf(event.value("dark").toString());
  QCoro::Task<BridgeResult<bridge::Unit>> changing = MyTheme::of(*window).changeDarkMode(mode);
  BridgeResult<bridge::Unit> changed = co_await changing;
  if (!changed) qWarning().noquote() << "theme change failed:" << changed.error().message;
}

QCoro::Task<> onLanguageEvent(std::function<void()> rebuild) {
  rebuild();
  co_return;
}

// False also when the core cannot tell.
bool yes(const BridgeResult<bool>& answer) { return answer.ok() && answer.value(); }

bool incomingOnlyBuild(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  return bind && yes(bind.value()->isIncomingOnly());
}

QString titleOf(WindowContext& window) {
  BridgeResult<QString> name = appName(window);
  return name ? name.value() : QString();
}

}  // namespace

UiShell::UiShell(Options options)
    : options_(std::move(options)), host_([this](MultiWindowContext& made) { enterSubWindow(made); }) {}

UiShell::~UiShell() {
  // The pages and contexts go before the host that holds their frames.
  for (auto& entry : windows_) {
    if (entry.second.page) delete entry.second.page.data();
  }
  windows_.clear();
}

const UiShell::Window* UiShell::find(int64_t id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowContext* UiShell::window(int64_t id) const {
  const Window* found = find(id);
  return found ? found->context.get() : nullptr;
}

QWidget* UiShell::page(int64_t id) const {
  const Window* found = find(id);
  return found ? found->page.data() : nullptr;
}

PlatformFfi* UiShell::ffi(int64_t id) const {
  const Window* found = find(id);
  return found ? found->ffi.get() : nullptr;
}

QWidget* UiShell::frame(int64_t id) const {
  const Window* found = find(id);
  return found ? found->frame.data() : nullptr;
}

UiShell::Window& UiShell::makeWindow(int64_t id, AppType app, const LaunchPlan& plan, QWidget* frame) {
  Window& window = windows_[id];
  window.context = std::make_unique<WindowContext>(id, app, plan.argument, options_.lookup, options_.clock);
  WindowContext& context = *window.context;
  context.setLaunch(plan.state);
  context.setWindowHost(&host_);
  if (options_.desktop) context.registry().put<DesktopBrightness>(options_.desktop);
  if (options_.hostChannels) {
    std::shared_ptr<HostChannel> channel = options_.hostChannels(id, frame);
    if (channel) context.registry().put<HostChannel>(channel);
  }
  window.frame = frame;
  window.ffi = std::make_unique<PlatformFfi>(context, options_.device);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  MyTheme::of(context).setWindowWidget(frame);
  OverlayDialogManager::of(context).setOverlayState(frame);
  return window;
}

QCoro::Task<> UiShell::initEnv(Window& window) {
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> starting = window.ffi->init();
  co_await starting;
  if (!guard) co_return;
  // The main window changes the theme and language itself; the others hear it from the core.
  if (context->launch().desktopType != DesktopType::kMain) {
    window.ffi->registerEventHandler("theme", "theme", [guard](QVariantMap event) {
      return onThemeEvent(guard, std::move(event));
    });
    const int64_t id = context->id();
    window.ffi->registerEventHandler("language", "language", [this, id](QVariantMap) {
      return onLanguageEvent([this, id] { rebuildPage(id); });
    });
  }
  BridgeResult<bridge::Unit> told = MyTheme::of(*context).updateSystemWindowTheme();
  if (!told) qInfo().noquote() << "setWindowTheme failed:" << told.error().message;
}

void UiShell::showPage(Window& window, std::function<QWidget*()> build) {
  window.buildPage = std::move(build);
  rebuildPage(window.context->id());
}

void UiShell::rebuildPage(int64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.frame || !it->second.buildPage) return;
  Window& window = it->second;
  if (window.page) delete window.page.data();
  window.page = window.buildPage();
  window.frame->layout()->addWidget(window.page);
}

QCoro::Task<> UiShell::start(QStringList arguments) {
  qInfo().noquote() << "launch args: " + launchArgsForLog(arguments);
  bridge::BridgeResult<LaunchPlan> planned = planLaunch(arguments);
  if (!planned) {
    qWarning().noquote() << "the window starts nothing:" << planned.error().message;
    co_return;
  }
  const LaunchPlan plan = planned.value();
  if (plan.kind == LaunchKind::kSubWindow || plan.kind == LaunchKind::kNothing) {
    qWarning() << "sub-window arguments reach only windows made by the host";
    co_return;
  }
  ownFrame_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  host_.adoptMainWindow(ownFrame_.get(), arguments);
  makeWindow(0, *plan.appType, plan, ownFrame_.get());
  if (plan.kind == LaunchKind::kConnectionManager) {
    qInfo() << "--cm started";
    QCoro::Task<> cm = runConnectionManager(0);
    co_await cm;
  } else if (plan.kind == LaunchKind::kInstallPage) {
    QCoro::Task<> install = runInstallPage(0);
    co_await install;
  } else {
    QCoro::Task<> main = runMainApp(0);
    co_await main;
  }
}

void UiShell::enterSubWindow(MultiWindowContext& made) {
  const int64_t id = made.id();
  qInfo().noquote() << "launch args: " + launchArgsForLog(made.arguments());
  bridge::BridgeResult<LaunchPlan> planned = planLaunch(made.arguments());
  if (!planned || planned.value().kind != LaunchKind::kSubWindow) {
    qWarning().noquote() << "window" << id << "has no kind to start; closing it";
    WindowController::fromWindowId(host_, id).close();
    return;
  }
  makeWindow(id, *planned.value().appType, planned.value(), made.window());
  QCoro::Task<> running = runMultiWindow(id);
}

QCoro::Task<> UiShell::runMainApp(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  WindowController controller = WindowController::fromWindowId(host_, id);
  controller.setPreventClose(true);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (!guard) co_return;
  BridgeResult<bridge::Bridge*> bind = bindOf(*context);
  if (bind) {
    QCoro::Task<BridgeResult<bridge::Unit>> checking = bind.value()->mainCheckConnectStatus();
    BridgeResult<bridge::Unit> checked = co_await checking;
    if (!guard) co_return;
    if (!checked) qInfo().noquote() << "main_check_connect_status failed:" << checked.error().message;
  }
  QCoro::Task<BridgeResult<bridge::Unit>> service = ServerModel::of(*context).startService(*context);
  MyTheme::of(*context).followDesktop();
  showPage(window, [context, frame = window.frame] { return new DesktopHomePage(*context, frame); });

  const bool onTop = yes(builtInOptionIsY(*context, "main-window-always-on-top"));
  window.frame->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  controller.setTitle(titleOf(*context));
  window.frame->setWindowOpacity(1);
  controller.show();
  controller.focus();
  const bool incomingOnly = incomingOnlyBuild(*context);
  if (incomingOnly) window.frame->setFixedSize(window.frame->size());
}

QCoro::Task<> UiShell::runMultiWindow(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (!guard) co_return;
  WindowController controller = WindowController::fromWindowId(host_, id);
  controller.setPreventClose(true);
  controller.setMovable();
  controller.setTitle(titleOf(*context));
  PageFactory factory = options_.sessionPage;
  showPage(window, [context, factory, frame = window.frame]() -> QWidget* {
    if (factory) return factory(*context, context->arguments());
    auto* empty = new QWidget(frame);
    empty->setObjectName("session");
    return empty;
  });
  controller.show();
}

QCoro::Task<> UiShell::runConnectionManager(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (!guard) co_return;
  showPage(window, [context, frame = window.frame] { return new DesktopServerPage(*context, frame); });
  bool hidden = false;
  BridgeResult<bridge::Bridge*> bind = bindOf(*context);
  if (bind) {
    QCoro::Task<BridgeResult<QString>> asking = bind.value()->cmGetConfig("hide_cm");
    BridgeResult<QString> answer = co_await asking;
    if (!guard) co_return;
    hidden = answer.ok() && answer.value() == "true";
  }
  ServerModel::of(*context).setCmHidden(hidden);
  if (hidden) {
    hideCmWindow(true);
  } else {
    showCmWindow(true);
  }
  window.frame->setFixedSize(kCmSize);
}

QCoro::Task<> UiShell::runInstallPage(int64_t id) {
  Window& window = windows_.at(id);
  QPointer<WindowContext> guard(window.context.get());
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (!guard) co_return;
  showPage(window, [frame = window.frame] { return new InstallPage(frame); });
  window.frame->resize(kInstallSize);
  WindowController controller = WindowController::fromWindowId(host_, id);
  controller.show();
  controller.focus();
  window.frame->setWindowOpacity(1);
  controller.center();
}

void UiShell::placeCmWindow(QWidget* frame) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  frame->resize(kCmSize);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  frame->move(area.right() + 1 - kCmSize.width(), area.top());
}

void UiShell::showCmWindow(bool isStartup) {
  auto it = windows_.find(0);
  if (it == windows_.end() || !it->second.frame) return;
  Window& window = it->second;
  QWidget* frame = window.frame;
  WindowController controller = WindowController::fromWindowId(host_, 0);
  BridgeResult<bridge::Bridge*> bind = bindOf(*window.context);
  if (isStartup) {
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The CM has no taskbar entry.
    frame->setWindowFlag(Qt::Tool, true);
    if (bind) (void)bind.value()->mainHideDock();
    placeCmWindow(frame);
    controller.show();
    controller.focus();
    frame->setWindowOpacity(1);
    window.context->setCmReadyToShow();
    return;
  }
  if (!window.context->cmReadyToShow() || frame->windowOpacity() == 1) return;
  frame->setWindowOpacity(1);
  placeCmWindow(frame);
  controller.show();
  controller.focus();
  frame->raise();
  frame->activateWindow();
}

void UiShell::hideCmWindow(bool isStartup) {
  auto it = windows_.find(0);
  if (it == windows_.end() || !it->second.frame) return;
  Window& window = it->second;
  QWidget* frame = window.frame;
  if (!isStartup && (!window.context->cmReadyToShow() || frame->windowOpacity() == 0)) return;
  frame->setWindowOpacity(0);
  if (isStartup) {
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    frame->setWindowFlag(Qt::Tool, true);
    frame->resize(kCmSize);
  }
  BridgeResult<bridge::Bridge*> bind = bindOf(*window.context);
  if (bind) (void)bind.value()->mainHideDock();
  WindowController controller = WindowController::fromWindowId(host_, 0);
  controller.minimize();
  controller.hide();
  window.context->setCmReadyToShow();
}

}  // namespace vantor::ui
