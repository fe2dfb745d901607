// Parses arbitrary bytes as a peer-protocol Message through the codec layer. Whatever parses
// must re-encode to bytes that parse again to the same encoding; nothing may crash, and a large
// declared length in a short input must fail without a large allocation.
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/render.h"
#include "proto/message.pb.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto parsed = base::parse<zqh::Message>(std::span(data, size));
  if (!parsed) return 0;
  const std::string once = base::encode(*parsed.value);
  auto again = base::parse<zqh::Message>(once);
  if (!again || base::encode(*again.value) != once) std::abort();
  (void)base::debug_string(*parsed.value);
  return 0;
}
