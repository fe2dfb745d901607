#pragma once

// Reading the two small files that travel with an offline update package (its signed
// metadata and the signature). Both come from a path the user gave on the command line, so a
// file is read only when it is a regular file of at most `kSidecarLimit` bytes, never through a
// link, and never more than that even when it grows while being read.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <string>

namespace vantor::manual_update {

inline constexpr uint64_t kSidecarLimit = 1u << 20;

// The file's bytes, or the first rule it breaks.
zqh_common::Result<std::string> read_update_sidecar(const std::string& path);

}  // namespace vantor::manual_update
