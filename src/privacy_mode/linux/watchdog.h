#pragma once

// A small process that outlives a server killed while privacy mode is on. The server starts it
// when privacy mode goes on, with the saved-state file and the read end of a pipe; it waits on
// the pipe. A clean turn-off writes one byte and the watchdog ends without touching anything;
// end of file without that byte means the server died, and the watchdog restores the file's
// state (gamma ramps and input devices) and removes it.

#include "src/privacy_mode/linux/input_devices.h"

#include <filesystem>
#include <optional>

namespace vantor::privacy_mode::linux_x11 {

// The pipe's read end in the watchdog process.
inline constexpr int kWatchdogFd = 3;

class Watchdog {
 public:
  // Starts `program` with `state_path`; nothing when it cannot be started.
  static std::optional<Watchdog> start(const std::filesystem::path& program, const std::filesystem::path& state_path);
  Watchdog(Watchdog&& other) noexcept;
  Watchdog& operator=(Watchdog&& other) noexcept;
  ~Watchdog();  // releases
  // Tells the watchdog that the state was restored here: it ends without acting.
  void release();

 private:
  Watchdog(int fd, int pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  int pid_ = -1;
};

// The watchdog program next to this executable.
std::filesystem::path default_watchdog_program();

// The body of the watchdog program: waits on `fd`, restores `state_path` when the server died.
int run_watchdog(int fd, const std::filesystem::path& state_path,
                 const InputDevicesFactory& devices = make_xinput_devices);

}  // namespace vantor::privacy_mode::linux_x11
