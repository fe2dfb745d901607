#include "libs/zqh_common/src/config/options.h"

#include <mutex>

namespace zqh_common::config {

std::optional<std::string> SettingsTable::get(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool SettingsTable::contains(const std::string& key) const {
  std::shared_lock lock(mu_);
  return map_.contains(key);
}

bool SettingsTable::equals(const std::string& key, std::string_view value) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(key);
  return it != map_.end() && it->second == value;
}

OptionMap SettingsTable::snapshot() const {
  std::shared_lock lock(mu_);
  return map_;
}

void SettingsTable::replace(OptionMap map) {
  std::unique_lock lock(mu_);
  map_ = std::move(map);
}

void SettingsTable::set(const std::string& key, std::string value) {
  std::unique_lock lock(mu_);
  map_[key] = std::move(value);
}

void SettingsTable::clear() {
  std::unique_lock lock(mu_);
  map_.clear();
}

std::optional<std::string> get_or(const SettingsTable& overrides, const OptionMap& stored,
                                  const SettingsTable& defaults, const std::string& key) {
  std::shared_lock over_lock(overrides.mutex());
  if (auto it = overrides.map_unlocked().find(key); it != overrides.map_unlocked().end())
    return it->second;
  if (auto it = stored.find(key); it != stored.end()) return it->second;
  std::shared_lock def_lock(defaults.mutex());
  if (auto it = defaults.map_unlocked().find(key); it != defaults.map_unlocked().end())
    return it->second;
  return std::nullopt;
}

bool is_option_can_save(const SettingsTable& overrides, const std::string& key,
                        const SettingsTable& defaults, std::string_view value) {
  if (overrides.contains(key)) return false;
  return !defaults.equals(key, value);
}

bool option_value_to_bool(std::string_view key, std::string_view value) {
  if (key.starts_with("enable-")) return value != "N";
  if (key.starts_with("allow-") || key == "force-always-relay" || key == "direct-server" ||
      key == "stop-service")
    return value == "Y";
  return value != "N";
}

bool is_incoming_only() { return HARD_SETTINGS.equals("conn-type", "incoming"); }
bool is_outgoing_only() { return HARD_SETTINGS.equals("conn-type", "outgoing"); }
bool is_hard_option_yes(const std::string& key) { return HARD_SETTINGS.equals(key, "Y"); }

}  // namespace zqh_common::config
