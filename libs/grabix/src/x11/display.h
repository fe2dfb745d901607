// The displays of the controlled side: the RandR monitors of the X display named by $DISPLAY,
// their descriptions for peers, and the process-wide cache of the last description.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/grabix/src/common/result.h"
#include "libs/grabix/src/x11/connection.h"

struct _XDisplay;  // Xlib's Display

namespace grabix {

// The calling thread's own connection to the X server that $DISPLAY names, kept open for the
// thread's lifetime and reopened when $DISPLAY changes or the connection was lost; null when no
// connection can be had. Short X queries from service threads use it instead of opening and
// closing a connection per call.
_XDisplay* thread_connection();

// Makes a broken connection to the server on `dpy` call `on_lost(dpy, data)` and fail the calls
// made on it afterwards, instead of ending the process as Xlib does by default.
void survive_connection_loss(_XDisplay* dpy, void (*on_lost)(_XDisplay*, void*), void* data);

// One display as peers see it (mirrors the protocol record of that name).
struct DisplayInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string name;
  bool online = false;
  bool cursor_embedded = false;
  int32_t original_width = 0;
  int32_t original_height = 0;
  double scale = 1.0;
  bool operator==(const DisplayInfo&) const = default;
};

// One monitor: a snapshot of its geometry when the list was read. Its stable name is the
// RandR monitor's name, or its index when the monitor is unnamed.
class Display {
 public:
  // The monitors of $DISPLAY in the server's order, at most 16.
  static Result<std::vector<Display>> all();
  // The primary monitor (the first one when none is marked primary).
  static Result<Display> primary();

  uint32_t id() const { return index_; }
  const std::string& name() const { return name_; }
  size_t width() const;   // pixels, scaled when the backing scale applies
  size_t height() const;
  double scale() const;
  std::pair<int32_t, int32_t> origin() const { return {x_, y_}; }
  bool is_online() const { return true; }
  bool is_primary() const { return primary_; }
  // The monitor's rectangle on the root window, unscaled.
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  uint32_t pixel_width() const { return width_; }
  uint32_t pixel_height() const { return height_; }

  static Display from_geometry(uint32_t index, std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height,
                               bool primary);

 private:
  uint32_t index_ = 0;
  std::string name_;
  int32_t x_ = 0, y_ = 0;
  uint32_t width_ = 0, height_ = 0;
  bool primary_ = false;
};

// The backing scale of a monitor by name; X11 draws at 1.0, so that is the default.
void set_backing_scale_provider(std::function<double(const std::string& name)> provider);

// Whether monitors with a backing scale above 1 are captured at full resolution
// (the server keeps it true while fewer than two video services run).
void set_retina_capture(bool on);
bool retina_capture();

// The size a monitor had before a peer changed its resolution, kept by the connection code.
void set_original_resolution_lookup(std::function<std::optional<std::pair<int32_t, int32_t>>(const std::string&)> lookup);

// Describes the displays and refreshes the cache: a changed list clears `synced`.
std::vector<DisplayInfo> get_display_infos(const std::vector<Display>& displays);
std::vector<DisplayInfo> get_cached_displays();
// The display service sends the cached list to its subscribers when it is not synced yet.
bool displays_synced();
void set_displays_synced();
// Marks the cached list as sent and answers it, when it was not sent yet.
std::optional<std::vector<DisplayInfo>> take_unsynced_displays();
// Makes the list go out again to every subscriber.
void clear_displays_synced();

}  // namespace grabix
