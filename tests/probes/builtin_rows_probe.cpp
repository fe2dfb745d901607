// Loaded into a built program with LD_PRELOAD by the start-up tests: it reports what the
// built-in rows of the option tables decide in that process. Once the program has written the
// last built-in row (or when it exits, also through `_Exit`, whichever comes first) it writes,
// to the file named by VANTOR_PROBE_REPORT, one "name=value" line each:
//   temporary-password-form   length and alphabet of a freshly drawn temporary password (a
//                             sample: the password the program uses is never read)
//   hide-stop-service         the built-in setting
//   lang                      the local option as the program reads it
// A program that never applied its built-in rows reports the stock answers.
//
// The probe links no part of the program: it uses the program's own option tables and code,
// whether they come from the core library (`Vantor`) or are linked into the program itself
// (`service`, which exports its symbols for this). A program without the password and local
// option code (`service`) reports the built-in setting only. The probe starts when `main` is
// entered, after every static constructor of the program, so that it never sees a table that
// is not built yet, and its exit handler runs before any table is destroyed.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"

namespace zqh_common::config {
// Present in a program that carries the core's configuration code, absent in `service`.
__attribute__((weak)) std::string new_temporary_password();
}  // namespace zqh_common::config

namespace {

namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

std::mutex g_mutex;
bool g_done = false;  // reported, or the process is exiting

void report_locked() {
  if (g_done) return;
  g_done = true;
  const char* path = std::getenv("VANTOR_PROBE_REPORT");
  if (!path) return;
  const bool has_core_config = &cfg::new_temporary_password != nullptr;
  const std::string partial = std::string(path) + ".partial";
  {
    std::ofstream out(partial);
    if (has_core_config) {
      const std::string sample = cfg::new_temporary_password();
      const bool digits = sample.find_first_not_of("0123456789") == std::string::npos;
      out << "temporary-password-form=" << sample.size() << (digits ? " digits" : " mixed") << "\n";
    }
    out << "hide-stop-service=" << cfg::BUILTIN_SETTINGS.get("hide-stop-service").value_or("") << "\n";
    if (has_core_config) out << "lang=" << cfg::LocalConfig::get_option("lang") << "\n";
  }
  std::rename(partial.c_str(), path);  // the test never sees half a report
}

void report_at_exit() {
  std::lock_guard lock(g_mutex);
  report_locked();
}

void start_probe() {
  std::atexit(report_at_exit);
  std::thread([] {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard lock(g_mutex);
        if (g_done) return;
        if (cfg::BUILTIN_SETTINGS.contains("hide-stop-service")) return report_locked();
      }
      std::this_thread::sleep_for(5ms);
    }
  }).detach();
}

using Main = int (*)(int, char**, char**);
Main g_main = nullptr;

int probed_main(int argc, char** argv, char** envp) {
  start_probe();
  return g_main(argc, argv, envp);
}

}  // namespace

// A program that leaves with `_Exit` runs no exit handlers, and it may leave before the probe's
// thread has looked again: the probe reports on its way out.
extern "C" void _Exit(int status) noexcept {
  report_at_exit();
  using Exit = void (*)(int);
  reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "_Exit"))(status);
  __builtin_unreachable();
}

// The C library's start of the program, taken over to start the probe as `main` is entered.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  return start(probed_main, argc, argv, init, fini, rtld_fini, stack_end);
}
