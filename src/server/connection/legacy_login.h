#pragma once

// A login that offers the previous agent's fixed password (migration from that agent).

#include "libs/zqh_common/src/async/runtime.h"

#include <string>

namespace vantor::server {

// Whether the previous password offered in a login admits the peer: only over a secured stream
// whose challenge carried the legacy marker. An accepted password becomes the permanent one.
// The check and the take-over run on worker threads.
zqh_common::Task<bool> accept_previous_password(std::string offered, bool secured, std::string challenge);

}  // namespace vantor::server
