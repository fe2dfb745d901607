#pragma once

#include <string>

namespace vantor {

// The version of this build, as reported to peers and shown to the user.
std::string version();

}  // namespace vantor
