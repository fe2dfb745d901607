// The connection service as the main window and the connection manager see it: whether the
// service was started from this window and whether the connection manager stays hidden
// ("hide_cm"). Until the connection manager's own model lands, starting the service only asks
// the core to start it. One per window, in its registry. GUI thread.
#pragma once

#include <qcoro/qcorotask.h>

#include "ui/common/options.h"

namespace vantor::ui {

class ServerModel {
 public:
  static ServerModel& of(WindowContext& window);

  bool serviceStarted() const { return serviceStarted_; }
  bool cmHidden() const { return cmHidden_; }
  void setCmHidden(bool hidden) { cmHidden_ = hidden; }

  QCoro::Task<BridgeResult<bridge::Unit>> startService(WindowContext& window);

 private:
  bool serviceStarted_ = false;
  bool cmHidden_ = false;
};

}  // namespace vantor::ui
