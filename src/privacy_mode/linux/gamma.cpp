#include "src/privacy_mode/linux/gamma.h"

#include "src/platform/linux/x_errors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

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

bool black_out(::Display* display, unsigned long crtc) {
  int size = 0;
  if (platform::trap_x_errors(display, [&] { size = XRRGetCrtcGammaSize(display, crtc); }) != 0 || size <= 0)
    return false;
  const std::vector<uint16_t> zero(static_cast<size_t>(size), 0);
  return write_gamma(display, {crtc, zero, zero, zero});
}

}  // namespace vantor::privacy_mode::linux_x11
