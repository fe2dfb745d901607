// Sub-pixel movement of relative mouse moves: fractions add up until they make whole pixels
// (truncated toward zero, the signed rest kept). The emulated lock's form hands a single huge
// jump out at most 10,000 px per call; touch pans and the runner's raw motion are not clamped.
#pragma once

#include <limits>
#include <optional>

namespace vantor::ui {

struct RelativeMouseDelta {
  int dx = 0;
  int dy = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

class RelativeMouseAccumulator {
 public:
  static constexpr int kMaxDelta = 10000;

  explicit RelativeMouseAccumulator(int maxDelta = kMaxDelta) : maxDelta_(maxDelta) {}
  static RelativeMouseAccumulator unclamped() { return RelativeMouseAccumulator(std::numeric_limits<int>::max()); }

  // The whole pixels gathered so far (each axis clamped to ±maxDelta, the surplus kept), or
  // nothing while both are below one pixel.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { accumX_ = accumY_ = 0; }

  double accumX() const { return accumX_; }
  double accumY() const { return accumY_; }

 private:
  int maxDelta_;
  double accumX_ = 0;
  double accumY_ = 0;
};

}  // namespace vantor::ui
