#include "src/privacy_mode/linux/input_devices.h"

#include "src/platform/linux/x_errors.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace vantor::privacy_mode::linux_x11 {

namespace {

class XInputDevices final : public InputDevices {
 public:
  explicit XInputDevices(::Display* display)
      : display_(display),
        enabled_atom_(XInternAtom(display, "Device Enabled", False)),
        xtest_atom_(XInternAtom(display, "XTEST Device", False)) {}

  std::vector<InputDevice> list() override {
    std::vector<InputDevice> out;
    int count = 0;
    XIDeviceInfo* info = nullptr;
    platform::trap_x_errors(display_, [&] { info = XIQueryDevice(display_, XIAllDevices, &count); });
    if (!info) return out;
    for (int i = 0; i < count; ++i) {
      const auto& d = info[i];
      if (d.use != XISlavePointer && d.use != XISlaveKeyboard && d.use != XIFloatingSlave) continue;
      out.push_back({d.deviceid, d.name ? d.name : "", d.enabled != 0, has_property(d.deviceid, xtest_atom_)});
    }
    XIFreeDeviceInfo(info);
    return out;
  }

  bool set_enabled(int id, bool enabled) override {
    unsigned char value = enabled ? 1 : 0;
    return platform::trap_x_errors(display_, [&] {
             XIChangeProperty(display_, id, enabled_atom_, XA_INTEGER, 8, PropModeReplace, &value, 1);
           }) == 0;
  }

 private:
  // The server marks the devices it made for XTest with this property.
  bool has_property(int id, Atom property) {
    int count = 0;
    Atom* atoms = nullptr;
    platform::trap_x_errors(display_, [&] { atoms = XIListProperties(display_, id, &count); });
    bool found = false;
    for (int i = 0; i < count && atoms; ++i) found = found || atoms[i] == property;
    if (atoms) XFree(atoms);
    return found;
  }

  ::Display* display_;
  Atom enabled_atom_;
  Atom xtest_atom_;
};

}  // namespace

std::unique_ptr<InputDevices> make_xinput_devices(::Display* display) {
  return std::make_unique<XInputDevices>(display);
}

std::vector<InputDevice> physical_enabled(const std::vector<InputDevice>& devices) {
  std::vector<InputDevice> out;
  for (const auto& d : devices) {
    if (d.enabled && !d.xtest) out.push_back(d);
  }
  return out;
}

}  // namespace vantor::privacy_mode::linux_x11
