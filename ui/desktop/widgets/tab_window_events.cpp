#include "ui/desktop/widgets/tab_window_events.h"

#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/state_model.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

#include <QVariantMap>
#include <QtDebug>

#include <utility>

namespace vantor::ui {

TabWindowEvents::TabWindowEvents(MultiWindowContext& window, WindowContext& context, DesktopTabController& tabs,
                                 StateGlobal& state, MultiWindowManager& manager, TabWindowHooks hooks)
    : window_(window), context_(context), tabs_(tabs), state_(state), manager_(manager), hooks_(std::move(hooks)) {
  window_.channel().addListener(this);
  maximizedCheck_ = context_.clock().startTimer(kMaximizedCheck, false, [this] {
    const bool maximized = WindowController::fromWindowId(window_.host(), window_.id()).isMaximized();
    if (!isMainEngine(tabs_.tabType())) qInfo().noquote() << QString("isMaximized ") + (maximized ? "true" : "false");
    if (maximized == state_.maximized()()) return;
    std::weak_ptr<bool> alive = alive_;
    context_.frames().addPostFrameCallback([this, alive, maximized] {
      if (alive.lock()) state_.setMaximized(maximized);
    });
  });
}

TabWindowEvents::~TabWindowEvents() {
  *alive_ = false;
  window_.channel().removeListener(this);
}

void TabWindowEvents::maximizedChanged(bool maximized) {
  state_.minimized = false;
  state_.setMaximized(maximized);
  saveFrame(false);
}

void TabWindowEvents::onWindowMinimize() {
  state_.minimized = true;
  state_.setMaximized(false);
}

void TabWindowEvents::onWindowRestore() { state_.minimized = false; }

void TabWindowEvents::onWindowFocus() { state_.setFocused(true); }
void TabWindowEvents::onWindowBlur() { state_.setFocused(false); }

QCoro::Task<> TabWindowEvents::saveFrame(bool flush) {
  if (!hooks_.saveFrame) co_return;
  const QString error = co_await hooks_.saveFrame(flush);
  if (!error.isEmpty()) qWarning().noquote() << "Error saving window position: " + error;
}

QCoro::Task<bool> TabWindowEvents::waitFullscreenExit() {
  const std::shared_ptr<bool> alive = alive_;
  UiClock& clock = context_.clock();
  for (int polls = 1;; ++polls) {
    co_await clock.sleep(kFullscreenPoll);
    if (!*alive) co_return false;
    const bool still = WindowController::fromWindowId(window_.host(), window_.id()).isFullScreen();
    if (!still || polls >= kMaxFullscreenPolls) break;
  }
  co_await clock.sleep(kCloseAfterFullscreen);
  co_return *alive;
}

QCoro::Task<> TabWindowEvents::close() {
  const std::shared_ptr<bool> alive = alive_;
  ++closes_;
  co_await closeSteps();
  if (!*alive || --closes_ > 0 || !afterClosing_) co_return;
  std::exchange(afterClosing_, nullptr)();
}

QCoro::Task<> TabWindowEvents::closeSteps() {
  const std::shared_ptr<bool> alive = alive_;
  co_await saveFrame(true);
  if (!*alive) co_return;
  WindowController controller = WindowController::fromWindowId(window_.host(), window_.id());
  if (isMainEngine(tabs_.tabType())) {
    if (manager_.activeWindows().count(0) != 0) manager_.unregisterActiveWindow(0);
    if (state_.fullscreen()()) {
      controller.setFullscreen(false);
      const bool waited = co_await waitFullscreenExit();
      if (!waited) co_return;
    }
    controller.hide();
    co_return;
  }
  if (hooks_.onWindowCloseButton) {
    const bool close = co_await hooks_.onWindowCloseButton();
    if (!close || !*alive) co_return;
  }
  if (state_.fullscreen()()) {
    controller.setFullscreen(false);
    state_.setFullscreen(false, false);
    const bool waited = co_await waitFullscreenExit();
    if (!waited) co_return;
  }
  co_await closeSubWindow();
}

QCoro::Task<> TabWindowEvents::closeSubWindow() {
  if (tabs_.length() > 0) {
    qInfo() << "close not empty multiwindow from taskbar";
    tabs_.clear();
  }
  WindowController::fromWindowId(window_.host(), window_.id()).hide();
  const QVariantMap hidden{{"id", QVariant::fromValue<qint64>(window_.id())}};
  const MultiWindowResult told = co_await manager_.call(WindowType::kMain, "hide", hidden);
  if (!told) qWarning().noquote() << "telling the main window failed: " + told.error().message;
}

}  // namespace vantor::ui
