// test-label: ui
// The toolbar's dock geometry: where each edge and fraction puts it, how a drag turns into a
// fraction and an edge (the 50-pixel stickiness, the order of ties, a toolbar wider than the
// window), which stored text a load uses, the fraction texts, and the staleness of the cache.
#include "ui/desktop/widgets/remote_toolbar_dock.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

using E = ToolbarEdge;

TEST(ToolbarDockTest, EdgesAndFractionsPlaceTheToolbar) {
  const struct {
    E edge;
    double fraction;
    QPointF alignment;
    QPointF corner;  // of a 200 x 40 toolbar (40 x 200 on the sides) in 1000 x 600
  } cases[] = {
      {E::top, 0.5, {0, -1}, {400, 0}},      {E::top, 0.0, {-1, -1}, {0, 0}},
      {E::top, 1.0, {1, -1}, {800, 0}},      {E::bottom, 0.25, {-0.5, 1}, {200, 560}},
      {E::right, 0.5, {1, 0}, {960, 200}},   {E::left, 0.75, {-1, 0.5}, {0, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toolbarEdgeName(c.edge).toStdString() + " " + std::to_string(c.fraction));
    EXPECT_EQ(alignmentForEdge(c.edge, c.fraction), c.alignment);
    // toolbarOffsetForEdge does not turn the toolbar, so the size is passed already turned for the
    // edge.
    const QSizeF toolbar = isHorizontalEdge(c.edge) ? QSizeF(200, 40) : QSizeF(40, 200);
    EXPECT_EQ(toolbarOffsetForEdge(c.edge, QSizeF(1000, 600), toolbar, c.fraction), c.corner);
  }
}

// Covers the default size both ways round, measured sizes that have to be turned, and one that
// already lies right and must stay as it is.
TEST(ToolbarDockTest, TheSizeHasItsLongerSideAlongTheEdge) {
  const struct {
    E edge;
    std::optional<QSizeF> measured;
    QSizeF expected;
  } cases[] = {
      {E::top, std::nullopt, {360, 40}},    {E::left, std::nullopt, {40, 360}},
      {E::top, QSizeF(40, 500), {500, 40}}, {E::right, QSizeF(500, 40), {40, 500}},
      {E::bottom, QSizeF(300, 60), {300, 60}},
  };
  for (const auto& c : cases) EXPECT_EQ(toolbarSizeForEdge(c.edge, c.measured), c.expected);
}

TEST(ToolbarDockTest, TheDragBoundsHoldOnTheTopAndBottomEdgesOnly) {
  EXPECT_EQ(fractionBoundsForEdge(E::top, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(E::bottom, 0.2, 0.8), std::make_pair(0.2, 0.8));
  // The side edges drop the bounds 0.2 and 0.8 and use the full range.
  EXPECT_EQ(fractionBoundsForEdge(E::left, 0.2, 0.8), std::make_pair(0.0, 1.0));
  EXPECT_EQ(fractionBoundsForEdge(E::right, 0.2, 0.8), std::make_pair(0.0, 1.0));
}

// The travel is 1000 - 200 = 800 in most rows. Past the left end gives (20 - 100) / 800 = -0.1,
// held at 0; past the right end gives 890 / 800, held at 1; 120 / 800 = 0.15 is raised to the
// bound 0.25. The rows with a toolbar of 900 have no travel and start from 0.5, which the bounds
// 0.6 to 0.9 raise to 0.6.
TEST(ToolbarDockTest, ADragPutsTheGrabbedPointUnderThePointer) {
  const struct {
    const char* name;
    double position, grab, min, extent, max, toolbarExtent, expected;
  } cases[] = {
      {"middle", 500, 100, 0, 1000, 1, 200, 0.5},
      {"left end", 100, 100, 0, 1000, 1, 200, 0.0},
      {"past the left end", 20, 100, 0, 1000, 1, 200, 0.0},
      {"past the right end", 990, 100, 0, 1000, 1, 200, 1.0},
      {"held by the bounds", 120, 0, 0.25, 1000, 0.75, 200, 0.25},
      {"wider than the window", 300, 50, 0, 800, 1, 900, 0.5},
      {"wider than the window, bounds", 300, 50, 0.6, 800, 0.9, 900, 0.6},
      {"exactly as wide", 300, 50, 0, 900, 1, 900, 0.5},
      {"crossed bounds give the upper", 500, 100, 0.8, 1000, 0.3, 200, 0.3},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(fractionForAlignedDrag(c.position, c.grab, c.min, c.extent, c.max, c.toolbarExtent), c.expected)
        << c.name;
  }
}

// In the row where the previewed left sticks, left counts as 60 - 50 = 10 and beats top at 20. In
// the three tie rows both edges are 20 away, and the previewed edge is neither of them, since its
// 50 pixels would break the tie.
TEST(ToolbarDockTest, TheNearestEdgeSticksFiftyPixelsAndTiesKeepTheEarlierEdge) {
  const QSizeF window(1000, 600);
  const struct {
    const char* name;
    bool multi;
    E docked, previewed;
    QPointF pointer;
    E expected;
  } cases[] = {
      {"single edge keeps the docked edge", false, E::top, E::top, {5, 300}, E::top},
      {"near the left", true, E::top, E::top, {10, 300}, E::left},
      {"near the bottom", true, E::top, E::top, {500, 590}, E::bottom},
      {"the previewed top sticks", true, E::top, E::top, {30, 70}, E::top},
      {"another edge clearly nearer", true, E::top, E::top, {10, 70}, E::left},
      {"the previewed left sticks", true, E::top, E::left, {60, 20}, E::left},
      {"top beats right", true, E::bottom, E::bottom, {980, 20}, E::top},
      {"right beats bottom", true, E::top, E::top, {980, 580}, E::right},
      {"bottom beats left", true, E::top, E::top, {20, 580}, E::bottom},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestToolbarEdge(c.multi, c.docked, c.previewed, c.pointer, window), c.expected) << c.name;
  }
}

// The same texts give different results by mode and edge: with a drag position of "0.3" and no
// stored fraction, the left edge gives "0.5" but the top gives "0.3". With multi-edge docking off,
// the stored "0.7" is ignored even when there is no drag position.
TEST(ToolbarDockTest, ALoadTakesTheStoredFractionOfItsDockingMode) {
  const struct {
    E edge;
    const char* dragX;
    bool multi;
    const char* frac;
    const char* expected;
  } cases[] = {
      {E::top, "0.3", true, "0.7", "0.7"},  {E::left, "0.3", true, "0.7", "0.7"},
      {E::left, "0.3", true, "", "0.5"},    {E::top, "0.3", true, "", "0.3"},
      {E::top, "", true, "", "0.5"},        {E::top, "0.3", false, "0.7", "0.3"},
      {E::top, "", false, "0.7", "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolbarRawFraction(c.edge, c.dragX, c.multi, c.frac), c.expected)
        << toolbarEdgeName(c.edge).toStdString() << " multi " << c.multi << " frac " << c.frac;
  }
}

// One third needs 16 digits to read back to the same double, and 1e-7 shows that small values are
// written without an exponent.
TEST(ToolbarDockTest, FractionTextsReadBackAndUnreadableOnesAreAbsent) {
  const struct {
    double value;
    const char* text;
  } written[] = {{0.5, "0.5"}, {0.0, "0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
                 {1e-7, "0.0000001"}};
  for (const auto& c : written) {
    EXPECT_EQ(fractionText(c.value), c.text);
    // An exact comparison, because the text must give back the very same number.
    EXPECT_EQ(parseFraction(c.text), c.value);
  }
  // "nan" and "inf" do parse as numbers and are refused for not being finite; "0.5x" fails because
  // the whole text has to be a number.
  for (const char* unreadable : {"", "abc", "nan", "inf", "0.5x"}) EXPECT_EQ(parseFraction(unreadable), std::nullopt) << unreadable;
  EXPECT_EQ(parseFraction(" 0.25 "), 0.25);
}

TEST(ToolbarDockTest, EdgeNamesAndAnUnknownNameIsTheTop) {
  for (E edge : {E::top, E::right, E::bottom, E::left}) EXPECT_EQ(toolbarEdgeFromName(toolbarEdgeName(edge)), edge);
  // Names are matched with their case, so "Left" counts as unknown.
  EXPECT_EQ(toolbarEdgeFromName("Left"), E::top);
  EXPECT_EQ(toolbarEdgeFromName(""), E::top);
}

TEST(ToolbarDockTest, TheCacheIsPerSessionAndStaleOnlyAfterMultiEdgeWentOff) {
  // The cache lives as long as the process and has no way to clear it, so fresh ids keep this test
  // apart from earlier entries, also when it is repeated.
  const QString one = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString two = QUuid::createUuid().toString(QUuid::WithoutBraces);
  EXPECT_EQ(cachedToolbarDockingOptions(one), std::nullopt);
  cacheToolbarDockingOptions(E::left, true, one, 0.25);
  EXPECT_EQ(cachedToolbarDockingOptions(one), (ToolbarDockingOptions{E::left, 0.25, true}));
  // Storing a place for one session must not show up under another.
  EXPECT_EQ(cachedToolbarDockingOptions(two), std::nullopt);

  // All four pairings of stored and present mode follow; only a place stored with multi-edge
  // docking on and read with it off is stale. An absent entry is not stale either.
  const std::optional<ToolbarDockingOptions> multi = ToolbarDockingOptions{E::left, 0.25, true};
  const std::optional<ToolbarDockingOptions> single = ToolbarDockingOptions{E::top, 0.25, false};
  EXPECT_TRUE(dockingCacheStale(multi, false));
  EXPECT_FALSE(dockingCacheStale(multi, true));
  EXPECT_FALSE(dockingCacheStale(single, false));
  EXPECT_FALSE(dockingCacheStale(single, true));
  EXPECT_FALSE(dockingCacheStale(std::nullopt, false));
}

}  // namespace
}  // namespace vantor::ui
