// The UI module: `run_ui` and the UI library it draws with, in a shared object of their own that
// `runner/main.cpp` loads (globally, so that the core finds the UI's plugin entry points among the
// process's symbols) only where the core's entry has decided that the process shows a window. The
// server, the service and the one-shot commands therefore never map or relocate the UI library,
// nor the toolkit parts that only it uses. Main thread.
#pragma once

// The module's file name, found through the program's library path.
inline constexpr const char* kVantorUiModule = "libvantor_ui.so";

extern "C" {
// vantor::runner::run_ui under a name that the program looks up in the loaded module.
int vantor_run_ui(int argc, char** argv);
}
