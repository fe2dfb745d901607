#include "libs/kcp_sys/src/packet_def.h"

#include <algorithm>

namespace kcp_sys {
namespace {
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

KcpPacket KcpPacket::from_payload(std::span<const uint8_t> payload) {
  KcpPacket p;
  p.bytes_.resize(KCP_PACKET_HEADER_LEN + payload.size());
  std::copy(payload.begin(), payload.end(), p.bytes_.begin() + KCP_PACKET_HEADER_LEN);
  return p;
}

KcpPacket KcpPacket::from_datagram(std::span<const uint8_t> datagram) {
  KcpPacket p;
  p.bytes_.assign(datagram.begin(), datagram.end());
  if (p.bytes_.size() < KCP_PACKET_HEADER_LEN) p.bytes_.resize(KCP_PACKET_HEADER_LEN, 0);
  return p;
}

KcpPacketHeader KcpPacket::header() const {
  const uint8_t* b = bytes_.data();
  return {{get32(b), get32(b + 4), get32(b + 8)}, b[12]};
}

void KcpPacket::set_conn_id(const ConnId& id) {
  put32(bytes_.data(), id.conv);
  put32(bytes_.data() + 4, id.src_session_id);
  put32(bytes_.data() + 8, id.dst_session_id);
}

}  // namespace kcp_sys
