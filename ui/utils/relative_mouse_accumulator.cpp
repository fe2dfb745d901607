#include "ui/utils/relative_mouse_accumulator.h"

#include <algorithm>
#include <cmath>

namespace vantor::ui {

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  accumX_ += dx;
  accumY_ += dy;
  const double wholeX = std::trunc(accumX_);
  const double wholeY = std::trunc(accumY_);
  if (wholeX == 0 && wholeY == 0) return std::nullopt;
  const double limit = maxDelta_;
  const double sentX = std::clamp(wholeX, -limit, limit);
  const double sentY = std::clamp(wholeY, -limit, limit);
  accumX_ -= sentX;
  accumY_ -= sentY;
  return RelativeMouseDelta{static_cast<int>(sentX), static_cast<int>(sentY)};
}

}  // namespace vantor::ui
