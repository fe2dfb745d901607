// test-label: server
// What the overlay shows: which window a pointer lands on (edges shared by two monitors go to
// the first), marks replaced, moved and cleared per key, ripples fading on their own clocks and
// bounded per window.
#include "src/whiteboard/overlay_model.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantor::whiteboard {
namespace {

using namespace std::chrono_literals;

ipc::CustomEvent cursor(float x, float y, int32_t btns = 0, std::string text = "peer") {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, 0xff00ff00u, btns, std::move(text)}};
  return e;
}
ipc::CustomEvent clear() {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Clear{};
  return e;
}

OverlayModel two_monitors() { return OverlayModel({{0, 0, 640, 480}, {640, 0, 640, 480}}); }

TEST(OverlayModel, PointerLandsOnTheFirstMonitorHoldingIt) {
  const struct {
    float x, y;
    std::optional<size_t> window;
  } cases[] = {
      {0, 0, 0}, {639, 479, 0}, {640, 100, 0} /* shared edge: the first */, {640.5f, 100, 1},
      {1280, 480, 1}, {1280.5f, 10, std::nullopt}, {-1, 10, std::nullopt}, {10, 481, std::nullopt},
  };
  auto model = two_monitors();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(model.window_at(c.x, c.y), c.window);
  }
}

TEST(OverlayModel, MarksFollowTheirKeyAndClearRemovesThem) {
  auto model = two_monitors();
  const TimePoint t0{};
  EXPECT_EQ(model.apply("a", cursor(700, 50), t0), std::vector<size_t>{1});
  EXPECT_EQ(model.marks().at("a").x, 60);
  EXPECT_EQ(model.marks().at("a").window, 1u);
  model.apply("b", cursor(650, 60), t0);
  EXPECT_EQ(model.marks().size(), 2u) << "two keys on one window";

  // Outside every monitor: dropped, the earlier mark stays.
  EXPECT_TRUE(model.apply("a", cursor(5000, 50), t0).empty());
  EXPECT_EQ(model.marks().at("a").window, 1u);

  // Moving to the other monitor redraws both windows: the old one loses the mark.
  auto redraw = model.apply("a", cursor(10, 20), t0);
  EXPECT_EQ(redraw, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(model.marks().at("a").window, 0u);

  EXPECT_EQ(model.apply("a", clear(), t0), std::vector<size_t>{0});
  EXPECT_EQ(model.marks().count("a"), 0u);
  EXPECT_TRUE(model.apply("a", clear(), t0).empty()) << "nothing left to clear";
  EXPECT_EQ(model.marks().count("b"), 1u);
}

TEST(OverlayModel, RipplesFadeOnTheirOwnClocks) {
  auto model = two_monitors();
  const TimePoint t0{};
  model.apply("a", cursor(100, 100, 1), t0);
  model.apply("a", cursor(200, 100, 1), t0 + 300ms);
  EXPECT_EQ(model.ripples(0).size(), 2u);
  EXPECT_TRUE(model.prune_ripples(0, t0 + 499ms));
  EXPECT_EQ(model.ripples(0).size(), 2u);
  EXPECT_TRUE(model.prune_ripples(0, t0 + 500ms));
  ASSERT_EQ(model.ripples(0).size(), 1u);
  EXPECT_EQ(model.ripples(0)[0].x, 200);
  EXPECT_FALSE(model.prune_ripples(0, t0 + 800ms));
  EXPECT_FALSE(model.has_ripples());
}

// Clicks come without a rate limit: a flood keeps only the newest ripples of its window.
TEST(OverlayModel, AFloodOfClicksKeepsTheNewestRipplesOfItsWindow) {
  auto model = two_monitors();
  const TimePoint t0{};
  model.apply("b", cursor(700, 100, 1), t0);
  for (int i = 0; i < 10000; ++i) model.apply("a", cursor(static_cast<float>(i % 600), 100, 1), t0 + i * 1us);
  ASSERT_EQ(model.ripples(0).size(), kMaxRipplesPerWindow);
  EXPECT_EQ(model.ripples(0).back().at, t0 + 9999us);
  EXPECT_EQ(model.ripples(0).front().at, t0 + std::chrono::microseconds(10000 - kMaxRipplesPerWindow));
  EXPECT_EQ(model.ripples(1).size(), 1u) << "the other window keeps its own";
}

TEST(OverlayModel, RippleLookAndColours) {
  const struct {
    std::chrono::milliseconds age;
    double radius;
    int alpha;  // -1: gone
  } cases[] = {{0ms, 0, 128}, {250ms, 12.5, 64}, {490ms, 24.5, 3}, {500ms, 0, -1}, {900ms, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    auto look = ripple_look(c.age);
    if (c.alpha < 0) {
      EXPECT_FALSE(look);
      continue;
    }
    ASSERT_TRUE(look);
    EXPECT_NEAR(look->radius, c.radius, 1e-9);
    EXPECT_EQ(look->alpha, c.alpha);
  }
  const Rgba c = rgba_of_argb(0x80123456u);
  EXPECT_EQ((std::array<int, 4>{c.r, c.g, c.b, c.a}), (std::array<int, 4>{0x12, 0x34, 0x56, 0x80}));
}

}  // namespace
}  // namespace vantor::whiteboard
