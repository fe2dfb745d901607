// Placing session windows: a peer's monitor in a window or tab of its own (asked of the main
// window), a window moved onto a local screen and made full screen, and the frame of a window
// that receives a new connection. GUI thread of the session window.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/common/screens.h"
#include "ui/common/window_position.h"

namespace vantor::ui {

class DesktopMultiWindow;
class MultiWindowHost;

// Sends "open_monitor_session" to the main window without waiting.
void openMonitorInNewTabOrWindow(DesktopMultiWindow& channel, int64_t windowId, int windowType, int display,
                                 const QString& peerId, int displayCount,
                                 const std::optional<ScreenRect>& screenRect = std::nullopt);

// What showing another display in a session's own tab uses of the session's display model.
struct MonitorSession {
  QUuid id;
  QString peerId;
  int currentDisplay = 0;  // -1: all
  int displayCount = 1;
  // Records the user's last choice and cancels a pending monitor restore.
  std::function<void(int display)> recordSelection = {};
  std::function<void()> dropImage = {};
  std::function<void(int display, bool updateCursorPos)> switchToNewDisplay = {};
};
// `display` -1 shows all the peer's displays. The session models pass both flags off when they
// re-apply a remembered monitor.
QCoro::Task<bridge::BridgeResult<bridge::Unit>> openMonitorInTheSameTab(bridge::Bridge& bridge, int display,
                                                                        MonitorSession session,
                                                                        bool updateCursorPos = true,
                                                                        bool recordSelection = true);

class WindowFrames {
 public:
  struct Hooks {
    std::function<bool()> isFullscreen;                            // the window state's flag
    std::function<void()> enterFullscreen;                         // the window state's setter
  };
  WindowFrames(MultiWindowHost& host, int64_t windowId, WindowPositions& positions, UiClock& clock, Hooks hooks)
      : host_(host), windowId_(windowId), positions_(positions), clock_(clock), hooks_(std::move(hooks)) {}

  // Nothing for no rectangle, nor for a full-screen window already on it; otherwise the window
  // takes the screen's frame and goes full screen 300 ms later.
  void tryMoveToScreenAndSetFullscreen(const std::optional<ScreenRect>& screen);
  // A screen given: onto it. Otherwise a window that had no tabs takes its remembered frame; a
  // window that already showed tabs stays.
  QCoro::Task<> setNewConnectWindowFrame(const QString& peerId, int previousTabs, WindowType kind,
                                         std::optional<int> display, std::optional<ScreenRect> screen);

 private:
  MultiWindowHost& host_;
  int64_t windowId_;
  WindowPositions& positions_;
  UiClock& clock_;
  UiTimer fullscreenLater_;
  Hooks hooks_;
};

}  // namespace vantor::ui
