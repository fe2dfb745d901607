// What a tabbed window does on its own window events: close, maximize and restore, minimize,
// move and resize, focus. Closing never destroys a window: the main window (and the CM) is
// hidden and leaves the active set; a session window asks its page first, leaves full screen
// (waiting until the window really left it), clears its tabs, hides and tells the main window
// "hide", which marks it for reuse. Listens to its window from construction to destruction; a
// close still waiting when it goes ends there, so whoever replaces it (a page built again) waits
// until no close is under way. GUI thread.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/models/native_model/ui_clock.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class DesktopTabController;
class MultiWindowContext;
class MultiWindowManager;
class StateGlobal;
class WindowContext;

struct TabWindowHooks {
  // Saves the window's frame (`flush`: at once); the error text, empty once saved.
  std::function<QCoro::Task<QString>(bool flush)> saveFrame = {};
  // Asked before a session window closes; false keeps it open.
  std::function<QCoro::Task<bool>()> onWindowCloseButton = {};
};

class TabWindowEvents : public MultiWindowListener {
 public:
  static constexpr Millis kMaximizedCheck{500};
  static constexpr Millis kFullscreenPoll{30};
  static constexpr int kMaxFullscreenPolls = 30;
  static constexpr Millis kCloseAfterFullscreen{700};

  TabWindowEvents(MultiWindowContext& window, WindowContext& context, DesktopTabController& tabs,
                  StateGlobal& state, MultiWindowManager& manager, TabWindowHooks hooks);
  ~TabWindowEvents() override;

  QCoro::Task<> close();
  // From the start of a close until the window hid or was kept open.
  bool closing() const { return closes_ > 0; }
  // Runs `then` once the closes under way have ended (replacing what was to run then); nothing
  // when this object goes first.
  void afterClosing(std::function<void()> then) { afterClosing_ = std::move(then); }

  void onWindowClose() override { close(); }
  void onWindowMaximize() override { maximizedChanged(true); }
  void onWindowUnmaximize() override { maximizedChanged(false); }
  void onWindowMinimize() override;
  // Back from minimized.
  void onWindowRestore() override;
  void onWindowMoved() override { saveFrame(false); }
  void onWindowResized() override { saveFrame(false); }
  void onWindowFocus() override;
  void onWindowBlur() override;

 private:
  QCoro::Task<> closeSteps();
  void maximizedChanged(bool maximized);
  QCoro::Task<> saveFrame(bool flush);
  // Until the window left full screen or the polls ran out, then the close delay. False when
  // this object went meanwhile.
  QCoro::Task<bool> waitFullscreenExit();
  QCoro::Task<> closeSubWindow();

  MultiWindowContext& window_;
  WindowContext& context_;
  DesktopTabController& tabs_;
  StateGlobal& state_;
  MultiWindowManager& manager_;
  TabWindowHooks hooks_;
  UiTimer maximizedCheck_;
  int closes_ = 0;
  std::function<void()> afterClosing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
