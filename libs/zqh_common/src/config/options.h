#pragma once

// Option tables and the one lookup rule of every option scope.
//
// A lookup gives the override table's value when the key is there (even empty), else the
// stored value, else the default table's value. A setter never stores a value for an
// overridden key nor a value equal to the default.

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace zqh_common::config {

using OptionMap = std::map<std::string, std::string>;

// A process-wide key/value table behind its own read/write lock.
class SettingsTable {
 public:
  std::optional<std::string> get(const std::string& key) const;
  bool contains(const std::string& key) const;
  // Exactly `value` stored under `key`.
  bool equals(const std::string& key, std::string_view value) const;
  OptionMap snapshot() const;
  void replace(OptionMap map);
  void set(const std::string& key, std::string value);
  void clear();

  // For lookups that must hold the lock across a nested read.
  std::shared_mutex& mutex() const { return mu_; }
  const OptionMap& map_unlocked() const { return map_; }

 private:
  mutable std::shared_mutex mu_;
  OptionMap map_;
};

// Filled at start from the built-in client configuration (server and local scopes, built-in
// settings); the display scope and the hard settings stay empty.
inline SettingsTable DEFAULT_SETTINGS;
inline SettingsTable OVERRIDE_SETTINGS;
inline SettingsTable DEFAULT_LOCAL_SETTINGS;
inline SettingsTable OVERRIDE_LOCAL_SETTINGS;
inline SettingsTable DEFAULT_DISPLAY_SETTINGS;
inline SettingsTable OVERRIDE_DISPLAY_SETTINGS;
inline SettingsTable BUILTIN_SETTINGS;
inline SettingsTable HARD_SETTINGS;

// Override, then stored, then default; nothing when none has the key. Takes the override
// lock, then (inside it) the default lock; the caller holds the record's lock.
std::optional<std::string> get_or(const SettingsTable& overrides, const OptionMap& stored,
                                  const SettingsTable& defaults, const std::string& key);

// False when the key is overridden or the default holds exactly this value.
bool is_option_can_save(const SettingsTable& overrides, const std::string& key,
                        const SettingsTable& defaults, std::string_view value);

// "enable-*": on unless "N"; "allow-*", "force-always-relay", "direct-server",
// "stop-service": on only when "Y"; any other key: on unless "N".
bool option_value_to_bool(std::string_view key, std::string_view value);

// Hard settings ("conn-type" restricts the connection direction).
bool is_incoming_only();
bool is_outgoing_only();
bool is_hard_option_yes(const std::string& key);

}  // namespace zqh_common::config
