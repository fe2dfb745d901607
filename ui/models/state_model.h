// The state of one window that the shell reads and sets: its id, full screen (the tab bar shows
// only outside it), maximized and minimized, focus, its border and resize edge, the input source
// it asked the core for, the software-update link, the server process's status, and per peer the
// relative mouse mode and the resolution last chosen per display. One per window, GUI thread.
// Views listen to the observable values; the shell changes them only through the setters, which
// keep them consistent.
#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

namespace bridge {
class Bridge;
}

// The connection to the server process.
enum class SvcStatus { notReady, connecting, ready };
// From the core's "status_num": 0 connecting, 1 ready, anything else not ready.
SvcStatus svcStatusOf(int64_t statusNum);

class StateGlobal {
 public:
  // `setNativeFullscreen` takes the window itself in and out of full screen; `bridge` (null in a
  // window without one) answers the input source.
  StateGlobal(int64_t windowId, std::function<void(bool)> setNativeFullscreen, bridge::Bridge* bridge);
  ~StateGlobal();

  int64_t windowId() const { return windowId_; }
  Observable<bool>& fullscreen() { return fullscreen_; }
  // Always the negation of full screen.
  Observable<bool>& showTabBar() { return showTabBar_; }
  Observable<bool>& maximized() { return maximized_; }
  Observable<bool>& focused() { return focused_; }
  Observable<double>& resizeEdgeSize() { return resizeEdgeSize_; }
  Observable<double>& windowBorderWidth() { return windowBorderWidth_; }
  double tabBarHeight() const;
  Observable<QString>& softwareUpdateUrl() { return softwareUpdateUrl_; }
  Observable<SvcStatus>& svcStatus() { return svcStatus_; }
  // Incoming video connections, from the same status as `svcStatus`.
  Observable<int64_t>& videoConnCount() { return videoConnCount_; }
  // Nothing sets it here; readers show their landscape layout while it is false.
  Observable<bool>& portrait() { return portrait_; }
  // Per peer id, whether relative mouse mode is on; the input model writes and removes entries.
  Observable<QMap<QString, bool>>& relativeMouseModeState() { return relativeMouseModeState_; }

  // Without `procWnd` only the state changes (the window already left full screen itself).
  void setFullscreen(bool value, bool procWnd = true);
  // Ignored in full screen.
  void setMaximized(bool value);
  void setFocused(bool value) { focused_.set(value); }
  // The border and resize edge for the current full-screen value; with `procWnd` the window
  // itself is switched too (not awaited).
  void procFullscreenNative(bool procWnd);

  // Kept by the window's minimise, maximise and restore events.
  bool minimized = false;

  // The cached text; asks the core when there is none yet or with `force`.
  QString getInputSource(bool force = false);
  // Tells the core, then caches what the core reports back.
  QCoro::Task<> setInputSource(QUuid sessionId, QString value);

  // The resolution chosen last per display of a peer; `reset` runs on each peer information.
  void resetLastResolutionGroupValues(const QString& peerId);
  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;

 private:
  double refreshResizeEdgeSize();

  int64_t windowId_;
  std::function<void(bool)> setNativeFullscreen_;
  bridge::Bridge* bridge_;
  Observable<bool> fullscreen_{false};
  Observable<bool> showTabBar_{true};
  Observable<bool> maximized_{false};
  Observable<bool> focused_{false};
  Observable<double> resizeEdgeSize_;
  Observable<double> windowBorderWidth_;
  QString inputSource_;
  Observable<QString> softwareUpdateUrl_;
  Observable<SvcStatus> svcStatus_{SvcStatus::notReady};
  Observable<int64_t> videoConnCount_{0};
  Observable<bool> portrait_{false};
  Observable<QMap<QString, bool>> relativeMouseModeState_;
  QMap<QString, QMap<int, std::optional<QString>>> lastResolutionGroupValues_;
  // Gone with the state, so an answer of the core that comes later is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
