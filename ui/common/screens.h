// The local screens as rectangles, monitor requests to the main window, and placing a window
// on a screen or for a newly arrived connection. GUI thread.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "ui/generated_bridge/bridge.h"

namespace vantor::ui {

// Left, top, right, bottom in logical pixels; travels as {"l", "t", "r", "b"}.
struct ScreenRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
  QVariantMap toMap() const;
};

inline constexpr int kWindowBorderWidth = 1;

// Edges included.
bool isPointInRect(QPointF point, const ScreenRect& rect);

// The core's display list ("x", "y", "w", "h" per entry); a malformed list is logged and gives
// the rectangles read before the fault.
QList<ScreenRect> parseDisplayList(const QString& json);
// The main window's "get_screen_list" answer: each entry's "frame".
QList<ScreenRect> parseScreenList(const QString& json);
// This process's screens as the main window answers "get_screen_list": "frame",
// "visibleFrame" and "scaleFactor" per screen.
QString screenListJson();
// The visible frames of this session's screens, in their order.
QList<QRectF> visibleScreenFrames();
// The local screens: the core's display list, or on Wayland the screens Qt knows (`ownScreens`:
// the main and connection-manager windows) or the main window's answer (`askMain`).
QCoro::Task<QList<ScreenRect>> getScreenRectList(bridge::Bridge& bridge, bool ownScreens,
                                                 std::function<QCoro::Task<QString>()> askMain);
// "screen_rect" of a window's parameters, when present.
std::optional<ScreenRect> parseParamScreenRect(const QVariantMap& params);

// The JSON text of the cross-window call "open_monitor_session".
QString monitorRequest(int64_t windowId, const QString& peerId, int display, int displayCount, int windowType,
                       const std::optional<ScreenRect>& screenRect);

// The frame a window moved onto a screen takes: 30 right of and below its corner, 600 x 400.
QRectF frameOnScreen(const ScreenRect& screen);
// Whether a full-screen window whose frame is `current` already covers the target frame.
bool alreadyOnScreen(const QRectF& current, const QRectF& target);

}  // namespace vantor::ui
