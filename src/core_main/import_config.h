#pragma once

// "--import-config": copies the identity record and the server-options record of another
// installation (or of an earlier copy of this one) over this user's, when the files' times say
// they are the newer ones. Only the files change: records already loaded by running processes
// stay as they are.

#include <string>

namespace vantor::core_main {

// The companion of a `Config` file: every ".toml" of the path becomes "2.toml".
std::string companion_config_path(const std::string& path);

// Imports from `path` (absolute) and its companion; every outcome is a log line. A path without
// ".toml" has no companion: only the identity record can come from it.
void import_config(const std::string& path);

}  // namespace vantor::core_main
