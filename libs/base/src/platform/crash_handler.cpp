#include "libs/base/src/platform/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace base::platform {

namespace {

constexpr size_t kAltStackSize = 1 << 20;  // the crash path formats logs and writes TOML
constexpr int kMaxFrames = 128;

std::string lower(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct CrashState {
  CrashHooks hooks;
  sem_t wake;
  std::atomic<int> signal{0};
  std::atomic<bool> crashing{false};
  std::atomic<bool> logged{false};
  // The header and the stack, ready before the steps that may block.
  std::atomic<const std::string*> report{nullptr};
};

CrashState* g_state = nullptr;

[[noreturn]] void end_process(int signal) { ::_exit(128 + signal); }

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Waits for a crash, then gives its handler the grace period before ending the process.
void watchdog(CrashState* state) {
  while (::sem_wait(&state->wake) != 0) {
  }
  auto grace = state->hooks.grace;
  timespec wait{static_cast<time_t>(grace.count() / 1000), static_cast<long>(grace.count() % 1000) * 1000000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
  const int signal = state->signal.load();
  if (!state->logged.load()) {
    static constexpr char kHung[] = "The crash handler did not finish in time.\n";
    write_all(STDERR_FILENO, kHung, sizeof kHung - 1);
    if (const std::string* report = state->report.load()) {
      write_all(STDERR_FILENO, report->data(), report->size());
      write_all(STDERR_FILENO, "\n", 1);
    }
  }
  end_process(signal);
}

void handle_signal(int signal, siginfo_t*, void*) { crash_signal_handler(signal); }

}  // namespace

bool is_software_render_frame(std::string_view name) {
  return contains(name, "nouveau_pushbuf_kick") || contains(lower(name), "nvidia") ||
         contains(name, "gdk_window_end_draw_frame") || contains(name, "glGetString");
}

bool is_hwcodec_frame(std::string_view name) {
  const std::string low = lower(name);
  return contains(low, "nvidia") || contains(low, "amf") || contains(low, "mfx") ||
         contains(name, "cuProfilerStop");
}

CrashVerdict judge_frames(const std::vector<std::string>& names) {
  CrashVerdict verdict;
  verdict.software_render = std::any_of(names.begin(), names.end(), [](const auto& n) { return is_software_render_frame(n); });
  verdict.disable_hwcodec = std::any_of(names.begin(), names.end(), [](const auto& n) { return is_hwcodec_frame(n); });
  return verdict;
}

void push_frame_name(std::vector<std::string>& names, const char* symbol) {
  if (symbol == nullptr || *symbol == '\0') return;
  int status = 0;
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    names.emplace_back(demangled);
  } else {
    names.emplace_back(symbol);
  }
  std::free(demangled);
}

void collect_frame_symbols(void* address, std::vector<std::string>& names) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return;
  push_frame_name(names, info.dli_sname);
}

std::vector<std::string> walk_stack() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // A return address points after the call; one byte back lies inside the calling function.
    void* address = i == 0 ? frames[i] : static_cast<char*>(frames[i]) - 1;
    collect_frame_symbols(address, names);
  }
  return names;
}

bool install_crash_handler(CrashHooks hooks) {
  static std::once_flag once;
  bool installed = false;
  std::call_once(once, [&] {
    auto* state = new CrashState;  // lives until the process ends
    state->hooks = std::move(hooks);
    ::sem_init(&state->wake, 0, 0);
    g_state = state;

    // The first walk loads the unwinder; in a crash it must not have to.
    void* warm[4];
    ::backtrace(warm, 4);

    void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
      stack_t alt{};
      alt.ss_sp = stack;
      alt.ss_size = kAltStackSize;
      ::sigaltstack(&alt, nullptr);
    }

    // The watchdog blocks every signal so that none is delivered to it.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread(watchdog, state).detach();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // A fault inside the crash path comes back to the handler instead of ending the process
    // at once: the watchdog then still writes the stack and ends it.
    struct sigaction action {};
    action.sa_sigaction = handle_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
    installed = true;
  });
  return installed;
}

void crash_signal_handler(int signal) {
  CrashState* state = g_state;
  if (state == nullptr) end_process(signal);
  if (state->crashing.exchange(true)) {
    // Another thread is already in the crash path, or this one faulted in it: that path or the
    // watchdog ends the process.
    for (;;) ::pause();
  }
  state->signal.store(signal);
  ::sem_post(&state->wake);

  const std::vector<std::string> names = walk_stack();
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += names[i];
  }
  const std::string header = "Got signal " + std::to_string(signal) + " and exit. stack:\n";
  state->report.store(new std::string(header + joined));

  auto logger = state->hooks.logger ? state->hooks.logger : spdlog::default_logger();
  const CrashVerdict verdict = judge_frames(names);
  if (verdict.software_render) {
    if (state->hooks.set_option) state->hooks.set_option(kSoftwareRenderOption, "Y");
    logger->info("Always use software rendering will be set.");
  }
  if (verdict.disable_hwcodec) {
    if (state->hooks.set_option) state->hooks.set_option(kHwcodecOption, "N");
    logger->info("Perhaps hwcodec causing the crash, disable it first");
  }
  if (logger->should_log(spdlog::level::err)) logger->error("{}{}", header, joined);
  logger->flush();
  state->logged.store(true);

  if (state->hooks.exit_hook) state->hooks.exit_hook();
  end_process(signal);
}

}  // namespace base::platform
