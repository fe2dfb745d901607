// The executable's answer to a window's host channel: theming the window, quitting, the
// microphone check, moving the pointer, native relative mouse mode and the work area the window
// had when it went full screen. One channel per window; every channel shares the process's one
// relative mouse mode, whose deltas go back as "onMouseDelta" {"dx", "dy"} to the channel that
// switched it on last. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/utils/platform_channel/host_channel.h"

namespace vantor::runner {

class FullscreenWorkAreas;
class RelativeMouseState;

// What the channels of all windows share; outlives them.
struct HostServices {
  RelativeMouseState& relative_mouse;
  const FullscreenWorkAreas& work_areas;
  // Whether a record stream on the default sound source opens.
  std::function<bool()> can_record_audio;
};

class RunnerHostChannel final : public ui::HostChannel {
 public:
  RunnerHostChannel(HostServices& services, QWidget* window);

  ui::bridge::BridgeResult<QVariant> invokeMethod(const QString& method, const QVariant& arguments) override;

  // Channels for the windows the UI makes.
  static ui::HostChannelFactory factory(HostServices& services);

 private:
  bool enableRelativeMouse();

  HostServices& services_;
  QPointer<QWidget> window_;
  // Deltas for a channel that has gone are dropped.
  std::shared_ptr<RunnerHostChannel*> self_;
};

}  // namespace vantor::runner
