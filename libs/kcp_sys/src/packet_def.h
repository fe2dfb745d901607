// Datagrams of the reliable-UDP endpoint: a 14-byte header naming the connection, then the
// payload (connect data, or KCP segments of the connection's core).
//   conv:4 src_session_id:4 dst_session_id:4 flag:1 reserved:1   (little-endian)
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kcp_sys {

inline constexpr size_t KCP_PACKET_HEADER_LEN = 14;

namespace KcpPacketHeaderFlags {
inline constexpr uint8_t SYN = 0x01;
inline constexpr uint8_t ACK = 0x02;
inline constexpr uint8_t FIN = 0x04;
inline constexpr uint8_t DATA = 0x08;
inline constexpr uint8_t RST = 0x10;
inline constexpr uint8_t PING = 0x20;
inline constexpr uint8_t PONG = 0x40;
// The flags the connection state machine looks at.
inline constexpr uint8_t STATE_MASK = SYN | ACK | FIN | DATA | RST;
}  // namespace KcpPacketHeaderFlags

struct ConnId {
  uint32_t conv = 0;
  uint32_t src_session_id = 0;
  uint32_t dst_session_id = 0;
  bool operator==(const ConnId&) const = default;
};

struct ConnIdHash {
  size_t operator()(const ConnId& id) const {
    uint64_t h = id.conv;
    h = h * 0x9E3779B97F4A7C15ull ^ id.src_session_id;
    h = h * 0x9E3779B97F4A7C15ull ^ id.dst_session_id;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct KcpPacketHeader {
  ConnId id;
  uint8_t flag = 0;
};

class KcpPacket {
 public:
  KcpPacket() = default;  // an empty packet: 14 zero bytes
  static KcpPacket empty() { return KcpPacket(); }
  static KcpPacket from_payload(std::span<const uint8_t> payload);
  // The datagram as it is, zero-extended to at least 14 bytes.
  static KcpPacket from_datagram(std::span<const uint8_t> datagram);

  KcpPacketHeader header() const;
  ConnId conn_id() const { return header().id; }
  uint8_t flag() const { return bytes_[12]; }
  void set_conn_id(const ConnId& id);
  void set_flag(uint8_t flag) { bytes_[12] = flag; }
  void add_flag(uint8_t flag) { bytes_[12] |= flag; }
  void clear_flag(uint8_t flag) { bytes_[12] &= static_cast<uint8_t>(~flag); }
  bool has(uint8_t flag) const { return (bytes_[12] & flag) != 0; }

  std::span<const uint8_t> payload() const { return {bytes_.data() + KCP_PACKET_HEADER_LEN, bytes_.size() - KCP_PACKET_HEADER_LEN}; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(KCP_PACKET_HEADER_LEN, 0);
};

}  // namespace kcp_sys

template <>
struct fmt::formatter<kcp_sys::ConnId> : fmt::formatter<std::string_view> {
  auto format(const kcp_sys::ConnId& id, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "ConnId {{ conv: {}, src_session_id: {}, dst_session_id: {} }}", id.conv,
                          id.src_session_id, id.dst_session_id);
  }
};

template <>
struct fmt::formatter<kcp_sys::KcpPacket> : fmt::formatter<std::string_view> {
  auto format(const kcp_sys::KcpPacket& p, format_context& ctx) const {
    auto h = p.header();
    return fmt::format_to(ctx.out(),
                          "KcpPacket {{ header: KcpPacketHeader {{ conv: {}, src_session_id: {}, dst_session_id: {}, "
                          "flag: {:#04x} }}, payload: {} bytes }}",
                          h.id.conv, h.id.src_session_id, h.id.dst_session_id, h.flag, p.payload().size());
  }
};
