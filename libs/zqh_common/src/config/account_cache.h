#pragma once

// Caches of the account: the address books (`Ab`, file "Vantor_ab") and the device groups
// (`Group`, file "Vantor_group") as the JSON text the UI built, compressed and sealed with
// the machine key; and the small `Status` map ("Vantor_status.toml") that survives restarts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/zqh_common/src/config/config.h"

namespace zqh_common::config {

struct AbPeer {
  std::string id;
  std::string hash;
  std::string username;
  std::string hostname;
  std::string platform;
  std::string alias;
  std::vector<std::string> tags;
  bool operator==(const AbPeer&) const = default;
};

struct AbEntry {
  std::string guid;
  std::string name;
  std::vector<AbPeer> peers;
  std::vector<std::string> tags;
  std::string tag_colors;
  bool operator==(const AbEntry&) const = default;
  // "My address book" or "Legacy address book".
  bool personal() const;
  // "Legacy address book": the single book of an account on a server without shared books.
  bool is_legacy_book() const;
};

struct Ab {
  std::string access_token;
  std::vector<AbEntry> ab_entries;
  bool operator==(const Ab&) const = default;

  static Ab load();
  static void store(std::string json);
  static void remove();
  // The record as the UI reads it back (compact JSON, known keys only).
  std::string to_json() const;
  static std::optional<Ab> from_json(std::string_view text);
  // The salted password that the first legacy book keeps for `peer_id` (its Base64 "hash"
  // decoded), when this cache was written for the account of `access_token` (not empty);
  // empty otherwise, and for a hash that does not decode.
  std::string legacy_book_password_hash(std::string_view peer_id, std::string_view access_token) const;
};

struct GroupUser {
  std::string name;
  std::string display_name;
  bool operator==(const GroupUser&) const = default;
};

struct GroupPeer {
  std::string id;
  std::string username;
  std::string hostname;
  std::string platform;
  std::string login_name;
  std::string device_group_name;
  bool operator==(const GroupPeer&) const = default;
};

struct DeviceGroup {
  std::string name;
  bool operator==(const DeviceGroup&) const = default;
};

struct Group {
  std::string access_token;
  std::vector<GroupUser> users;
  std::vector<GroupPeer> peers;
  std::vector<DeviceGroup> device_groups;
  bool operator==(const Group&) const = default;

  static Group load();
  static void store(std::string json);
  static void remove();
  std::string to_json() const;
  static std::optional<Group> from_json(std::string_view text);
};

// The largest compressed cache that is stored (64 MiB).
inline constexpr size_t kMaxCompressedCache = 67'108'864;

struct Status {
  OptionMap values;
  bool operator==(const Status&) const = default;
  static std::optional<Status> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const Status& record);

  // On the process-wide record, loaded once.
  static std::string get(const std::string& key);
  static void set(const std::string& key, std::string value);
  static void reload_for_tests();
};

}  // namespace zqh_common::config
