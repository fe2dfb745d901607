#include "src/core_main/import_config.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"

#include <filesystem>
#include <optional>

namespace vantor::core_main {
namespace {

namespace cfg = zqh_common::config;
namespace fs = std::filesystem;

// Only a regular file is read: a pipe or a device in its place would keep the import waiting,
// or reading, without end.
template <typename T>
std::optional<cfg::RecordFileError> read_source_record(const fs::path& path, T& out) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status))
    return cfg::RecordFileError{cfg::RecordFileError::Kind::Read, {}, {}, {}};
  return cfg::read_record_file(path, out);
}

// A missing file is an empty record without a word; any other failure is logged as loading
// this user's own configuration would log it.
template <typename T>
T load_or_empty(const fs::path& path) {
  T record{};
  if (auto err = read_source_record(path, record)) {
    if (!err->is_not_found()) cfg::log_load_failure(path, *err);
    return T{};
  }
  return record;
}

bool is_empty_config(const cfg::Config& config) {
  return (config.id.empty() && config.enc_id.empty()) || config.key_pair.secret_key.empty();
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string companion_config_path(const std::string& path) {
  static constexpr std::string_view kFrom = ".toml", kTo = "2.toml";
  std::string out;
  std::size_t at = 0;
  for (std::size_t next; (next = path.find(kFrom, at)) != std::string::npos; at = next + kFrom.size()) {
    out.append(path, at, next - at);
    out += kTo;
  }
  out.append(path, at);
  return out;
}

void import_config(const std::string& path) {
  auto log = zqh_common::log::target("vantor::core_main");
  const std::string companion = companion_config_path(path);
  log->info("import config from {} and {}", quoted(path), quoted(companion));

  const auto config = load_or_empty<cfg::Config>(path);
  if (is_empty_config(config)) {
    log->info("Empty source config, skipped");
    return;
  }
  // A file written after this program was installed is not an earlier copy of ours.
  const auto source_time = zqh_common::get_modified_time(path);
  if (source_time > zqh_common::get_modified_time(cfg::Config::file()) && source_time < zqh_common::get_exe_time()) {
    if (!cfg::write_record_file(cfg::Config::file(), config)) log->info("config written");
  }

  // A name without ".toml" pairs with itself: that file is the identity record, and read as the
  // settings record it would replace ours with an empty one.
  if (companion == path) {
    log->info("No companion settings file beside {}, settings kept", quoted(path));
    return;
  }
  cfg::Config2 config2;
  const auto unusable = read_source_record(companion, config2);
  if (unusable && !unusable->is_not_found()) cfg::log_load_failure(companion, *unusable);
  // A companion that is there but cannot be used would replace our settings with an empty record.
  if (!unusable && zqh_common::get_modified_time(companion) > zqh_common::get_modified_time(cfg::Config2::file())) {
    if (!cfg::write_record_file(cfg::Config2::file(), config2)) log->info("config2 written");
  }
}

}  // namespace vantor::core_main
