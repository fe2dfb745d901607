#pragma once

// The log target of the rendezvous mediators and their answers.

namespace vantor::rendezvous_mediator {

inline constexpr const char* kLog = "vantor::rendezvous_mediator";

}  // namespace vantor::rendezvous_mediator
