#pragma once

// The client side of the key exchange that secures every stream to a rendezvous server (TCP
// and WebSocket alike): the server proves its long-term key, this side chooses the session key.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"

#include <string>

namespace vantor::common {

inline constexpr uint64_t kRendezvousHandshakeTimeoutMs = 18'000;

// The rendezvous server's public key text (Base64) from the local configuration.
std::string rendezvous_server_key();

// Runs the key exchange on `stream` and installs the session key. A server that starts no key
// exchange is refused: nothing is ever sent to a rendezvous server in the clear.
zqh_common::Task<zqh_common::Result<void>> secure_rendezvous_connection(zqh_common::Stream& stream,
                                                                        const std::string& key_text);

}  // namespace vantor::common
