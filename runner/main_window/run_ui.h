// The user interface of the application, started once the core's entry has decided that the
// process shows one: one QApplication for every window, which the process outlives (it ends
// through the host channel's "terminate", the UI or the core), and the host channel of each
// window the UI makes. Answers the exit code. Main thread.
#pragma once

namespace vantor::runner {

int run_ui(int argc, char** argv);

}  // namespace vantor::runner
