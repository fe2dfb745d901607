#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/zqh_common/src/bytes.h"

namespace zqh_common {

// The largest payload any caller may ask decompress_frame for (256 MiB).
inline constexpr size_t kMaxDecompressedSize = 268'435'456;

// Compresses the whole input into one zstd frame at level 3, with a compressor kept per
// thread. An empty result means failure (an empty input still yields a valid frame).
Bytes compress_frame(std::span<const uint8_t> data);

// Decodes a zstd stream of one or more frames. Returns nothing when the input is not valid
// zstd (a frame that holds more or less than its header declares is not) or when the output would exceed `limit` bytes; an empty vector is real empty content.
// Callers pass what the field can legitimately hold.
std::optional<Bytes> decompress_frame(std::span<const uint8_t> data,
                                      size_t limit = kMaxDecompressedSize);

}  // namespace zqh_common
