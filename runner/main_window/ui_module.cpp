#include "runner/main_window/ui_module.h"

#include "runner/main_window/run_ui.h"

extern "C" __attribute__((visibility("default"))) int vantor_run_ui(int argc, char** argv) {
  return vantor::runner::run_ui(argc, argv);
}
