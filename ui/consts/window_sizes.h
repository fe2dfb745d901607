// Sizes of the shell's windows, in logical pixels.
#pragma once

#include <QSize>

namespace vantor::ui {

// A window's border while it is not full screen.
inline constexpr double kWindowBorderWidth = 1;
// The resize border of a window that is neither full screen nor maximized.
inline constexpr double kWindowResizeEdgeSize = 5;
// The tab bar's height; none in full screen.
inline constexpr double kDesktopTabBarHeight = 28;

// The main window of a build that only accepts connections: its home page, and its settings.
inline QSize getIncomingOnlyHomeSize() { return {282, 338}; }
inline QSize getIncomingOnlySettingsSize() { return {768, 600}; }

}  // namespace vantor::ui
