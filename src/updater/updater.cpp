#include "src/updater/updater.h"

#include "src/common/process.h"
#include "src/server/connection/session_registry.h"
#include "src/updater/update_manifest.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace vantor::updater {
namespace {

std::mutex slot_mutex;
// Empty in this system: no source of signed metadata serves this route.
std::optional<update_hash::VerifiedUpdate> verified_slot;

std::atomic<uint64_t> controlling_sessions{0};

}  // namespace

zqh_common::Result<update_hash::VerifiedUpdate> verified_update_for_url(std::string_view url) {
  std::lock_guard lock(slot_mutex);
  if (!verified_slot || verified_slot->url != url)
    return zqh_common::Error::invalid_input("update artifact was not verified");
  return *verified_slot;
}

zqh_common::Result<update_hash::VerifiedUpdate> record_verified_update(
    std::string_view metadata, std::string_view signature, const update_hash::UpdateExpectation& expected,
    const std::optional<update_hash::ReleaseKey>& key) {
  auto verified = update_hash::verify_update_metadata(metadata, signature, expected, key);
  if (!verified) return verified.error();
  std::lock_guard lock(slot_mutex);
  verified_slot = *verified;
  return verified;
}

std::optional<std::filesystem::path> release_download_path(std::string_view url) {
  const std::string server = configured_update_channel().base_url;
  if (!server.starts_with("https://")) return std::nullopt;
  const std::string app = common::lower_app_name();
  const std::string prefix = server + "/" + app + "/" + app + "/releases/download/";
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = url.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view tag = rest.substr(0, slash), file_name = rest.substr(slash + 1);
  if (!update_hash::is_valid_artifact_file_name(tag) || !update_hash::is_valid_artifact_file_name(file_name))
    return std::nullopt;
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return temp / file_name;
}

void set_controlling_session_count(uint64_t count) { controlling_sessions.store(count); }
uint64_t controlling_session_count() { return controlling_sessions.load(); }

bool has_no_active_connections() {
  if (!server::live_conn_ids().empty()) return false;
  return controlling_sessions.load() == 0;
}

}  // namespace vantor::updater
