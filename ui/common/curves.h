// Timing curves of the shell's animations: the share of the way done after a share of the
// duration, both from 0 to 1. Pure functions, any thread.
#pragma once

#include <algorithm>

namespace vantor::ui {

// A cubic Bézier from (0, 0) to (1, 1) with the control points (x1, y1) and (x2, y2).
struct CubicCurve {
  double x1, y1, x2, y2;

  double transform(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0.0 || t == 1.0) return t;
    // x grows with the parameter for control points within [0, 1]: bisect for the parameter
    // whose x is `t`, to well under a pixel of any strip.
    double low = 0.0, high = 1.0;
    for (int step = 0; step < 40; ++step) {
      const double mid = (low + high) / 2;
      (at(x1, x2, mid) < t ? low : high) = mid;
    }
    return at(y1, y2, (low + high) / 2);
  }

 private:
  static double at(double a, double b, double s) {
    const double rest = 1 - s;
    return 3 * a * rest * rest * s + 3 * b * rest * s * s + s * s * s;
  }
};

// Starts briskly and settles slowly.
inline constexpr CubicCurve kEase{0.25, 0.1, 0.25, 1.0};

}  // namespace vantor::ui
