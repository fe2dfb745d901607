#pragma once

// The sizes displays had before a peer changed their resolution. The first change of a display
// records its original size; later changes only replace the requested size, so the size put
// back when the last screen session ends is always the one the display had at first.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vantor::server {

struct ChangedResolution {
  int32_t original_width = 0;
  int32_t original_height = 0;
  int32_t width = 0;  // requested
  int32_t height = 0;
  bool operator==(const ChangedResolution&) const = default;
};

// Records a change of `name`: inserted with its original size, or (already there) only the
// requested size replaced.
void record_changed_resolution(const std::string& name, int32_t original_width, int32_t original_height,
                               int32_t width, int32_t height);
std::map<std::string, ChangedResolution> changed_resolutions();
// The original size of a changed display (what peers are told as its original resolution).
std::optional<std::pair<int32_t, int32_t>> original_resolution_of(const std::string& name);

// Puts every changed display back to its original size through the platform's display modes,
// then forgets the record. Failures are logged and the next display is tried.
void restore_changed_resolutions();

void clear_changed_resolutions_for_tests();

}  // namespace vantor::server
