#pragma once

// Installs the segmentation-fault handler of the base library for this process, wired to the
// configuration store (the options it changes) and the "base::platform" log target. Called once
// by each program's entry, right after the built-in configuration is applied; `crash_callback`
// is the process's own last step before it ends (may be empty).

#include <chrono>
#include <functional>

namespace vantor::common {

bool install_crash_handler(std::function<void()> crash_callback,
                           std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace vantor::common
