#pragma once

#include <cstdint>
#include <span>

namespace vantor::rendezvous_mediator {

// The identifier both sides cache a cursor image under: XXH3-64 (seed 0) of width, height,
// hotspot x and y (4 bytes little-endian each) followed by the colour bytes, cut to 53 bits.
uint64_t cursor_hash(int32_t width, int32_t height, int32_t hotx, int32_t hoty, std::span<const uint8_t> colors);

}  // namespace vantor::rendezvous_mediator
