// Sizes of the shell's windows, in logical pixels.
#pragma once

#include <QMargins>
#include <QSize>

namespace vantor::ui {

// A window's border while it is not full screen.
inline constexpr double kWindowBorderWidth = 1;
// The resize border of a window that is neither full screen nor maximized.
inline constexpr double kWindowResizeEdgeSize = 5;
// The tab bar's height; none in full screen.
inline constexpr double kDesktopTabBarHeight = 28;

// The home page of a build that only accepts connections; its window adds the frame and title.
inline constexpr QSize imcomingOnlyHomeSize{280, 300};
// The main window of a build that only accepts connections: its home page, and its settings.
inline constexpr QSize getIncomingOnlyHomeSize() { return imcomingOnlyHomeSize + QSize(2, 38); }
inline constexpr QSize getIncomingOnlySettingsSize() { return {768, 600}; }

// The frame keeps no extra margin for resizing by dragging.
inline constexpr QMargins kDragToResizeAreaPadding{0, 0, 0, 0};

}  // namespace vantor::ui
