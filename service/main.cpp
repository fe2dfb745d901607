#include <cstring>
#include <iostream>

#include "libs/zqh_common/src/lib/log.h"
#include "service/service_ipc.h"
#include "src/platform/linux/service_units.h"
#include "src/common/builtin_config.h"
#include "src/common/crash_handler.h"
#include "vantor/version.h"

#ifdef VANTOR_TEST_CONSOLE_FAKE
#include "src/platform/linux/console_owner.h"

#include <cstdlib>
#include <string>

// The test build's console user: a graphical session of the uid the environment names.
static void fake_console_user() {
  const char* uid = std::getenv("VANTOR_TEST_CONSOLE_UID");
  if (!uid) return;
  const uid_t console = static_cast<uid_t>(std::stoul(uid));
  vantor::platform::set_seat0_query([console] {
    return std::optional<vantor::platform::SeatSession>(vantor::platform::SeatSession{"test", console, "user", "x11", ":0", 0});
  });
}
#endif

int main(int argc, char** argv) {
  // Before anything reads an option, in every mode.
  vantor::common::apply_custom_client_config();
  vantor::common::install_crash_handler({});
#ifdef VANTOR_TEST_CONSOLE_FAKE
  fake_console_user();
#endif
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << vantor::kVersion << "\n";
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--write-plists") == 0) {
    if (auto written = vantor::platform::write_service_units(); !written) {
      std::cerr << "Failed to write plists: " << written.error().message << "\n";
      return 1;
    }
    return 0;
  }
  // Any other arguments are ignored: the service manager starts the service without any.
  zqh_common::log::init_log_once("service");
  return vantor::service::run_service_ipc() ? 0 : 1;
}
