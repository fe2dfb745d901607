#include "src/common/synced_config.h"

namespace vantor::common {

namespace cfg = zqh_common::config;

std::optional<std::string> apply_synced_config(const cfg::Config& config, const cfg::Config2& config2) {
  cfg::Config::set(config);
  // The plain store keeps the grants on disk as they are; they are written on their own, with
  // their validity check.
  cfg::Config2::set(config2);
  auto trust = cfg::Config2::store_trust_credentials(config2);
  if (!trust.ok()) return trust.error;
  return std::nullopt;
}

}  // namespace vantor::common
