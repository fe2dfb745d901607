#pragma once

// Confirms that a punched UDP path carries datagrams both ways before the reliable-UDP layer is
// started on it. Both ends run it at the same time on their own socket: each sends small probes
// ("LMP?" + an 8-byte token), answers the other's probes ("LMP!" + the same token), and stops on
// the answer to its own probe or on the peer's first real datagram; it gives up after 3 s of the
// process clock. The socket stays open and connected for the caller, and only this task may read
// it during the run.

#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"

namespace vantor::common {

// `socket` is connected to the peer's address. With `needs_data`, an answer to our probe alone
// does not end the run: only the peer's data does (the accepting side waits for the first
// reliable-UDP datagram this way). The result is nothing when our probe was answered, or a copy
// of the peer's first data datagram, to be fed to the layer above; a time-out is an error whose
// text gives the counts of the run.
zqh_common::Task<zqh_common::Result<std::optional<zqh_common::Bytes>>> confirm_udp_punch(
    std::shared_ptr<boost::asio::ip::udp::socket> socket, bool needs_data);

}  // namespace vantor::common
