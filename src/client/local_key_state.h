#pragma once

// The local keyboard's key and lock states as the controlling side's key mapping needs them,
// read through the process-wide injector. Any thread.

#include "libs/keyjet/src/key.h"

namespace vantor::client {

// Whether the key is down (for lock keys: whether the X server has the lock on).
bool local_key_state(const keyjet::Key& key);

}  // namespace vantor::client
