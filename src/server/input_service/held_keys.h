#pragma once

// The keys the service pressed and has not released: recorded with the time of their press,
// released when a peer leaves one down for 6 minutes (a timer looks every 10 s) and all at once
// when the process ends. Any thread.

#include "src/server/input_service/injection_tasks.h"

#include <chrono>
#include <cstddef>

namespace vantor::server::input_service {

inline constexpr std::chrono::minutes kHeldKeyTimeout{6};
inline constexpr std::chrono::seconds kKeyReleasePeriod{10};
// Keys remembered as held at once, of all connections: far more than keyboards have.
inline constexpr size_t kMaxKeysDown = 4096;

// Down: (re)records `key` as pressed now; up: forgets it.
void record_key_state(const PendingKeyRelease& key, bool down);
// Releases keys held for kHeldKeyTimeout or longer, or every recorded key when `at_exit` is set.
void fix_key_down_timeout(bool at_exit);
// Once per process: stops all further injection and releases every recorded key; returns once
// the releases were injected (at most 2 s), so that the caller may end the process.
void fix_key_down_timeout_at_exit();
// Whether the process is ending: no key or mouse event is injected any more.
bool exiting();

// Starts the 10 s release timer and the handler of SIGINT and SIGTERM, which releases every key,
// waits for the releases to be injected and ends the process with status 0.
void start_key_release_timer();

}  // namespace vantor::server::input_service
