// Loaded into a built program with LD_PRELOAD by the start-up tests: it reports what the
// built-in rows of the option tables decide in that process. Once the program has written the
// last built-in row (or when it exits, whichever comes first) it writes, to the file named by
// VANTOR_PROBE_REPORT, one "name=value" line each:
//   temporary-password-form   length and alphabet of a freshly drawn temporary password (a
//                             sample: the password the program uses is never read)
//   hide-stop-service         the built-in setting
//   lang                      the local option as the program reads it
// A program that never applied its built-in rows reports the stock answers.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"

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
  const std::string sample = cfg::new_temporary_password();
  const bool digits = sample.find_first_not_of("0123456789") == std::string::npos;
  const std::string partial = std::string(path) + ".partial";
  {
    std::ofstream out(partial);
    out << "temporary-password-form=" << sample.size() << (digits ? " digits" : " mixed") << "\n"
        << "hide-stop-service=" << cfg::BUILTIN_SETTINGS.get("hide-stop-service").value_or("") << "\n"
        << "lang=" << cfg::LocalConfig::get_option("lang") << "\n";
  }
  std::rename(partial.c_str(), path);  // the test never sees half a report
}

void report_at_exit() {
  std::lock_guard lock(g_mutex);
  report_locked();
}

__attribute__((constructor)) void start_probe() {
  // Runs after the core library's own start-up (the probe depends on it) and before main, so
  // the exit handler runs while the option tables still exist.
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

}  // namespace
