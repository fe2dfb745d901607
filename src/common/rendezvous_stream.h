#pragma once

// Reading one reply from a rendezvous server, and the server key that secures the link.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/rendezvous.pb.h"

#include <optional>
#include <string>

namespace vantor::common {

// The next rendezvous message, skipping at most one KeyExchange; nothing on time-out (18 s by
// default, per read), end of stream, a read error, an undecodable frame or a second KeyExchange.
zqh_common::Task<std::optional<zqh::RendezvousMessage>> next_rendezvous_message(
    zqh_common::Stream& stream, std::optional<uint64_t> timeout_ms = std::nullopt);

// The rendezvous server's public key (Base64): the option "key" of this process
// (`from_local_config`) or of the service process, else the key built into this build.
zqh_common::Task<std::string> rendezvous_server_key(bool from_local_config);

}  // namespace vantor::common
