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

std::vector<std::u32string> grapheme_clusters(const std::u32string& text) {
  std::vector<std::u32string> out;
  std::size_t indicators = 0;  // regional indicators in the current cluster
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    bool join = false;
    if (!out.empty()) {
      const char32_t prev = out.back().back();
      join = extends(c) || prev == kZeroWidthJoiner || (prev == U'\r' && c == U'\n') ||
             (regional_indicator(c) && regional_indicator(prev) && indicators == 1);
    }
    if (join) {
      out.back() += c;
    } else {
      out.emplace_back(1, c);
      indicators = 0;
    }
    if (regional_indicator(c)) ++indicators;
  }
  return out;
}

}  // namespace keyjet
