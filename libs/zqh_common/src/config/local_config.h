#pragma once

// Per-user records: the application's local settings (`LocalConfig`, "Vantor_local.toml"),
// the user's defaults for new peers (`UserDefaultConfig`, "Vantor_default.toml") and the
// peers found on the local network (`LanPeers`, "Vantor_lan_peers.toml").

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "libs/zqh_common/src/config/config.h"

namespace zqh_common::config {

struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<int32_t, 4> size{};
  std::vector<std::string> fav;
  OptionMap options;
  OptionMap ui_options;

  bool operator==(const LocalConfig&) const = default;

  static std::optional<LocalConfig> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const LocalConfig& config);

  static LocalConfig load();
  static void store(const LocalConfig& config);

  static std::string get_remote_id();
  static void set_remote_id(const std::string& id);
  static std::string get_kb_layout_type();
  static void set_kb_layout_type(const std::string& type);
  static std::vector<std::string> get_fav();
  static void set_fav(std::vector<std::string> fav);
  static std::string get_option(const std::string& key);
  static std::string get_option_from_file(const std::string& key);
  static bool get_bool_option(const std::string& key);
  static void set_option(const std::string& key, const std::string& value);
  static std::string get_ui_option(const std::string& key);
  static void set_ui_option(const std::string& key, const std::string& value);
};

struct UserDefaultConfig {
  OptionMap options;

  bool operator==(const UserDefaultConfig&) const = default;

  static std::optional<UserDefaultConfig> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const UserDefaultConfig& config);

  static UserDefaultConfig load();
  static void store(const UserDefaultConfig& config);
  // Lookup and value rules of the key.
  static std::string get(const UserDefaultConfig& config, const std::string& key);
  static void set(UserDefaultConfig& config, const std::string& key, const std::string& value);
  // `get` on the process-wide copy, reloaded when older than 1 second.
  static std::string read(const std::string& key);
};

struct DiscoveryPeer {
  std::string id;
  std::string username;
  std::string hostname;
  std::string platform;
  bool online = false;
  OptionMap ip_mac;

  bool operator==(const DiscoveryPeer&) const = default;
  bool is_same_peer(const DiscoveryPeer& other) const {
    return id == other.id && username == other.username;
  }
};

struct LanPeers {
  std::vector<DiscoveryPeer> peers;

  static std::optional<LanPeers> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const LanPeers& peers);

  static std::vector<DiscoveryPeer> load();
  static void store(const std::vector<DiscoveryPeer>& peers);
};

// Forgets the process-wide local and user-default records (tests).
void reload_local_records_for_tests();

}  // namespace zqh_common::config
