// test-label: rendezvous
#include "src/rendezvous_mediator/cursor_hash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

namespace vantor::rendezvous_mediator {
namespace {

// The reference: one-shot XXH3 of the concatenated bytes.
uint64_t reference(int32_t w, int32_t h, int32_t x, int32_t y, const std::vector<uint8_t>& colors) {
  std::vector<uint8_t> all;
  for (int32_t v : {w, h, x, y})
    for (int b = 0; b < 4; ++b) all.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
  all.insert(all.end(), colors.begin(), colors.end());
  return XXH3_64bits(all.data(), all.size()) % (uint64_t{1} << 53);
}

TEST(CursorHash, MatchesOneShotXxh3AtEveryLengthClass) {
  // Total lengths: 16 (header only), 17-128, 129-240 and beyond 240 bytes.
  for (size_t colors : {0, 1, 100, 200, 4096}) {
    std::vector<uint8_t> c(colors);
    for (size_t i = 0; i < colors; ++i) c[i] = static_cast<uint8_t>(i * 7 + 3);
    uint64_t h = cursor_hash(32, 32, -1, 5, c);
    EXPECT_EQ(h, reference(32, 32, -1, 5, c)) << colors;
    EXPECT_LT(h, uint64_t{1} << 53);
  }
}

TEST(CursorHash, HotspotMattersAndSameImageAgrees) {
  std::vector<uint8_t> c(64 * 64 * 4, 0x80);
  EXPECT_NE(cursor_hash(64, 64, 1, 2, c), cursor_hash(64, 64, 2, 1, c));
  EXPECT_EQ(cursor_hash(64, 64, 1, 2, c), cursor_hash(64, 64, 1, 2, std::vector<uint8_t>(c)));
}

}  // namespace
}  // namespace vantor::rendezvous_mediator
