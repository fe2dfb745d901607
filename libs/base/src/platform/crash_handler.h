#pragma once

// The segmentation-fault handler of every process of the system.
//
// The command-line entry of each program installs it once, right after the process's own
// start-up hooks. On a crash the handler runs on the crashing thread, in signal context, while
// other threads may still run: it resolves the names of the functions on that thread's stack,
// steers the next start away from a graphics driver or hardware codec found there (through the
// option setter it was given), logs the stack, runs the process's crash callback and ends the
// process with status 128 + the signal number.
//
// The crash path allocates, logs and writes the configuration, so it can block when the fault
// happened while one of those was held (the configuration lock, a log sink). A watchdog thread,
// started at installation and woken by the handler, bounds it: after the grace period it writes
// the stack (already resolved) to standard error itself and ends the process with the same
// status. A fault inside the crash path itself is left to the watchdog in the same way.
//
// The alternate signal stack is set up for the installing thread; a thread that overflows its
// own stack without one is ended by the kernel with the signal's default action.

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base::platform {

// Option names and values the handler writes.
inline constexpr const char* kSoftwareRenderOption = "allow-always-software-render";
inline constexpr const char* kHwcodecOption = "enable-hwcodec";

// A function name of a graphics driver frame (software rendering avoids it).
bool is_software_render_frame(std::string_view name);
// A function name of a hardware codec frame.
bool is_hwcodec_frame(std::string_view name);

// What a crash's frame names call for; both can hold for the same crash.
struct CrashVerdict {
  bool software_render = false;
  bool disable_hwcodec = false;
};
CrashVerdict judge_frames(const std::vector<std::string>& names);

// Appends the display form of `symbol` (demangled when it is a mangled C++ name) to `names`;
// a null or empty symbol adds nothing.
void push_frame_name(std::vector<std::string>& names, const char* symbol);
// Resolves the code address of one frame and appends its name; a frame without one adds none.
void collect_frame_symbols(void* address, std::vector<std::string>& names);
// The names of the calling thread's stack, innermost first.
std::vector<std::string> walk_stack();

struct CrashHooks {
  // Stores an option; the handler calls it for the options it changes.
  std::function<void(const std::string& key, const std::string& value)> set_option;
  // Where the handler logs; nothing: the default logger.
  std::shared_ptr<spdlog::logger> logger;
  // The process's crash callback, run after the stack is logged.
  std::function<void()> exit_hook;
  // How long the crash path may take before the watchdog ends the process.
  std::chrono::milliseconds grace{std::chrono::seconds(5)};
};

// Installs the handler for SIGSEGV with `hooks`, an alternate stack for this thread and the
// watchdog thread. Once per process: a later call changes nothing and returns false.
bool install_crash_handler(CrashHooks hooks);

// The handler itself; it never returns.
[[noreturn]] void crash_signal_handler(int signal);

}  // namespace base::platform
