#include "libs/keyjet/src/grapheme.h"

namespace keyjet {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool extends(char32_t c) {
  return in(c, 0x0300, 0x036F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
         in(c, 0xFE20, 0xFE2F) || in(c, 0xFE00, 0xFE0F) || in(c, 0xE0100, 0xE01EF) || in(c, 0x1F3FB, 0x1F3FF) ||
         in(c, 0xE0020, 0xE007F) || c == 0x200C || c == kZeroWidthJoiner;
}

bool regional_indicator(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

}  // namespace

std::size_t cluster_end(std::u32string_view text, std::size_t begin) {
  std::size_t indicators = regional_indicator(text[begin]) ? 1 : 0;  // regional indicators in the cluster
  std::size_t i = begin + 1;
  for (; i < text.size(); ++i) {
    const char32_t c = text[i];
    const char32_t prev = text[i - 1];
    const bool join = extends(c) || prev == kZeroWidthJoiner || (prev == U'\r' && c == U'\n') ||
                      (regional_indicator(c) && regional_indicator(prev) && indicators == 1);
    if (!join) break;
    if (regional_indicator(c)) ++indicators;
  }
  return i;
}

}  // namespace keyjet
