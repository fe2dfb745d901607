#pragma once

// Privacy mode on an X server: every active RandR CRTC gets an all-zero gamma ramp (its own
// ramp saved first and written back exactly at the end) and every physical XInput2 device is
// disabled (XTest devices stay, so our own input injection keeps working). One thread with its
// own X connection does all of it and watches RandR and XI hierarchy events while privacy mode
// is on: a new display is blacked out and a new or re-enabled device disabled; when that fails
// privacy mode ends at once rather than leave something visible or usable, and `on_ended` is
// called (on a thread of its own).
//
// Before the first change the saved state goes to a private file and a watchdog process is
// started: if this process dies while privacy mode is on, the watchdog restores the file.

#include "src/privacy_mode/linux/input_devices.h"
#include "src/privacy_mode/registry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vantor::privacy_mode::linux_x11 {

struct X11PrivacyOptions {
  std::string display;  // empty: $DISPLAY
  std::filesystem::path state_path;
  std::filesystem::path watchdog_program;
  InputDevicesFactory devices = make_xinput_devices;
  std::function<void()> on_ended;
};

class X11Privacy final : public Platform {
 public:
  explicit X11Privacy(X11PrivacyOptions options);
  ~X11Privacy() override;  // turns privacy mode off, ends the thread
  X11Privacy(const X11Privacy&) = delete;
  X11Privacy& operator=(const X11Privacy&) = delete;

  // Waits for the thread. Turning on fails unless every display was blacked out and every
  // physical device disabled; then nothing stays changed.
  bool set_privacy(bool on) override;
  bool active() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::privacy_mode::linux_x11
