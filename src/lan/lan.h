#pragma once

// LAN discovery, the answering side: controlling sides on the same network send a
// `PeerDiscovery` ping to UDP port 21119 and this machine answers with a pong describing itself.
// Also the two lookups the discovering side shares: the local address toward a target and the
// hardware address of the interface that holds a local address.
//
// The listener blocks the thread that runs it for the life of the process; the lookups are
// blocking and may run on any thread.

#include "libs/zqh_common/src/error.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace vantor::lan {

inline constexpr uint16_t kDiscoveryPort = 21119;

// Binds 0.0.0.0:21119 and answers pings from then on. Returns only when the socket cannot be
// bound or configured, with that error. "enable-lan-discovery" is read for every ping, so
// turning discovery off needs no restart. At most 64 pongs go out per second of the process
// clock; pings beyond them are dropped.
[[nodiscard]] zqh_common::Error start_lan_listener();

// The local IP address the system would send from to reach `target` (IPv4; nothing is sent).
zqh_common::Result<boost::asio::ip::address> get_local_addr_toward(const boost::asio::ip::udp::endpoint& target);

// "aa:bb:cc:dd:ee:ff" of the first interface that carries exactly `local` and has a hardware
// address; empty when none does.
std::string get_mac_for_ip(const boost::asio::ip::address& local);

}  // namespace vantor::lan
