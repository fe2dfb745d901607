#pragma once

// A login that offers the previous agent's fixed password (migration from that agent).

#include "libs/zqh_common/src/async/runtime.h"

#include <string>
#include <string_view>

namespace vantor::server {

// Whether a login may still offer the previous agent's fixed password: the stream is secured,
// the challenge carried the legacy marker, this is not an extra instance (an instance slot) and
// the previous agent's hashes are still there.
bool previous_password_route_open(bool secured, std::string_view challenge);

// Whether the previous password offered in a login admits the peer: only while the route is
// open. An accepted password becomes the permanent one. The check and the take-over run on
// worker threads.
zqh_common::Task<bool> accept_previous_password(std::string offered, bool secured, std::string challenge);

}  // namespace vantor::server
