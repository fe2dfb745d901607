#include "src/version.h"

#include "vantor/version.h"

namespace vantor {

std::string version() { return kVersion; }

}  // namespace vantor
