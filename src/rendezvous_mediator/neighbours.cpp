#include "src/rendezvous_mediator/neighbours.h"

namespace vantor::platform {
__attribute__((weak)) bool is_installed() { return false; }
}  // namespace vantor::platform
