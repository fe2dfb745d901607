#include "libs/clipboard/src/platform/unix/filetype.h"

#include "libs/base/src/fs/names.h"
#include "libs/zqh_common/src/lib/log.h"

#include <fmt/format.h>

namespace clipboard::platform::unix {

namespace {

constexpr const char* kLogTarget = "clipboard::platform::unix::filetype";
constexpr const char* kNotNormalized = "clipboard file name is not a normalized relative path.";

uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t u64_at(const uint8_t* p) { return static_cast<uint64_t>(u32_at(p)) | static_cast<uint64_t>(u32_at(p + 4)) << 32; }

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-8 of `units`, or the conversion error's text.
std::variant<std::string, std::string> utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      fmt::format("unpaired surrogate 0x{:04X} at unit {}", unit, i));
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                    fmt::format("unpaired surrogate 0x{:04X} at unit {}", unit, i));
    } else {
      append_utf8(out, unit);
    }
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(out));
}

uint16_t mode_of(uint32_t flags, uint32_t attributes, uint32_t unix_mode) {
  if (flags & kFlagUnixMode) return static_cast<uint16_t>(unix_mode);
  if (attributes == kAttrNormal) return 0755;
  if (attributes & kAttrDirectory) return 0755;
  if (attributes & kAttrReadOnly) return 0444;
  if (attributes & kAttrHidden) return 0400;
  return 0644;
}

FileTime time_of(uint32_t flags, uint64_t write_time) {
  if (!(flags & kFlagWriteTime) || write_time < kUnixEpochInFileTime) return {};
  const uint64_t t = write_time - kUnixEpochInFileTime;
  return FileTime{static_cast<int64_t>(t / 10'000'000), static_cast<uint32_t>(t % 10'000'000) * 100};
}

}  // namespace

uint32_t list_id(std::span<const uint8_t> bytes) {
  uint32_t hash = 0x811C9DC5u;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x01000193u;
  }
  return hash;
}

CliprdrResult<std::vector<FileDescription>> parse_file_descriptors(std::span<const uint8_t> format_data,
                                                                   int32_t conn_id) {
  const uint32_t id = list_id(format_data);
  if (format_data.size() < 4)
    return CliprdrError::invalid_request("file descriptor request with infficient length");
  const uint64_t count = u32_at(format_data.data());
  const uint64_t rest = format_data.size() - 4;
  if (count == 0 && rest == 0) return std::vector<FileDescription>{};
  if (rest != count * kDescriptorSize)
    return CliprdrError::invalid_request("file descriptor request with invalid length");

  std::vector<FileDescription> files;
  files.reserve(count);
  std::vector<uint16_t> units;
  units.reserve(kNameUnits);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* d = format_data.data() + 4 + i * kDescriptorSize;
    const uint32_t flags = u32_at(d);
    const uint32_t attributes = u32_at(d + 36);
    const uint32_t unix_mode = u32_at(d + 52);
    const uint64_t write_time = u64_at(d + 56);
    const uint64_t size = static_cast<uint64_t>(u32_at(d + 64)) << 32 | u32_at(d + 68);

    units.clear();
    bool terminated = false;
    for (size_t u = 0; u < kNameUnits; ++u) {
      const uint16_t unit = static_cast<uint16_t>(d[72 + 2 * u] | d[73 + 2 * u] << 8);
      if (unit == 0) {
        terminated = true;
        break;
      }
      units.push_back(unit);
    }
    if (!terminated) return CliprdrError::invalid_request("clipboard file name is not null-terminated");
    auto decoded = utf16_to_utf8(units);
    if (decoded.index() == 1) {
      ZLOG_ERROR(kLogTarget, "cannot convert file descriptor path: {}", std::get<1>(decoded));
      return CliprdrError::of(CliprdrError::Kind::ConversionFailure);
    }
    if (!(flags & kFlagAttributes))
      return CliprdrError::invalid_request("file description must have valid attributes");

    FileDescription file;
    file.is_dir = (attributes & kAttrDirectory) != 0;
    file.mode = mode_of(flags, attributes, unix_mode);
    file.times.fill(time_of(flags, write_time));
    file.name = std::move(std::get<0>(decoded));
    for (char& c : file.name) {
      if (c == '\\') c = '/';
    }
    if (auto err = check_relative_name(file.name)) return *err;
    file.size = size;
    file.conn_id = conn_id;
    file.clip_data_id = id;
    files.push_back(std::move(file));
  }
  return files;
}

std::optional<CliprdrError> check_relative_name(std::string_view name) {
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 3 && name[1] == ':' && name[2] == '/' && is_letter(name[0]))
    return CliprdrError::invalid_request(kNotNormalized);
  size_t start = 0;
  while (true) {
    const size_t end = name.find('/', start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == ".") return CliprdrError::invalid_request(kNotNormalized);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (auto err = base::fs::validate_transfer_name(name)) return CliprdrError::invalid_request(*err);
  return std::nullopt;
}

}  // namespace clipboard::platform::unix
