#pragma once

// Securing a connection to a rendezvous server: the server proves itself with its long-term
// Ed25519 key, we seal a fresh session key for its ephemeral key and install it on the stream.
// The record checks themselves live in libs/zqh_common/src/wire/handshake.h.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"

#include <string_view>

namespace vantor::common {

// Deadline of each of the two handshake steps, and of reading a rendezvous reply.
inline constexpr uint64_t kRendezvousTimeoutMs = 18'000;

// Runs the client side of the key exchange on `stream`. True once a session key is installed;
// false when the server's first frame is no key exchange (the frame is consumed, the stream
// stays plain). Errors: an invalid key text, the deadline, a failed check of the server's
// records, a failed send or key installation.
zqh_common::Task<zqh_common::Result<bool>> secure_rendezvous_handshake(zqh_common::Stream& stream,
                                                                       std::string_view server_key_base64,
                                                                       bool log_success);

// The entry every caller uses, over TCP and WebSocket alike: succeeds only with the stream
// encrypted. A server that starts no key exchange is refused with kNoKeyExchangeError.
zqh_common::Task<zqh_common::Result<void>> secure_rendezvous_connection(zqh_common::Stream& stream,
                                                                        std::string_view server_key_base64);

inline constexpr std::string_view kNoKeyExchangeError =
    "Rendezvous server did not start a key exchange; refusing an unencrypted connection";

}  // namespace vantor::common
