// Parses arbitrary bytes as a peer-protocol Message through the codec layer. Whatever parses
// must re-encode to bytes that parse again to the same encoding; nothing may crash, and a large
// declared length in a short input must fail without a large allocation. The generated-code
// shortcut of parsing must give exactly the read pass's answer.
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/render.h"
#include "proto/message.pb.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  auto parsed = base::parse<zqh::Message>(input);
  zqh::Message by_read_pass;
  const auto read_pass_error = base::detail::parse_by_reflection(input, by_read_pass);
  if (parsed.error != read_pass_error.value_or("")) std::abort();
  if (!parsed) return 0;
  if (base::encode(by_read_pass) != base::encode(*parsed.value)) std::abort();
  const std::string once = base::encode(*parsed.value);
  auto again = base::parse<zqh::Message>(once);
  if (!again || base::encode(*again.value) != once) std::abort();
  (void)base::debug_string(*parsed.value);
  return 0;
}
