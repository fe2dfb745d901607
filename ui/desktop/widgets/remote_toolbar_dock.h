// Where the remote toolbar docks: the window edge, the position along it as a fraction from 0
// (left or top end) to 1 (right or bottom end), and the rules that turn a drag of its grip into
// an edge and a fraction. Pure functions over logical pixels, plus the process-wide cache of
// each session's last dock place (kept so that a toolbar built again for the same session shows
// at once where the last one stood). GUI thread for the cache.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <utility>

namespace vantor::ui {

// In the order the nearest-edge search tests them.
enum class ToolbarEdge { top, right, bottom, left };

// "top", "right", "bottom", "left".
QString toolbarEdgeName(ToolbarEdge edge);
// "right", "bottom" and "left" by name; anything else is top.
ToolbarEdge toolbarEdgeFromName(const QString& name);
// Top and bottom.
bool isHorizontalEdge(ToolbarEdge edge);

struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool multiEdge = false;  // whether docking to any edge was on when these were stored
  bool operator==(const ToolbarDockingOptions&) const = default;
};

// A session's cached place; sessions are told apart by their id's text.
void cacheToolbarDockingOptions(ToolbarEdge edge, bool multiEdge, const QString& sessionId, double fraction);
std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(const QString& sessionId);
// Stored with docking to any edge on while it is now off: the stored edge may not be allowed.
bool dockingCacheStale(const std::optional<ToolbarDockingOptions>& cached, bool multiEdgeNow);

// The toolbar's place in the window as x and y from -1 (left, top) to 1 (right, bottom).
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The size docked to `edge`: the longer side along it; without a measured size 360 by 40.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
// The toolbar's top-left corner in a window of `window` size.
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction);
// The lower and upper fraction: the drag bounds along the top and bottom edges, 0 and 1 else.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight);
// The fraction that puts the grabbed point under the pointer, clamped into [min, max] (lower
// bound first); 0.5 clamped when the toolbar does not fit the window.
double fractionForAlignedDrag(double position, double grab, double min, double extent, double max,
                              double toolbarExtent);
// The fraction text a load uses: with docking to any edge a stored fraction wins and an edge
// other than the top falls back to "0.5"; otherwise (and on the top without a stored fraction)
// the single-edge drag position wins, else "0.5".
QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& frac);
// The edge a drag lands on: the docked one without multi-edge docking, else the nearest to the
// pointer, with `previewed` held until another edge is 50 pixels nearer (ties: the earlier edge).
ToolbarEdge nearestToolbarEdge(bool multiEdge, ToolbarEdge docked, ToolbarEdge previewed, QPointF pointer,
                               QSizeF window);

// The shortest text that reads back to the same number, always with a decimal point ("0.5", "1.0").
QString fractionText(double value);
// None for text that is not a finite number.
std::optional<double> parseFraction(const QString& text);

}  // namespace vantor::ui
