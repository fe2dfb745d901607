#pragma once

// The file descriptor list of the file clipboard: the binary table ("FileGroupDescriptorW") a
// copying side sends for its offered files and folders, decoded here for the paste task, and the
// relative-name check both sides apply to every listed name. Pure functions, any thread.
//
// Layout (little-endian): a u32 count, then count descriptors of 592 bytes each: flags at 0
// (0x4 attributes valid, 0x8 Unix mode at 52, 0x20 last-write time valid), attributes at 36
// (0x01 read-only, 0x02 hidden, 0x10 directory, 0x80 normal), the mode at 52, the last-write
// time at 56 (100 ns units since 1601), size high/low at 64/68, then 260 UTF-16LE units of name
// ended by a zero unit.

#include "libs/clipboard/src/error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clipboard::platform::unix {

inline constexpr size_t kDescriptorSize = 592;
inline constexpr size_t kNameUnits = 260;
// 100 ns units from 1601-01-01 to 1970-01-01.
inline constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ULL;

inline constexpr uint32_t kFlagAttributes = 0x4;
inline constexpr uint32_t kFlagUnixMode = 0x8;
inline constexpr uint32_t kFlagWriteTime = 0x20;
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrNormal = 0x80;

struct FileTime {
  int64_t seconds = 0;  // since the Unix epoch
  uint32_t nanos = 0;
  bool operator==(const FileTime&) const = default;
};

struct FileDescription {
  std::string name;  // relative, "/" separated, checked by check_relative_name
  // All four hold the last-write time; the paste applies [0] as the access time, [1] as the
  // modification time and [3] as the creation time.
  std::array<FileTime, 4> times{};
  uint64_t size = 0;
  int32_t conn_id = 0;
  uint32_t clip_data_id = 0;  // the list id, the same in every entry of one list
  uint16_t mode = 0;
  bool is_dir = false;
  bool operator==(const FileDescription&) const = default;
};

// 32-bit FNV-1a over all bytes: the id by which both sides name one list.
uint32_t list_id(std::span<const uint8_t> bytes);

// Decodes a whole list received from connection `conn_id`: every entry or the first error.
CliprdrResult<std::vector<FileDescription>> parse_file_descriptors(std::span<const uint8_t> format_data,
                                                                   int32_t conn_id);

// A name as a listed file may carry: relative, normalized ("/" separated, no empty or "."
// part, no drive letter), passing the file-transfer name rules. Nothing on success.
std::optional<CliprdrError> check_relative_name(std::string_view name);

}  // namespace clipboard::platform::unix
