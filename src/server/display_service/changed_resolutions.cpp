#include "src/server/display_service/changed_resolutions.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/platform/linux/display_modes.h"

#include <shared_mutex>

namespace vantor::server {

namespace {

struct Record {
  std::shared_mutex mutex;
  std::map<std::string, ChangedResolution> displays;
};

Record& record() {
  static Record r;
  return r;
}

}  // namespace

void record_changed_resolution(const std::string& name, int32_t original_width, int32_t original_height,
                               int32_t width, int32_t height) {
  auto& r = record();
  std::unique_lock lock(r.mutex);
  auto [it, inserted] = r.displays.try_emplace(name, ChangedResolution{original_width, original_height, width, height});
  if (!inserted) {
    it->second.width = width;
    it->second.height = height;
  }
}

std::map<std::string, ChangedResolution> changed_resolutions() {
  auto& r = record();
  std::shared_lock lock(r.mutex);
  return r.displays;
}

std::optional<std::pair<int32_t, int32_t>> original_resolution_of(const std::string& name) {
  auto& r = record();
  std::shared_lock lock(r.mutex);
  auto it = r.displays.find(name);
  if (it == r.displays.end()) return std::nullopt;
  return std::make_pair(it->second.original_width, it->second.original_height);
}

void restore_changed_resolutions() {
  auto& r = record();
  const auto log = zqh_common::log::target("vantor::server::connection::raii");
  {
    std::shared_lock lock(r.mutex);
    if (r.displays.empty()) return;
    auto modes = platform::display_modes();
    for (const auto& [name, change] : r.displays) {
      log->info("Restore resolution of display '{}' to ({}, {})", name, change.original_width, change.original_height);
      auto restored = modes->change_resolution(name, change.original_width, change.original_height);
      if (!restored) {
        log->error("Failed to restore resolution of display '{}' to ({},{}): {}", name, change.original_width,
                   change.original_height, restored.error().message);
      }
    }
  }
  std::unique_lock lock(r.mutex);
  r.displays.clear();
}

void clear_changed_resolutions_for_tests() {
  auto& r = record();
  std::unique_lock lock(r.mutex);
  r.displays.clear();
}

}  // namespace vantor::server
