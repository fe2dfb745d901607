// The host channel the UI uses until the application executable answers its own: the runner's
// methods done with Qt on the window's widget. "setWindowTheme" is accepted (the frameless
// windows draw their own frame in the UI's theme); "terminate" ends the event loop with 0;
// "bumpMouse" moves the pointer by {"dx", "dy"} (or [dx, dy]) and answers false without a
// screen; no native relative mouse mode ("enableNativeRelativeMouseMode" answers false, the
// session models then use their own); "getMacOSWorkAreaSize" answers nothing. Any other method
// is not implemented.
#pragma once

#include "ui/utils/platform_channel/host_channel.h"

namespace vantor::ui {

class StandInHostChannel final : public HostChannel {
 public:
  bridge::BridgeResult<QVariant> invokeMethod(const QString& method, const QVariant& arguments) override;

  static HostChannelFactory factory();
};

}  // namespace vantor::ui
