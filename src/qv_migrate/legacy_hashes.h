#pragma once

// The previous agent's password hashes, kept by an earlier installation in "qv_legacy.json"
// in the configuration folder: PBKDF2-HMAC-SHA-256 keys with their salts and iteration counts.
// This side only reads the file (the migration removes it). Every problem with it (missing,
// linked, too large, malformed) yields fewer or no entries, never an error. Read anew on every
// call; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor::qv_migrate {

inline constexpr std::string_view kLegacyHashFile = "qv_legacy.json";
inline constexpr uint64_t kLegacyHashFileLimit = 16384;
inline constexpr size_t kMaxLegacyHashes = 8;
inline constexpr uint32_t kMinLegacyIterations = 100'000, kMaxLegacyIterations = 1'000'000;

struct LegacyPasswordHash {
  uint32_t iterations = 0;
  std::array<uint8_t, 32> salt{}, hash{};
  bool operator==(const LegacyPasswordHash&) const = default;
};

std::filesystem::path legacy_hash_file_path();

// At most 8 distinct valid entries, in file order.
std::vector<LegacyPasswordHash> load_previous_password_hashes();
bool has_previous_password_hashes();

// Standard Base64 of exactly 32 bytes, white space around it ignored.
std::optional<std::array<uint8_t, 32>> decode_legacy_hash_field(std::string_view text);

}  // namespace vantor::qv_migrate
