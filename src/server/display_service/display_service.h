#pragma once

#include <chrono>
#include <memory>

#include "libs/grabix/src/x11/display.h"
#include "proto/message.pb.h"
#include "src/server/service.h"

namespace vantor::server {

// How often the displays are checked (on the process clock).
inline constexpr std::chrono::milliseconds kDisplayCheckInterval{300};

// The "display" service: sends each subscriber the list of displays whenever it changes; a
// newcomer while others are subscribed makes the list go out again to everybody.
std::shared_ptr<GenericService> new_display_service();

// One display as peers read it.
zqh::DisplayInfo to_message(const grabix::DisplayInfo& d);

}  // namespace vantor::server
