#include <chrono>
#include <cstdio>
#include <iostream>

#include <spdlog/spdlog.h>
#include "src/core_main/core_main.h"
#include "src/ui_cm_interface/cm_ipc.h"
#include "src/ui_ffi/vantor_wire.h"
#include "src/version.h"
#ifdef VANTOR_WITH_TRAY
#include "src/tray/tray.h"
#endif
#ifdef VANTOR_WITH_UI
#include <dlfcn.h>

#include "runner/main_window/ui_module.h"
#else
#include <string>
#include <vector>

#include "src/common/process.h"
#endif

#ifdef VANTOR_WITH_UI
namespace {

// Loads the UI module and runs its UI; 1 with the reason on standard error when it does not load.
int run_ui_module(int argc, char** argv) {
  void* module = dlopen(kVantorUiModule, RTLD_LAZY | RTLD_GLOBAL);
  void* entry = module ? dlsym(module, "vantor_run_ui") : nullptr;
  if (!entry) {
    const char* why = dlerror();
    std::fprintf(stderr, "Vantor: cannot load the user interface: %s\n", why ? why : "no entry point");
    return 1;
  }
  return reinterpret_cast<decltype(&vantor_run_ui)>(entry)(argc, argv);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef VANTOR_WITH_TRAY
  vantor::core_main::set_tray(vantor::tray::start_tray);
#endif
  // Ends the process itself unless the UI is to start.
  vantor_core_main();
#ifdef VANTOR_WITH_UI
  const int code = run_ui_module(argc, argv);
#else
  // A build without the UI module has no window to show; its connection manager serves the
  // server process all the same.
  (void)argc;
  (void)argv;
  const std::vector<std::string> arguments = vantor::common::process_arguments();
  if (!arguments.empty() && arguments.front() == "--cm") {
    vantor::core_main::run_cm_without_window();
  } else {
    std::cout << "Vantor " << vantor::version() << "\n";
  }
  const int code = 0;
#endif
  // The link to the server process runs on a thread of its own until the process ends: leave
  // without running the destructors of what that thread still uses, once it has written the
  // local user's last decisions (closing the manager's window closes every connection).
  vantor::ui_cm_interface::flush_outbound(std::chrono::seconds(2));
  std::cout.flush();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(code);
}
