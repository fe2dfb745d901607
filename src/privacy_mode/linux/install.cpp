#include "src/privacy_mode/linux/install.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ipc/handle.h"
#include "src/privacy_mode/linux/saved_state.h"
#include "src/privacy_mode/linux/watchdog.h"
#include "src/privacy_mode/linux/x11_privacy.h"
#include "src/privacy_mode/registry.h"

namespace vantor::privacy_mode::linux_x11 {

void install_privacy_mode() {
  auto state_path = default_state_path();
  if (!state_path) {
    zqh_common::log::target("vantor::privacy_mode::linux")->error("No private runtime folder: privacy mode is off");
    return;
  }
  restore_leftover_state(*state_path, make_xinput_devices);
  // The platform exists before the registry that it tells when privacy mode ended by itself.
  auto tell_registry = std::make_shared<std::function<void()>>();
  auto platform = std::make_shared<X11Privacy>(X11PrivacyOptions{
      .display = {},
      .state_path = *state_path,
      .watchdog_program = default_watchdog_program(),
      .devices = make_xinput_devices,
      .on_ended = [tell_registry] { (*tell_registry)(); },
  });
  std::map<std::string, Factory> impls{
      {kDefaultImplKey, [platform](const std::string& key) { return std::make_unique<PrivacyMode>(key, platform); }}};
  auto registry = std::make_shared<Registry>(std::move(impls), kDefaultImplKey, [] {
    return zqh_common::config::Config::get_option("privacy-mode-impl-key");
  });
  *tell_registry = [weak = std::weak_ptr<Registry>(registry)] {
    if (auto r = weak.lock()) r->on_platform_ended();
  };
  ipc::process_hooks().set_privacy_impl_key = [registry](const std::string& key) { registry->switch_impl(key); };
  set_backend(registry);
}

}  // namespace vantor::privacy_mode::linux_x11
