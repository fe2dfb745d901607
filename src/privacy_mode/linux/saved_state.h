#pragma once

// What privacy mode changed on an X server, kept in a private file (0600, written atomically)
// before anything is changed, so that the watchdog or the next server start can put it back
// when the process that turned privacy mode on died without doing so.

#include "src/privacy_mode/linux/gamma.h"
#include "src/privacy_mode/linux/input_devices.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::privacy_mode::linux_x11 {

struct SavedState {
  std::string display;  // the X display name the state belongs to
  std::vector<CrtcGamma> gamma;
  std::vector<int> disabled_devices;
};

// "$XDG_RUNTIME_DIR/vantor/privacy_mode.json" (the user's runtime folder); nothing without one.
std::optional<std::filesystem::path> default_state_path();

bool save_state(const std::filesystem::path& path, const SavedState& state);
std::optional<SavedState> load_state(const std::filesystem::path& path);

// Writes every saved ramp back to the CRTCs that still exist and enables the saved devices
// again. True when nothing failed.
bool restore(::Display* display, InputDevices& devices, const SavedState& state);

// Restores a state file left behind (on its own X connection) and removes it once restored.
// True when there was nothing to restore or it was restored. A display that does not answer a
// connection within `grabix::kDisplayAnswerLimit` keeps its file, for a start that can reach it.
bool restore_leftover_state(const std::filesystem::path& path, const InputDevicesFactory& devices);

}  // namespace vantor::privacy_mode::linux_x11
