#pragma once

// Small helpers shared by many modules: version numbers, the format of a user-chosen ID,
// file times, a time-seeded random number and the WebSocket address test.

#include "libs/zqh_common/src/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zqh_common {

// "1.2.3" -> 1002030; the last part counts ten times, a "-N" suffix is added:
// "1.4.1-2" -> 1004012. Parts that do not parse count as 0; the arithmetic wraps.
int64_t get_version_number(std::string_view version);

// The display version of a release id: "v1.4.2" and "1.4.2" -> "1.4.2". Exactly three parts of
// ASCII digits, each at most 65535 and not all zero; anything else is refused with a text that
// names the whole release id.
Result<std::string> display_version_of_release_id(std::string_view release_id);

// An ASCII letter, then 5 to 15 word characters or "-".
bool is_valid_id_format(std::string_view id);

// File times; the Unix epoch when they cannot be read.
std::chrono::system_clock::time_point get_modified_time(const std::filesystem::path& path);
std::chrono::system_clock::time_point get_created_time(const std::filesystem::path& path);
// The later of the running executable's two times.
std::chrono::system_clock::time_point get_exe_time();

// 15 bits of a xorshift step over the current time.
uint32_t time_seeded_rand15();

// Begins with "ws://" or "wss://" (case-sensitive).
bool is_websocket_url(std::string_view url);

}  // namespace zqh_common
