// Bodies of the main window's key/value operations: answers by key, the download jobs and the
// older update route, whose requests stop at the updater's gate unless their package's signed
// metadata was verified.
#include "libs/base/src/fs/file_job.h"
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/api_server.h"
#include "src/ipc/password.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_session_interface/global_events.h"
#include "src/updater/update_install.h"
#include "src/updater/update_manifest.h"
#include "src/updater/updater.h"
#include "src/zqhs_http/downloader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;

namespace {

constexpr std::string_view kDownloadData = "download-data-";
constexpr std::string_view kVerifiedDownloadUrl = "verified-download-url-";
constexpr std::string_view kResolveApiServer = "resolve-api-server:";

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string strip_all(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

void push_main(const std::string& name, const std::string& field, const std::string& value) {
  nlohmann::json event = {{"name", name}, {field, value}};
  ui_session_interface::push_global_event("main", event.dump());
}

// Whether the server process (or, failing that, this process) holds a permanent password.
bool permanent_password_set() {
  const bool set = ipc::is_permanent_password_set();
  if (!set && cfg::Config::get_permanent_password_storage().first.empty()) return false;
  if (auto r = ipc::get_permanent_password_storage_and_salt(); !r) {
    zqh_common::log::target("vantor::ui_interface")->debug("{}, vantor::ui_interface", r.error().message);
  }
  return set;
}

bool local_permanent_password_set() {
  if (auto r = ipc::get_permanent_password_storage_and_salt(); !r) {
    zqh_common::log::target("vantor::ui_interface")->debug("{}, vantor::ui_interface", r.error().message);
  }
  return cfg::Config::has_permanent_password();
}

std::string resolve_api_server(std::string_view args) {
  auto log = zqh_common::log::target("vantor::ui_ffi");
  nlohmann::json answer;
  try {
    auto j = nlohmann::json::parse(args);
    if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) {
      throw std::invalid_argument("expected an array of two texts");
    }
    answer["url"] = common::get_api_server(j[0].get<std::string>(), j[1].get<std::string>());
  } catch (const std::exception& e) {
    log->trace("Invalid API server preview arguments: {}", e.what());
    answer["error"] = e.what();
  }
  return answer.dump();
}

// Every request of the older update route must name a package verified in this process.
void download_new_version(const std::string& url) {
  auto verified = updater::verified_update_for_url(url);
  if (!verified) {
    push_main("download-new-version", "error", "Failed to verify update metadata, " + verified.error().message);
    return;
  }
  auto path = updater::release_download_path(url);
  if (!path) {
    push_main("download-new-version", "error", "Invalid download url");
    return;
  }
  // The job's id is its URL.
  auto started = zqhs_http::download_file(url, url, *path, verified->size, verified->sha256);
  if (!started) {
    push_main("download-new-version", "error", started.error().message);
    return;
  }
  push_main("download-new-version", "id", url);
}

// Hands the downloaded package to the platform installer, which installs it only when its size
// and digest are the verified ones.
void update_me(const std::string& url) {
  auto log = zqh_common::log::target("vantor::ui_ffi");
  auto fail = [&](const std::string& message) {
    log->error("{}", message);
    push_main("update-me", "error", message);
  };
  auto verified = updater::verified_update_for_url(url);
  if (!verified) return fail("Failed to verify update metadata, " + verified.error().message);
  auto path = updater::release_download_path(url);
  if (!path) return fail("Failed to resolve downloaded update file path");
  const std::string file = path->string();
  if (!base::is_valid_utf8(file)) return fail("Invalid UTF-8 path for downloaded update file");
  log->debug("New version file is downloaded, update begin, {}", file);
  auto installed = updater::install_package({*path, verified->sha256, verified->size, verified->version});
  if (!installed) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) ZLOG_WARN("vantor::updater::download", "Failed to remove update file {}: {}", file, ec.message());
    return fail("Failed to update to new version, " + installed.error().message);
  }
  log->info("Update process is launched successfully!");
}

}  // namespace

namespace ops {

Reply<std::string> main_get_common(std::string key) {
  if (key == "transfer-job-id") return std::to_string(base::fs::next_transfer_job_id());
  if (key == "qv-update-check") return updater::check_for_update();
  if (key == "qv-update-install") return updater::install_update();
  if (key == "permanent-password-set") return bool_text(permanent_password_set());
  if (key == "local-permanent-password-set") return bool_text(local_permanent_password_set());
  if (key == "is-remote-modify-enabled-by-control-permissions") {
    auto v = control_permissions_remote_modify();
    return v ? bool_text(*v) : std::string();
  }
  if (key == "is-printer-installed" || key == "is-support-printer-driver" ||
      key == "has-gnome-shortcuts-inhibitor-permission") {
    return std::string("false");
  }
  if (key.starts_with(kDownloadData)) {
    auto data = zqhs_http::get_download_data(strip_all(key, kDownloadData));
    if (!data) return "error:" + data.error().message;
    auto text = zqhs_http::download_data_json(*data);
    return text ? *text : std::string();
  }
  if (key.size() >= 22 && key.starts_with(kVerifiedDownloadUrl)) {
    return "error:" + std::string(updater::kSourceDisabled);
  }
  return std::string();
}

Reply<std::string> main_get_common_sync(std::string key) {
  if (key.size() >= kResolveApiServer.size() && key.starts_with(kResolveApiServer)) {
    return resolve_api_server(std::string_view(key).substr(kResolveApiServer.size()));
  }
  if (key.size() >= 22 && key.starts_with(kVerifiedDownloadUrl)) return std::string("error:unsupported");
  return main_get_common(std::move(key));
}

Reply<void> main_set_common(std::string key, std::string value) {
  if (key == "remove-downloader") {
    zqhs_http::remove_downloader(value);
  } else if (key == "cancel-downloader") {
    zqhs_http::cancel_downloader(value);
  } else if (key == "download-new-version") {
    download_new_version(value);
  } else if (key == "update-me") {
    update_me(value);
  }
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
