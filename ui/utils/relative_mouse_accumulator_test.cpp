// test-label: ui
// Whole pixels out of fractional movement: truncation toward zero on both signs, the rest kept,
// and the 10,000 px clamp per axis with the surplus handed out later.
#include "ui/utils/relative_mouse_accumulator.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vantor::ui {
namespace {

TEST(RelativeMouseAccumulator, HandsOutWholePixelsAndKeepsTheRest) {
  struct Step {
    double dx, dy;
    std::optional<RelativeMouseDelta> out;
  };
  const std::vector<std::vector<Step>> runs{
      {{0.6, 0, std::nullopt}, {0.6, 0, RelativeMouseDelta{1, 0}}},
      {{-0.6, 0.3, std::nullopt}, {-0.6, 0.3, RelativeMouseDelta{-1, 0}}, {0, 0.5, RelativeMouseDelta{0, 1}}},
      {{25000, -30000, RelativeMouseDelta{10000, -10000}},
       {0, 0, RelativeMouseDelta{10000, -10000}},
       {0, 0, RelativeMouseDelta{5000, -10000}},
       {0, 0, std::nullopt}},
  };
  for (const std::vector<Step>& run : runs) {
    RelativeMouseAccumulator accumulator;
    for (const Step& step : run) EXPECT_EQ(accumulator.add(step.dx, step.dy), step.out) << step.dx << ", " << step.dy;
  }
  RelativeMouseAccumulator kept;
  kept.add(1.7, -2.25);
  EXPECT_NEAR(kept.accumX(), 0.7, 1e-9);
  EXPECT_NEAR(kept.accumY(), -0.25, 1e-9);
  kept.reset();
  EXPECT_EQ(kept.add(0.5, 0.5), std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
