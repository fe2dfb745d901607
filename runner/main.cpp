#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "libs/zqh_common/src/lib/log.h"

#include <spdlog/spdlog.h>
#include "src/core_main/core_main.h"
#include "src/version.h"
#ifdef VANTOR_WITH_TRAY
#include "src/tray/tray.h"
#endif

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
#ifdef VANTOR_WITH_TRAY
  vantor::core_main::set_tray(vantor::tray::start_tray);
#endif
  auto result = vantor::core_main::core_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (result.kind) {
    case vantor::core_main::LaunchResult::Failed:
      std::cerr << "Command failed: " << result.error << std::endl;
      zqh_common::log::target("vantor::core_main")->error("Command failed: {}", result.error);
      return 1;
    case vantor::core_main::LaunchResult::Done:
      return result.exit_code;
    case vantor::core_main::LaunchResult::StartUi:
      break;
  }
  // The window lives in the UI module, which this program does not load yet.
  std::cout << "Vantor " << vantor::version() << "\n";
  // The link to the server process runs on a thread of its own until the process ends: leave
  // without running the destructors of what that thread still uses.
  std::cout.flush();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::_Exit(0);
}
