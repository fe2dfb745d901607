#pragma once

// Storing a configuration pair that came from the other end of the configuration sync (the root
// service storing a user's pair, or a server process adopting the root service's). Blocking:
// writes the record files; call it on a worker thread.

#include "libs/zqh_common/src/config/config.h"

#include <optional>
#include <string>

namespace vantor::common {

// Stores `config` and then `config2`, the trusted-device grants of `config2` included; nothing
// or the error text of the refusal (what the other end is told).
std::optional<std::string> apply_synced_config(const zqh_common::config::Config& config,
                                               const zqh_common::config::Config2& config2);

}  // namespace vantor::common
