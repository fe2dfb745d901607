#include <cstring>
#include <iostream>

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/builtin_config.h"
#include "src/common/crash_handler.h"
#include "src/ipc/client.h"
#include "src/server/connection/cm_link.h"
#include "src/server/input_service/modifiers.h"
#include "src/server/server_start.h"
#include "src/trusted_devices/ipc_rules.h"
#include "src/version.h"
#include "src/whiteboard/client.h"
#include "src/whiteboard/overlay.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Before anything reads an option, in every mode.
  vantor::common::apply_custom_client_config();
  // A crash lets go of the modifier keys this process may have pressed on the user's behalf.
  vantor::common::install_crash_handler(vantor::server::input_service::release_modifier_keys);
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantor::version() << "\n";
    return 0;
  }
  // The shared helpers reach the "--server" process (and the UI's "_url") over IPC.
  vantor::ipc::install_ipc_services();
  if (argc > 1 && std::strcmp(argv[1], "--server") == 0) {
    zqh_common::log::init_log_once("server");
    // Incoming connections are shown to the local user by the connection manager.
    vantor::server::install_cm_link();
    // Option, password and salt changes keep the trusted-device grants in line.
    vantor::trusted_devices::install_ipc_rules();
    vantor::whiteboard::set_enabled(true);
    vantor::server::start_server(true, false);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--whiteboard") == 0) {
    zqh_common::log::init_log_once("whiteboard");
    const int code = vantor::whiteboard::run_overlay();
    // The IPC thread may still hold its runtime: end without running static destructors.
    spdlog::shutdown();
    std::_Exit(code);
  }
  std::cout << "Vantor " << vantor::version() << "\n";
  return 0;
}
