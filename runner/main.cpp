#include <cstdio>
#include <iostream>

#include <spdlog/spdlog.h>
#include "src/core_main/core_main.h"
#include "src/ui_ffi/vantor_wire.h"
#include "src/version.h"
#ifdef VANTOR_WITH_TRAY
#include "src/tray/tray.h"
#endif

int main() {
#ifdef VANTOR_WITH_TRAY
  vantor::core_main::set_tray(vantor::tray::start_tray);
#endif
  // Ends the process itself unless the UI is to start.
  vantor_core_main();
  // The window lives in the UI module, which this program does not load yet.
  std::cout << "Vantor " << vantor::version() << "\n";
  // The link to the server process runs on a thread of its own until the process ends: leave
  // without running the destructors of what that thread still uses.
  std::cout.flush();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(0);
}
