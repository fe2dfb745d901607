// The state of one window that the shell reads and sets: its id, full screen (the tab bar shows
// only outside it), maximized and minimized, focus, its border and resize edge, the input source
// it asked the core for, and the software-update link. One per window, GUI thread. Views listen
// to the observable values; the shell changes them only through the setters, which keep them
// consistent.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

namespace bridge {
class Bridge;
}

class StateGlobal {
 public:
  // `setNativeFullscreen` takes the window itself in and out of full screen; `bridge` (null in a
  // window without one) answers the input source.
  StateGlobal(int64_t windowId, std::function<void(bool)> setNativeFullscreen, bridge::Bridge* bridge);

  int64_t windowId() const { return windowId_; }
  Observable<bool>& fullscreen() { return fullscreen_; }
  // Always the negation of full screen.
  Observable<bool>& showTabBar() { return showTabBar_; }
  Observable<bool>& maximized() { return maximized_; }
  Observable<bool>& focused() { return focused_; }
  Observable<double>& resizeEdgeSize() { return resizeEdgeSize_; }
  double windowBorderWidth() const { return windowBorderWidth_; }
  double tabBarHeight() const;
  Observable<QString>& softwareUpdateUrl() { return softwareUpdateUrl_; }

  // Without `procWnd` only the state changes (the window already left full screen itself).
  void setFullscreen(bool value, bool procWnd = true);
  // Ignored in full screen.
  void setMaximized(bool value);
  void setFocused(bool value) { focused_.set(value); }

  // Kept by the window's minimise, maximise and restore events.
  bool minimized = false;

  // The cached text; asks the core when there is none yet or with `force`.
  QString getInputSource(bool force = false);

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
  double windowBorderWidth_;
  QString inputSource_;
  Observable<QString> softwareUpdateUrl_;
};

}  // namespace vantor::ui
