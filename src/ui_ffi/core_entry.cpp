#include "src/ui_ffi/core_entry.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/core_main/core_main.h"
#include "src/ui_ffi/vantor_wire.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {

bool run_core_entry(const std::vector<std::string>& args) {
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    std::fprintf(stderr, "Failed to ignore SIGPIPE: %s\n", std::strerror(errno));
    std::exit(1);
  }
  const auto result = core_main::core_main(args);
  switch (result.kind) {
    case core_main::LaunchResult::StartUi:
      return true;
    case core_main::LaunchResult::Done:
      std::exit(result.exit_code);
    case core_main::LaunchResult::Failed:
      std::fprintf(stderr, "Command failed: %s\n", result.error.c_str());
      zqh_common::log::target("vantor::ui")->error("Command failed: {}", result.error);
      std::exit(1);
  }
  std::abort();  // every outcome is handled above
}

}  // namespace vantor::ui_ffi

extern "C" bool vantor_core_main(void) { return vantor::ui_ffi::run_core_entry(vantor::common::process_arguments()); }

extern "C" void free_c_args(char** values, int32_t count) {
  if (!values || count <= 0) return;
  for (int32_t i = 0; i < count; ++i) std::free(values[i]);
  std::free(values);
}
