// test-label: ui
// Whole pixels out of fractional movement: truncation toward zero on both signs, the rest kept,
// the 10,000 px clamp per axis with the surplus handed out later, and the unclamped form.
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

  // Unclamped, as for touch pans and the runner's raw motion.
  struct Run {
    const char* name;
    std::vector<Step> steps;
    double leftX, leftY;
  };
  const std::vector<Run> unclamped{
      {"three fifths of a point build up", {{0.4, 0, {}}, {0.4, 0, {}}, {0.4, 0, RelativeMouseDelta{1, 0}}}, 0.2, 0},
      {"negative halves stay negative", {{-1.5, 0, RelativeMouseDelta{-1, 0}}}, -0.5, 0},
      {"both axes at once", {{2.7, -3.2, RelativeMouseDelta{2, -3}}}, 0.7, -0.2},
      {"opposite moves cancel", {{0.5, 0, {}}, {-0.7, 0, {}}, {-0.6, 0, {}}, {-0.3, 0, RelativeMouseDelta{-1, 0}}}, -0.1, 0},
      {"a jump beyond the emulated clamp", {{25000, 0, RelativeMouseDelta{25000, 0}}}, 0, 0},
      {"still", {{0, 0, {}}}, 0, 0},
  };
  for (const Run& run : unclamped) {
    SCOPED_TRACE(run.name);
    RelativeMouseAccumulator accumulator = RelativeMouseAccumulator::unclamped();
    for (const Step& step : run.steps) EXPECT_EQ(accumulator.add(step.dx, step.dy), step.out);
    EXPECT_NEAR(accumulator.accumX(), run.leftX, 1e-9);
    EXPECT_NEAR(accumulator.accumY(), run.leftY, 1e-9);
  }
  RelativeMouseAccumulator kept;
  kept.add(1.7, -2.25);
  kept.reset();
  EXPECT_EQ(kept.add(0.5, 0.5), std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
