#pragma once

// The core's main entry as the application executable calls it: once, on its main thread,
// before the UI starts (the C export `vantor_core_main` of vantor_wire.h, which reads the
// process's own arguments).

#include <string>
#include <vector>

namespace vantor::ui_ffi {

// Ignores SIGPIPE, then runs the command-line dispatch on `args` (the process arguments without
// the program path). True when the UI is to start. A command that is done ends the process with
// its status (0 unless the command says otherwise); a failed one writes "Command failed: " and
// the error to standard error and the log, and ends the process with status 1.
bool run_core_entry(const std::vector<std::string>& args);

}  // namespace vantor::ui_ffi
