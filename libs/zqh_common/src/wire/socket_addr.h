#pragma once
// The socket-address encoding of the rendezvous protocol (`socket_addr`, `local_addr` and
// `socket_addr_v6` fields). IPv4 addresses are mixed with a clock value so that they do not
// appear in the clear; rendezvous servers and peers all decode them the same way.

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>

namespace zqh_common {

using SocketAddr = boost::asio::ip::udp::endpoint;

// Current time in microseconds since the Unix epoch, truncated to 32 bits (0 before 1970).
std::uint32_t socket_addr_clock();

// Encodes `addr` at clock value `t`: 0 to 11 bytes for IPv4 (also for IPv4-mapped and
// IPv4-compatible IPv6 addresses other than ::1), 18 bytes for IPv6.
std::string encode_socket_addr(const SocketAddr& addr, std::uint32_t t);
inline std::string encode_socket_addr(const SocketAddr& addr) {
  return encode_socket_addr(addr, socket_addr_clock());
}

// Decodes any byte string: 0 to 16 bytes give IPv4, 18 bytes IPv6 (no flow info or scope),
// every other length the IPv6 unspecified address with port 0.
SocketAddr decode_socket_addr(std::string_view bytes);

}  // namespace zqh_common
