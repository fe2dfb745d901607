#include "src/client/local_key_state.h"

#include "libs/keyjet/src/x11/keyjet.h"

namespace vantor::client {

bool local_key_state(const keyjet::Key& key) {
  bool down = false;
  keyjet::with_shared_injector([&](keyjet::Keyjet& injector) { down = injector.key_is_down(key); });
  return down;
}

}  // namespace vantor::client
