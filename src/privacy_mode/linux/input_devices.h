#pragma once

// The X server's input devices as privacy mode sees them: the slave and floating devices,
// which of them are enabled, and which are XTest devices (the ones our own input injection
// posts through, which must keep working). `InputDevices` is the seam: the XInput2 layer
// below talks to the server, tests put a recording layer in its place. Calls run on the
// thread that owns the X connection.

// Xlib's own declaration of its connection type, without the macros of its header.
typedef struct _XDisplay Display;

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor::privacy_mode::linux_x11 {

struct InputDevice {
  int id = 0;
  std::string name;
  bool enabled = false;
  bool xtest = false;
};

class InputDevices {
 public:
  virtual ~InputDevices() = default;
  virtual std::vector<InputDevice> list() = 0;
  // False when the server refused the change (or the device went away).
  virtual bool set_enabled(int id, bool enabled) = 0;
};

// The layer over one X connection (which must outlive it).
using InputDevicesFactory = std::function<std::unique_ptr<InputDevices>(::Display*)>;
std::unique_ptr<InputDevices> make_xinput_devices(::Display* display);

// The devices a person at the machine types and points with: enabled and not XTest.
std::vector<InputDevice> physical_enabled(const std::vector<InputDevice>& devices);

}  // namespace vantor::privacy_mode::linux_x11
