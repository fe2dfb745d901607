#include "ui/desktop/pages/terminal_page/terminal_page_layout.h"

#include <cmath>

namespace vantor::ui {

TerminalPadding terminalPadding(double height, std::optional<double> lineHeight) {
  const TerminalPadding fallback;
  if (!std::isfinite(height) || height <= 0) return fallback;
  if (!lineHeight || !std::isfinite(*lineHeight) || *lineHeight <= 0) return fallback;
  const double lines = std::floor(height / *lineHeight);
  if (lines <= 0) return fallback;
  const double rest = height - lines * *lineHeight;
  if (!std::isfinite(rest) || rest < 0) return fallback;
  const double side = (fallback.left + fallback.right) / 2;
  return {side, rest / 2, side, rest / 2};
}

}  // namespace vantor::ui
