// Sub-pixel movement of the emulated relative mouse: fractions add up until they make whole
// pixels, and a single huge jump is handed out at most 10,000 px per call.
#pragma once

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

  // The whole pixels gathered so far (each axis clamped to ±10,000, the surplus kept), or
  // nothing while both are below one pixel.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { accumX_ = accumY_ = 0; }

  double accumX() const { return accumX_; }
  double accumY() const { return accumY_; }

 private:
  double accumX_ = 0;
  double accumY_ = 0;
};

}  // namespace vantor::ui
