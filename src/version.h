#pragma once

#include <string>

namespace vantor {

// The version of the peer and rendezvous protocols this build speaks. It is what a peer or a
// rendezvous server is told as "our version" (login request, peer information, rendezvous
// answers), and what peers gate features on, so it moves only with the protocol, never with a
// release of this program.
inline constexpr const char* kProtocolVersion = "1.5.3";

// The version of this build, for --version, log lines and update checks.
std::string version();

}  // namespace vantor
