#pragma once

// Keeping this machine (and, on request, its display) awake while incoming sessions run. The
// process takes logind inhibitors; tests install a fake.

#include "libs/zqh_common/src/error.h"

#include <memory>

namespace vantor::platform {

// Held while the machine must stay awake; dropping it lets the machine sleep again.
class WakeLock {
 public:
  virtual ~WakeLock() = default;
  // Whether the display is kept on too.
  virtual zqh_common::Result<void> set_display(bool on) = 0;
};

class PowerAssertions {
 public:
  virtual ~PowerAssertions() = default;
  // Nothing when the machine cannot be kept awake.
  virtual std::unique_ptr<WakeLock> new_wakelock(bool display) = 0;
};

std::shared_ptr<PowerAssertions> power_assertions();
void set_power_assertions(std::shared_ptr<PowerAssertions> assertions);

}  // namespace vantor::platform
