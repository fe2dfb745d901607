#include "src/rendezvous_mediator/cursor_hash.h"

#include <xxhash.h>

#include <array>
#include <memory>

namespace vantor::rendezvous_mediator {

uint64_t cursor_hash(int32_t width, int32_t height, int32_t hotx, int32_t hoty, std::span<const uint8_t> colors) {
  std::array<uint8_t, 16> header;
  const int32_t fields[] = {width, height, hotx, hoty};
  for (size_t f = 0; f < 4; ++f)
    for (size_t b = 0; b < 4; ++b) header[f * 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[f]) >> (8 * b));
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
  XXH3_64bits_reset(state.get());
  XXH3_64bits_update(state.get(), header.data(), header.size());
  XXH3_64bits_update(state.get(), colors.data(), colors.size());
  return XXH3_64bits_digest(state.get()) & ((uint64_t{1} << 53) - 1);
}

}  // namespace vantor::rendezvous_mediator
