#pragma once

// Restarting this computer on request. The process asks systemd; tests install a fake.

#include "libs/zqh_common/src/error.h"

#include <memory>

namespace vantor::platform {

class SystemRestart {
 public:
  virtual ~SystemRestart() = default;
  virtual zqh_common::Result<void> restart() = 0;
};

std::shared_ptr<SystemRestart> system_restart();
void set_system_restart(std::shared_ptr<SystemRestart> restart);

}  // namespace vantor::platform
