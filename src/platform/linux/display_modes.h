#pragma once

// Display modes of this machine: the sizes a display can take and switching it to one of them.
// The process uses the X server's RandR outputs; tests install a fake.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantor::platform {

struct ModeSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ModeSize&) const = default;
};

class DisplayModes {
 public:
  virtual ~DisplayModes() = default;
  // The sizes the named display offers, largest first, without repeats.
  virtual std::vector<ModeSize> display_resolutions(const std::string& name) = 0;
  // Switches the named display to a mode of that size; the current size changes nothing.
  virtual zqh_common::Result<void> change_resolution(const std::string& name, int32_t width, int32_t height) = 0;
};

// The installed implementation (RandR on $DISPLAY until another is installed).
std::shared_ptr<DisplayModes> display_modes();
void set_display_modes(std::shared_ptr<DisplayModes> modes);

// Sorts sizes largest first (width, then height), drops repeats and, when 16 or more remain,
// every size narrower than 800.
std::vector<ModeSize> tidy_resolutions(std::vector<ModeSize> sizes);

}  // namespace vantor::platform
