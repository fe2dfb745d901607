/*
 * Computes dock places from plain numbers: the edge nearest the pointer decides which axis counts,
 * that edge's bounds limit the fraction, and the fraction of the free space gives the toolbar's
 * corner. Stored places go through text: the docking mode chooses which text to use, and parsing
 * and writing are matched so that a finite number survives the round trip. The only shared state
 * is a static map keyed by session id, which has no lock and is never pruned here. Everything else
 * depends on its arguments alone.
 */
#include "ui/desktop/widgets/remote_toolbar_dock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace vantor::ui {
namespace {

constexpr double kEdgeStickiness = 50.0;
constexpr double kDefaultLength = 360.0;
constexpr double kDefaultThickness = 40.0;

std::map<QString, ToolbarDockingOptions>& dockingCache() {
  static std::map<QString, ToolbarDockingOptions> cache;
  return cache;
}

// std::clamp is undefined when the bounds are crossed, and these may be: 0.8 and 0.3 give 0.3.
double clampInto(double value, double min, double max) {
  // Lower bound first, then upper: crossed bounds give the upper one.
  return std::min(std::max(value, min), max);
}

}  // namespace

QString toolbarEdgeName(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::top: return "top";
    case ToolbarEdge::right: return "right";
    case ToolbarEdge::bottom: return "bottom";
    case ToolbarEdge::left: return "left";
  }
  return "top";
}

ToolbarEdge toolbarEdgeFromName(const QString& name) {
  if (name == "right") return ToolbarEdge::right;
  if (name == "bottom") return ToolbarEdge::bottom;
  if (name == "left") return ToolbarEdge::left;
  return ToolbarEdge::top;
}

bool isHorizontalEdge(ToolbarEdge edge) { return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom; }

void cacheToolbarDockingOptions(ToolbarEdge edge, bool multiEdge, const QString& sessionId, double fraction) {
  // Replaces the whole record, so the edge, fraction and mode always come from the same call.
  dockingCache()[sessionId] = ToolbarDockingOptions{edge, fraction, multiEdge};
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(const QString& sessionId) {
  // Uses find, not the index operator, which would leave a default entry behind for a session that
  // was only asked about.
  const auto found = dockingCache().find(sessionId);
  if (found == dockingCache().end()) return std::nullopt;
  return found->second;
}

bool dockingCacheStale(const std::optional<ToolbarDockingOptions>& cached, bool multiEdgeNow) {
  // False for an empty cache too, so a caller has to test for that separately.
  return cached && cached->multiEdge && !multiEdgeNow;
}

QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  // Maps 0 to 1 onto -1 to 1; 0.25 becomes -0.5.
  const double x = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::top: return {x, -1};
    case ToolbarEdge::right: return {1, x};
    case ToolbarEdge::bottom: return {x, 1};
    case ToolbarEdge::left: return {-1, x};
  }
  return {x, -1};
}

QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size) {
  const QSizeF measured = size.value_or(isHorizontalEdge(edge) ? QSizeF(kDefaultLength, kDefaultThickness)
                                                               : QSizeF(kDefaultThickness, kDefaultLength));
  // Sorting the sides makes the result independent of how the toolbar lay when measured: 40 by 500
  // becomes 500 by 40 on the top edge.
  const double longest = std::max(measured.width(), measured.height());
  const double shortest = std::min(measured.width(), measured.height());
  return isHorizontalEdge(edge) ? QSizeF(longest, shortest) : QSizeF(shortest, longest);
}

QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction) {
  // Negative when the toolbar is larger than the window: 800 less 900 is -100, and at 0.5 the
  // toolbar overhangs 50 on both sides.
  const double freeWidth = window.width() - toolbar.width();
  const double freeHeight = window.height() - toolbar.height();
  switch (edge) {
    case ToolbarEdge::top: return {freeWidth * fraction, 0};
    case ToolbarEdge::right: return {freeWidth, freeHeight * fraction};
    case ToolbarEdge::bottom: return {freeWidth * fraction, freeHeight};
    case ToolbarEdge::left: return {0, freeHeight * fraction};
  }
  return {freeWidth * fraction, 0};
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight) {
  if (isHorizontalEdge(edge)) return {dragLeft, dragRight};
  return {0.0, 1.0};
}

double fractionForAlignedDrag(double position, double grab, double min, double extent, double max,
                              double toolbarExtent) {
  // The distance the toolbar can travel. With a pointer at 500, a grab at 100, a window of 1000
  // and a toolbar of 200, the fraction is 400 / 800 = 0.5.
  const double range = extent - toolbarExtent;
  // Without this, a zero range would divide by zero and a negative one would reverse the drag.
  if (range <= 0) return clampInto(0.5, min, max);
  return clampInto((position - grab) / range, min, max);
}

QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& frac) {
  if (multiEdge) {
    if (!frac.isEmpty()) return frac;
    // The drag position is not used for the other edges, the bottom included.
    if (edge != ToolbarEdge::top) return "0.5";
  }
  if (!dragX.isEmpty()) return dragX;
  return "0.5";
}

ToolbarEdge nearestToolbarEdge(bool multiEdge, ToolbarEdge docked, ToolbarEdge previewed, QPointF pointer,
                               QSizeF window) {
  if (!multiEdge) return docked;
  const std::pair<ToolbarEdge, double> distances[] = {
      {ToolbarEdge::top, pointer.y()},
      {ToolbarEdge::right, window.width() - pointer.x()},
      {ToolbarEdge::bottom, window.height() - pointer.y()},
      {ToolbarEdge::left, pointer.x()},
  };
  ToolbarEdge best = ToolbarEdge::top;
  double bestDistance = 0;
  bool first = true;
  for (const auto& [edge, raw] : distances) {
    // With the pointer at (30, 70) and the top previewed, the top counts as 70 - 50 = 20 and beats
    // the left edge at 30.
    const double distance = edge == previewed ? raw - kEdgeStickiness : raw;
    // The strict comparison keeps the earlier edge on a tie. The flag makes the first edge count
    // whatever its distance, as the initial 0 is no real one.
    if (first || distance < bestDistance) {
      best = edge;
      bestDistance = distance;
      first = false;
    }
  }
  return best;
}

QString fractionText(double value) {
  char buffer[1100];  // the longest fixed form of a double below 1
  // to_chars ignores the locale and writes no terminator, so the length is passed on. The fixed
  // form avoids exponents: 1e-7 gives "0.0000001".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(value);
  if (!text.contains('.')) text += ".0";
  return text;
}

std::optional<double> parseFraction(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace vantor::ui
