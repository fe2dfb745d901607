#pragma once

// What the overlay shows, apart from how it is drawn: one area per monitor (root pixels), the
// newest pointer mark of every key, and the click ripples of every window with their clock
// times. Used on the overlay's loop thread only.

#include "libs/zqh_common/src/async/clock.h"
#include "src/ipc/data.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::whiteboard {

using TimePoint = zqh_common::Clock::TimePoint;

struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct CursorMark {
  std::string text;
  uint32_t argb = 0;
  float x = 0;  // relative to its window
  float y = 0;
  int32_t btns = 0;
  size_t window = 0;
};

struct ClickRipple {
  double x = 0;  // relative to its window
  double y = 0;
  TimePoint at;
};

// The ripples a window keeps at most; a newer click replaces the oldest. Clicks reach the overlay
// without a rate limit, and every live ripple is drawn each frame: a peer that sent clicks as
// fast as its link allows would otherwise make frames ever slower and the queue behind them ever
// longer. No hand clicks this often within a ripple's half second.
inline constexpr size_t kMaxRipplesPerWindow = 64;

// A ripple's look at `age`: nothing once it is half a second old.
struct RippleLook {
  double radius = 0;
  uint8_t alpha = 0;  // of the colour (255, 64, 64)
};
std::optional<RippleLook> ripple_look(zqh_common::Clock::Duration age);

// The colour of an ARGB value as RGBA bytes.
struct Rgba {
  uint8_t r, g, b, a;
};
Rgba rgba_of_argb(uint32_t argb);

// The arrow's outline around the pointer's tip at (x, y).
std::vector<std::pair<double, double>> arrow_points(double x, double y);

class OverlayModel {
 public:
  explicit OverlayModel(std::vector<MonitorArea> monitors) : monitors_(std::move(monitors)) {}

  const std::vector<MonitorArea>& monitors() const { return monitors_; }
  // The first window (in monitor order) whose area holds the point, edges included.
  std::optional<size_t> window_at(float x, float y) const;

  // Applies a `Cursor` or `Clear` of `key` received at `now`; the windows to redraw.
  std::vector<size_t> apply(const std::string& key, const ipc::CustomEvent& event, TimePoint now);
  // Drops the window's ripples that are half a second old; whether any is left.
  bool prune_ripples(size_t window, TimePoint now);
  bool has_ripples() const;

  const std::map<std::string, CursorMark>& marks() const { return marks_; }
  const std::vector<ClickRipple>& ripples(size_t window) const;

 private:
  std::vector<MonitorArea> monitors_;
  std::map<std::string, CursorMark> marks_;
  std::map<size_t, std::vector<ClickRipple>> ripples_;
};

}  // namespace vantor::whiteboard
