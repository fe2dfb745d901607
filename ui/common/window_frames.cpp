#include "ui/common/window_frames.h"

#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

QCoro::Task<bridge::BridgeResult<bridge::Unit>> openMonitorInTheSameTab(bridge::Bridge& bridge, int display,
                                                                        MonitorSession session, bool updateCursorPos,
                                                                        bool recordSelection) {
  if (recordSelection && session.recordSelection) session.recordSelection(display);
  QList<int32_t> displays;
  if (display == -1) {
    for (int i = 0; i < session.displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  if (session.currentDisplay == -1 && displays.size() == 1 && session.dropImage) session.dropImage();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switching = bridge.sessionSwitchDisplay(true, session.id, displays);
  bridge::BridgeResult<bridge::Unit> switched = co_await switching;
  if (session.switchToNewDisplay) session.switchToNewDisplay(display, updateCursorPos);
  co_return switched;
}

void openMonitorInNewTabOrWindow(DesktopMultiWindow& channel, int64_t windowId, int windowType, int display,
                                 const QString& peerId, int displayCount, const std::optional<ScreenRect>& screenRect) {
  QCoro::Task<CallResult> sent = channel.invokeMethod(
      0, "open_monitor_session", monitorRequest(windowId, peerId, display, displayCount, windowType, screenRect));
}

void WindowFrames::tryMoveToScreenAndSetFullscreen(const std::optional<ScreenRect>& screen) {
  if (!screen) return;
  WindowController window = WindowController::fromWindowId(host_, windowId_);
  const QRectF target = frameOnScreen(*screen);
  const bool fullscreen = hooks_.isFullscreen && hooks_.isFullscreen();
  if (fullscreen && alreadyOnScreen(window.getFrame(), target)) return;
  window.setFrame(target);
  fullscreenLater_ = clock_.startTimer(Millis(300), false, [enter = hooks_.enterFullscreen] {
    if (enter) enter();
  });
}

QCoro::Task<> WindowFrames::setNewConnectWindowFrame(const QString& peerId, int previousTabs, WindowType kind,
                                                     std::optional<int> display, std::optional<ScreenRect> screen) {
  if (screen) {
    tryMoveToScreenAndSetFullscreen(screen);
    co_return;
  }
  if (previousTabs != 0) co_return;
  QCoro::Task<> restore = positions_.restoreWindowPosition(kind, windowId_, peerId, display);
  co_await restore;
}

}  // namespace vantor::ui
