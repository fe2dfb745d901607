#pragma once

// The tray's own image, compiled in: a 60 x 60 PNG with an alpha channel.

#include <cstdint>
#include <span>

namespace vantor::tray {

std::span<const uint8_t> builtin_icon_png();

}  // namespace vantor::tray
