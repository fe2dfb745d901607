// A temporary home for fuzz targets that reach the configuration store: HOME, the XDG folders
// and the configuration folder point into a fresh folder, removed at exit, and logging is off.
#pragma once

#include "fuzz/harness.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantor::fuzz {

inline void use_temp_home() {
  std::string home = (std::filesystem::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
  if (!::mkdtemp(home.data())) std::abort();
  static const std::string root = home;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("VANTOR_CONFIG_DIR", (root + "/config").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/xdg-config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  quiet_logs();
}

}  // namespace vantor::fuzz
