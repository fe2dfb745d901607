#include "libs/zqh_common/src/wire/socket_addr.h"

#include <array>
#include <optional>
#include <chrono>

namespace zqh_common {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using u128 = unsigned __int128;

// Maps ::a.b.c.d and ::ffff:a.b.c.d to IPv4; ::1 stays IPv6.
std::optional<address_v4> embedded_v4(const address_v6& a) {
  if (a.is_loopback()) return std::nullopt;
  const auto b = a.to_bytes();
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return std::nullopt;
  }
  const bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  const bool compatible = b[10] == 0 && b[11] == 0;
  if (!mapped && !compatible) return std::nullopt;
  return address_v4(address_v4::bytes_type{b[12], b[13], b[14], b[15]});
}

std::string encode_v4(const address_v4& address, std::uint16_t port, std::uint32_t t) {
  const auto b = address.to_bytes();
  const std::uint64_t a = std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 |
                          std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24;
  const u128 v = (u128{a + t} << 49) | (u128{t} << 17) | u128{port + (t & 0xFFFFu)};
  std::string out;
  for (u128 rest = v; rest != 0; rest >>= 8) out.push_back(static_cast<char>(rest & 0xFF));
  return out;
}

}  // namespace

std::uint32_t socket_addr_clock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return us < 0 ? 0 : static_cast<std::uint32_t>(us);
}

std::string encode_socket_addr(const SocketAddr& addr, std::uint32_t t) {
  const auto ip = addr.address();
  if (ip.is_v4()) return encode_v4(ip.to_v4(), addr.port(), t);
  if (auto v4 = embedded_v4(ip.to_v6())) return encode_v4(*v4, addr.port(), t);
  const auto b = ip.to_v6().to_bytes();
  std::string out(b.begin(), b.end());
  out.push_back(static_cast<char>(addr.port() & 0xFF));
  out.push_back(static_cast<char>(addr.port() >> 8));
  return out;
}

SocketAddr decode_socket_addr(std::string_view bytes) {
  if (bytes.size() <= 16) {
    u128 v = 0;
    for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
    const auto t = static_cast<std::uint32_t>(v >> 17);
    const auto a = static_cast<std::uint32_t>(static_cast<std::uint32_t>(v >> 49) - t);
    const auto port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) - t);
    const address_v4::bytes_type ab{static_cast<unsigned char>(a), static_cast<unsigned char>(a >> 8),
                                    static_cast<unsigned char>(a >> 16),
                                    static_cast<unsigned char>(a >> 24)};
    return {address_v4(ab), port};
  }
  if (bytes.size() == 18) {
    address_v6::bytes_type ab;
    for (size_t i = 0; i < 16; ++i) ab[i] = static_cast<unsigned char>(bytes[i]);
    const auto port = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[16]) |
                                                 static_cast<std::uint8_t>(bytes[17]) << 8);
    return {address_v6(ab), port};
  }
  return {address_v6::any(), 0};
}

}  // namespace zqh_common
