// How a terminal tab fits its grid into the page: whole text lines fill the height, centred
// vertically, with 5 px left and right. Until the emulator has reported a line height (or when
// the height cannot hold a line) the default padding applies. Pure; any thread.
#pragma once

#include <QMargins>

#include <optional>

namespace vantor::ui {

// The padding around the terminal when no better one can be computed: 5 left and right, 2 top
// and bottom.
inline constexpr QMargins kTerminalDefaultPadding{5, 2, 5, 2};
// The font size and line height factor the emulator view is given (the system monospace font).
inline constexpr double kTerminalFontSize = 13.0;
inline constexpr double kTerminalLineHeightFactor = 1.2;
inline constexpr double kTerminalBackgroundOpacity = 0.7;

struct TerminalPadding {
  double left = 5, top = 2, right = 5, bottom = 2;
  bool operator==(const TerminalPadding&) const = default;
};

// `height`: the page's available height; `lineHeight`: the emulator's cell height in logical
// pixels, none while unknown.
TerminalPadding terminalPadding(double height, std::optional<double> lineHeight);

}  // namespace vantor::ui
