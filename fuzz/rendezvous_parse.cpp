// Parses arbitrary bytes as a RendezvousMessage through the codec layer, and the address codec
// on every address field that came through.
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "proto/rendezvous.pb.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto parsed = base::parse<zqh::RendezvousMessage>(std::span(data, size));
  if (!parsed) return 0;
  const std::string once = base::encode(*parsed.value);
  auto again = base::parse<zqh::RendezvousMessage>(once);
  if (!again || base::encode(*again.value) != once) std::abort();
  const auto& m = *parsed.value;
  for (const std::string* addr : {&m.punch_hole().socket_addr(), &m.punch_hole_response().socket_addr(),
                                  &m.local_addr().local_addr(), &m.relay_response().socket_addr_v6()}) {
    (void)zqh_common::decode_socket_addr(*addr);
  }
  return 0;
}
