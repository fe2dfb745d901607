#pragma once

// The gamma ramps of the X server's RandR CRTCs: read exactly, blacked out by an all-zero
// ramp, written back as they were. Every call runs on the caller's own X connection and
// waits for the server's answer, so a refused request shows as a false result.

// Xlib's own declaration of its connection type, without the macros of its header.
typedef struct _XDisplay Display;

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::privacy_mode::linux_x11 {

struct CrtcGamma {
  unsigned long crtc = 0;
  std::vector<uint16_t> red, green, blue;
  bool operator==(const CrtcGamma&) const = default;
};

// The CRTCs that drive at least one output with a mode: the displays someone can see.
std::vector<unsigned long> active_crtcs(::Display* display);
// Nothing when the CRTC has no ramp (size 0) or the server refuses to report it.
std::optional<CrtcGamma> read_gamma(::Display* display, unsigned long crtc);
bool write_gamma(::Display* display, const CrtcGamma& gamma);
// Writes a saved ramp back, fitted to the CRTC's current ramp size: a display replugged
// meanwhile may have come back with another one.
bool restore_gamma(::Display* display, const CrtcGamma& gamma);
// Loads an all-zero ramp of the CRTC's own size.
bool black_out(::Display* display, unsigned long crtc);

}  // namespace vantor::privacy_mode::linux_x11
