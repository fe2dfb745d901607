// Datagrams from a peer into the reliable-UDP core and the endpoint's state machine: whatever
// arrives, the core answers with one of its return codes, never reads past a datagram and
// delivers no more than the caller's buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "libs/kcp_sys/src/ikcp.h"
#include "libs/kcp_sys/src/packet_def.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kcp_sys;
  if (size < 1) return 0;
  std::unique_ptr<KcpControlBlock, void (*)(KcpControlBlock*)> kcp(ikcp_new(0x01020304, nullptr), ikcp_release);
  ikcp_set_output(kcp.get(), [](const uint8_t*, int, KcpControlBlock*, void*) { return 0; });
  kcp->stream_mode = data[0] & 1;
  ikcp_set_nodelay(kcp.get(), data[0] >> 1 & 3, 10, 2, data[0] >> 3 & 1);
  ikcp_set_mtu(kcp.get(), 1200);
  const uint8_t one[] = {'x'};
  ikcp_send(kcp.get(), one, 1);
  ++data;
  --size;
  uint32_t now = 0;
  std::vector<uint8_t> out(4096);
  // Datagrams are length-prefixed (one byte); each is fed twice: as a KCP datagram, and as an
  // endpoint packet whose header the state machine reads.
  while (size > 0) {
    size_t len = std::min<size_t>(data[0], size - 1);
    std::vector<uint8_t> datagram(data + 1, data + 1 + len);  // exact size: overreads are caught
    int r = ikcp_feed(kcp.get(), datagram.data(), static_cast<long>(datagram.size()));
    if (r < -3 || r > 0) std::abort();
    KcpPacket packet = KcpPacket::from_datagram(datagram);
    if (packet.bytes().size() < KCP_PACKET_HEADER_LEN) std::abort();
    now += 7;
    ikcp_tick(kcp.get(), now);
    int n = ikcp_recv(kcp.get(), out.data(), static_cast<int>(out.size()));
    if (n > static_cast<int>(out.size())) std::abort();
    data += 1 + len;
    size -= 1 + len;
  }
  return 0;
}
