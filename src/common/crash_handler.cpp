#include "src/common/crash_handler.h"

#include "libs/base/src/platform/crash_handler.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"

namespace vantor::common {

bool install_crash_handler(std::function<void()> crash_callback, std::chrono::milliseconds grace) {
  base::platform::CrashHooks hooks;
  hooks.set_option = [](const std::string& key, const std::string& value) {
    zqh_common::config::Config::set_option(key, value);
  };
  hooks.logger = zqh_common::log::target("base::platform");
  hooks.exit_hook = std::move(crash_callback);
  hooks.grace = grace;
  return base::platform::install_crash_handler(std::move(hooks));
}

}  // namespace vantor::common
