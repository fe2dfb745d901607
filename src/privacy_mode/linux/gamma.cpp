#include "src/privacy_mode/linux/gamma.h"

#include "src/platform/linux/x_errors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace vantor::privacy_mode::linux_x11 {

std::vector<unsigned long> active_crtcs(::Display* display) {
  std::vector<unsigned long> out;
  XRRScreenResources* resources = nullptr;
  platform::trap_x_errors(display, [&] { resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)); });
  if (!resources) return out;
  for (int i = 0; i < resources->ncrtc; ++i) {
    XRRCrtcInfo* info = nullptr;
    platform::trap_x_errors(display, [&] { info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]); });
    if (!info) continue;
    if (info->mode != None && info->noutput > 0) out.push_back(resources->crtcs[i]);
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(resources);
  return out;
}

std::optional<CrtcGamma> read_gamma(::Display* display, unsigned long crtc) {
  int size = 0;
  XRRCrtcGamma* ramp = nullptr;
  const int error = platform::trap_x_errors(display, [&] {
    size = XRRGetCrtcGammaSize(display, crtc);
    if (size > 0) ramp = XRRGetCrtcGamma(display, crtc);
  });
  if (error != 0 || !ramp) {
    if (ramp) XRRFreeGamma(ramp);
    return std::nullopt;
  }
  CrtcGamma gamma{crtc, {ramp->red, ramp->red + ramp->size}, {ramp->green, ramp->green + ramp->size},
                  {ramp->blue, ramp->blue + ramp->size}};
  XRRFreeGamma(ramp);
  if (gamma.red.empty()) return std::nullopt;
  return gamma;
}

bool write_gamma(::Display* display, const CrtcGamma& gamma) {
  const auto size = static_cast<int>(gamma.red.size());
  if (size == 0 || gamma.green.size() != gamma.red.size() || gamma.blue.size() != gamma.red.size()) return false;
  XRRCrtcGamma* ramp = XRRAllocGamma(size);
  if (!ramp) return false;
  std::copy(gamma.red.begin(), gamma.red.end(), ramp->red);
  std::copy(gamma.green.begin(), gamma.green.end(), ramp->green);
  std::copy(gamma.blue.begin(), gamma.blue.end(), ramp->blue);
  const int error = platform::trap_x_errors(display, [&] { XRRSetCrtcGamma(display, gamma.crtc, ramp); });
  XRRFreeGamma(ramp);
  return error == 0;
}

namespace {

int gamma_size(::Display* display, unsigned long crtc) {
  int size = 0;
  if (platform::trap_x_errors(display, [&] { size = XRRGetCrtcGammaSize(display, crtc); }) != 0) return 0;
  return size;
}

// The same curve over `size` entries, linearly interpolated.
std::vector<uint16_t> resampled(const std::vector<uint16_t>& ramp, size_t size) {
  if (ramp.size() == size || ramp.empty()) return ramp;
  std::vector<uint16_t> out(size);
  for (size_t i = 0; i < size; ++i) {
    const double at = size > 1 ? double(i) * double(ramp.size() - 1) / double(size - 1) : 0.0;
    const auto below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, ramp.size() - 1);
    const double value = ramp[below] + (double(ramp[above]) - double(ramp[below])) * (at - double(below));
    out[i] = static_cast<uint16_t>(std::lround(value));
  }
  return out;
}

}  // namespace

bool restore_gamma(::Display* display, const CrtcGamma& gamma) {
  const int size = gamma_size(display, gamma.crtc);
  if (size <= 0) return false;
  const auto n = static_cast<size_t>(size);
  return write_gamma(display, {gamma.crtc, resampled(gamma.red, n), resampled(gamma.green, n), resampled(gamma.blue, n)});
}

bool black_out(::Display* display, unsigned long crtc) {
  const int size = gamma_size(display, crtc);
  if (size <= 0) return false;
  const std::vector<uint16_t> zero(static_cast<size_t>(size), 0);
  return write_gamma(display, {crtc, zero, zero, zero});
}

}  // namespace vantor::privacy_mode::linux_x11
