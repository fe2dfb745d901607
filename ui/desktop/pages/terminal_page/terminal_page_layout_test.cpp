// test-label: ui
// The terminal page's padding: whole lines centred vertically, the default where no line fits or
// the line height is not known or not usable.
#include "ui/desktop/pages/terminal_page/terminal_page_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantor::ui {
namespace {

TEST(TerminalPadding, WholeLinesCentredElseTheDefault) {
  const TerminalPadding fallback{5, 2, 5, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double height;
    std::optional<double> line;
    TerminalPadding padding;
  } cases[] = {
      {500, 16, {5, 2, 5, 2}},          // 31 lines, 4 left over
      {500, 19.2, {5, 0.4, 5, 0.4}},    // 26 lines of the 13 px font at 1.2
      {480, 16, {5, 0, 5, 0}},          // exactly 30 lines
      {10, 16, fallback},               // no whole line fits
      {500, std::nullopt, fallback},    // not laid out yet
      {500, 0, fallback},
      {500, -3, fallback},
      {500, nan, fallback},
      {500, inf, fallback},
      {0, 16, fallback},
      {-20, 16, fallback},
      {inf, 16, fallback},
      {nan, 16, fallback},
  };
  for (const Case& c : cases) {
    const TerminalPadding got = terminalPadding(c.height, c.line);
    EXPECT_NEAR(got.left, c.padding.left, 1e-9) << c.height;
    EXPECT_NEAR(got.top, c.padding.top, 1e-9) << c.height << " / " << c.line.value_or(-1);
    EXPECT_NEAR(got.right, c.padding.right, 1e-9);
    EXPECT_NEAR(got.bottom, c.padding.bottom, 1e-9);
  }
}

}  // namespace
}  // namespace vantor::ui
