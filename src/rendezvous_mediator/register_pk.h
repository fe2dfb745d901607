#pragma once

// Announcing this device's public key to a rendezvous server, and the one send operation both
// registration loops use for rendezvous messages on their transport.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/udp.h"
#include "proto/rendezvous.pb.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vantor::rendezvous_mediator {

// The registration loop's transport: its UDP socket with the server's address, or its stream.
struct UdpTransport {
  zqh_common::FramedUdpSocket* socket;
  boost::asio::ip::udp::endpoint server;
};
using MediatorTransport = std::variant<UdpTransport, zqh_common::Stream*>;

// While set, the server demands that this device be deployed first; RegisterPk is throttled.
extern std::atomic<bool> SERVER_REQUIRES_DEPLOYMENT;
// Set once a RegisterPk went out from this process.
extern std::atomic<bool> REGISTER_PK_SENT;

// Minimum time between two RegisterPk while deployment is demanded.
inline constexpr auto kDeploymentThrottle = std::chrono::milliseconds(30'000);

// When the last RegisterPk was sent while the throttle applied.
std::optional<zqh_common::Clock::TimePoint> last_register_pk();
void clear_last_register_pk();

zqh_common::Task<zqh_common::Result<void>> send_rendezvous_message(const zqh::RendezvousMessage& message,
                                                                   MediatorTransport transport);

// Sends this device's id, uuid and public key; skipped (success) while deployment is demanded and
// the last one is less than 30 s old.
zqh_common::Task<zqh_common::Result<void>> register_pk(MediatorTransport transport);

}  // namespace vantor::rendezvous_mediator
