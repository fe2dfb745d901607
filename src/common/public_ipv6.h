#pragma once

// This machine's public IPv6 address, for the IPv6 punch of both sides. One process-wide record
// holds the address (found by the probe, never cleared) and the time of the last probe on the
// process clock; every function here may run on any thread and holds the record's lock only to
// copy or store it.

#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/zqh_common/src/error.h"

#include "libs/zqh_common/src/async/runtime.h"

namespace vantor::common {

// The recorded public IPv6 address, if any.
std::optional<boost::asio::ip::address_v6> public_ipv6();
// Replaces the recorded address (what a successful probe does).
void record_public_ipv6(const boost::asio::ip::address_v6& address);

// Where the probe's STUN queries run: as a task of the caller's executor (a probe loop on a
// runtime of its own, which waits for them there), or on a thread and runtime of their own (a
// session's connect: the session's runtime ends with its close, which must not wait for them).
enum class StunQueries { OnCallersExecutor, OnOwnThread };

// Probes at most once a minute: false, touching nothing, when the last probe is less than 60 s
// old. The probe asks the system which source address it would use towards the public IPv6
// internet (no datagram leaves) and records it when it is global unicast, then starts the STUN
// queries (race_stun_servers_ipv6) where `stun` says, without waiting for them.
zqh_common::Task<bool> get_public_ipv6(StunQueries stun = StunQueries::OnCallersExecutor);

// The STUN servers of the probe: the built-in rendezvous host at port 3478; none when no host
// is built in, and then nothing is asked.
std::vector<std::string> get_stun_servers();
// Asks every STUN server at once; the first IPv6 answer within 5 s is recorded.
zqh_common::Task<void> race_stun_servers_ipv6();
// The address a STUN server ("host:port", "[v6]:port") sees for a UDP socket on the unspecified
// IPv6 address: a Binding request resent every second, given up after 10 s (process clock).
struct StunAnswer {
  std::string server;
  boost::asio::ip::udp::endpoint mapped;
};
zqh_common::Task<zqh_common::Result<StunAnswer>> query_stun_ipv6(std::string server);

// A UDP socket bound on the recorded address (port chosen by the system), shared with the punch
// that runs on it, and its address in the rendezvous encoding for the `socket_addr_v6` fields.
// Both are empty when nothing is recorded or the bind fails (logged).
struct Ipv6PunchSocket {
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::string encoded_addr;
};
zqh_common::Task<Ipv6PunchSocket> bind_ipv6_punch_socket();

}  // namespace vantor::common
