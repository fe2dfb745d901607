// The UI's front for the general calls on a window's host channel: the native frame's theme,
// moving the pointer, quitting. One per window, found through the window's registry; calls
// made while the window has no channel fail like a channel without a handler. GUI thread.
#pragma once

#include "ui/models/native_model/window_context.h"
#include "ui/utils/platform_channel/host_channel.h"

namespace vantor::ui {

enum class SystemWindowTheme { kLight, kDark };
// "light" or "dark", as it goes on the channel.
QString systemWindowThemeName(SystemWindowTheme theme);

class LmPlatformChannel {
 public:
  explicit LmPlatformChannel(WindowContext& window) : window_(&window) {}
  // The window's front, made on first use.
  static LmPlatformChannel& of(WindowContext& window);

  // "setWindowTheme" {"themeName"}.
  bridge::BridgeResult<bridge::Unit> changeSystemWindowTheme(SystemWindowTheme theme);
  // "bumpMouse" {"dx", "dy"}: the runner's answer, false when it answers nothing.
  bridge::BridgeResult<bool> bumpMouse(int dx, int dy);
  // "terminate": the runner quits the application.
  bridge::BridgeResult<bridge::Unit> terminate();
  // Any method on the window's channel.
  bridge::BridgeResult<QVariant> invoke(const QString& method, const QVariant& arguments = {});

 private:
  WindowContext* window_;
};

}  // namespace vantor::ui
