#pragma once

// Running a helper program of the system (no shell) and waiting for it.

#include "libs/zqh_common/src/error.h"

#include <string>
#include <vector>

namespace vantor::platform {

// Starts `argv` (argv[0] found on PATH) with this process's environment and none of its
// descriptors beyond the standard three, and waits for it: its exit status (-1 when a signal
// ended it), or why it could not start.
zqh_common::Result<int> run_and_wait(const std::vector<std::string>& argv);

}  // namespace vantor::platform
