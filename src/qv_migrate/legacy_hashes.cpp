#include "src/qv_migrate/legacy_hashes.h"

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/password_security/password_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantor::qv_migrate {
namespace {

// The file's bytes when it is a regular file (not a link) within the limit.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kLegacyHashFileLimit;
  char buffer[4096];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    ok = bytes.size() <= kLegacyHashFileLimit;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

std::optional<LegacyPasswordHash> read_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto iterations = entry.find("iterations");
  auto salt = entry.find("salt");
  auto hash = entry.find("hash");
  if (iterations == entry.end() || salt == entry.end() || hash == entry.end()) return std::nullopt;
  if (!iterations->is_number_unsigned() || !salt->is_string() || !hash->is_string()) return std::nullopt;
  uint64_t count = iterations->get<uint64_t>();
  if (count < kMinLegacyIterations || count > kMaxLegacyIterations) return std::nullopt;
  auto salt_bytes = decode_legacy_hash_field(salt->get<std::string>());
  auto hash_bytes = decode_legacy_hash_field(hash->get<std::string>());
  if (!salt_bytes || !hash_bytes) return std::nullopt;
  return LegacyPasswordHash{static_cast<uint32_t>(count), *salt_bytes, *hash_bytes};
}

}  // namespace

std::filesystem::path legacy_hash_file_path() { return zqh_common::config::config_path(kLegacyHashFile); }

std::optional<std::array<uint8_t, 32>> decode_legacy_hash_field(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  auto bytes = zqh_common::password_security::base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::vector<LegacyPasswordHash> load_previous_password_hashes() {
  std::vector<LegacyPasswordHash> entries;
  auto path = legacy_hash_file_path();
  if (path.empty()) return entries;
  auto bytes = read_small_regular_file(path);
  if (!bytes) return entries;
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return entries;
  auto legacy = value.find("legacy");
  if (legacy == value.end() || !legacy->is_array()) return entries;
  for (const auto& item : *legacy) {
    if (entries.size() == kMaxLegacyHashes) break;
    auto entry = read_entry(item);
    if (entry && std::find(entries.begin(), entries.end(), *entry) == entries.end()) entries.push_back(*entry);
  }
  return entries;
}

bool has_previous_password_hashes() { return !load_previous_password_hashes().empty(); }

}  // namespace vantor::qv_migrate
