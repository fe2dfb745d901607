#include "src/common/builtin_config.h"

#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"

namespace vantor::common {

namespace cfg = zqh_common::config;

void apply_custom_client_config() {
  // The server, its key and the API address override the user's choice only when the build
  // supplies them; an empty override would lock the user out of configuring a server.
  const std::pair<std::string_view, std::string_view> servers[] = {
      {"custom-rendezvous-server", kBuiltinRendezvousHost},
      {"key", kBuiltinRendezvousKey},
      {"api-server", kBuiltinApiServer},
  };
  for (auto [key, value] : servers)
    if (!value.empty()) cfg::OVERRIDE_SETTINGS.set(std::string(key), std::string(value));
  // Likewise the server settings are hidden only behind a server of the build's own: without one
  // they are the only place where the user sets the servers.
  if (!kBuiltinRendezvousHost.empty()) cfg::BUILTIN_SETTINGS.set("hide-server-settings", "Y");
  // Recording, audio and camera stay features of this build: none of them is forced off.
  cfg::BUILTIN_SETTINGS.set("hide-powered-by-me", "Y");
  cfg::DEFAULT_LOCAL_SETTINGS.set("lang", "en");
  cfg::BUILTIN_SETTINGS.set("disable-change-id", "Y");
  cfg::DEFAULT_SETTINGS.set("allow-numeric-one-time-password", "Y");
  cfg::DEFAULT_SETTINGS.set("temporary-password-length", "6");
  cfg::BUILTIN_SETTINGS.set("hide-stop-service", "Y");
}

std::string builtin_option_value(const std::string& key) { return cfg::BUILTIN_SETTINGS.get(key).value_or(""); }

bool is_custom_client() { return cfg::kAppName != "Lumeo"; }

std::array<uint8_t, 32> hashed_machine_uid() {
  auto uid = zqh_common::get_machine_uid();
  return zqh_common::sha256_concat(uid, {});
}

}  // namespace vantor::common
