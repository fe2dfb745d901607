#pragma once

// The machine's identity record (`Config`, file "Vantor.toml") and its server settings
// record (`Config2`, file "Vantor2.toml"), each one process-wide copy behind a read/write
// lock, loaded on first use and written whole after every real change.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/config/toml_form.h"

namespace zqh_common::config {

namespace fs = std::filesystem;

// Ed25519 signing key pair: 64-byte secret key, 32-byte public key.
struct KeyPair {
  Bytes secret_key;
  Bytes public_key;
  bool operator==(const KeyPair&) const = default;
};

// Proxy setting: URL, user name and password (plain in memory, encrypted in the file).
struct Socks5Server {
  std::string proxy;
  std::string username;
  std::string password;
  bool operator==(const Socks5Server&) const = default;
};

// Default rendezvous and relay ports.
inline constexpr int kRendezvousPort = 21116;
inline constexpr int kRelayPort = 21117;

// A simple result: a value or an error text.
template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};
struct Outcome {
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

struct Config2;

struct Config {
  std::string id;      // plain, in memory only
  std::string enc_id;  // the ID in its stored secret form
  std::string password;
  std::string salt;
  KeyPair key_pair;
  bool key_confirmed = false;
  std::map<std::string, bool> keys_confirmed;

  bool operator==(const Config&) const = default;

  // File form.
  static std::optional<Config> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const Config& config);

  // Paths.
  static fs::path path(std::string_view name);
  static fs::path file_with_suffix(std::string_view suffix);
  static fs::path file();
  static fs::path get_home();
  static fs::path log_path();
  static std::string ipc_path(std::string_view postfix);
  static std::string ipc_path_of_uid(uid_t uid, std::string_view postfix);

  // The process-wide record.
  static Config get();
  static bool set(Config config);
  static Config load_file();
  static void store(const Config& config);

  // Identity.
  static std::string get_id();
  static void set_id(const std::string& id);
  static void update_id();
  static std::optional<std::string> get_auto_id();
  static std::optional<std::string> mac_based_id();

  // Signing key pair.
  static KeyPair get_key_pair();
  static std::optional<KeyPair> get_existing_key_pair();
  static std::optional<Bytes> get_cached_pk();
  static void set_key_pair(KeyPair pair);

  static bool get_key_confirmed();
  static void set_key_confirmed(bool value);
  static bool get_host_key_confirmed(const std::string& host);
  static void set_host_key_confirmed(const std::string& host, bool value);

  // Permanent password and salt.
  static bool set_permanent_password(const std::string& password);
  static std::pair<std::string, std::string> get_permanent_password_storage();
  // Whether it changed, or an error.
  static Result<bool> set_permanent_password_storage(const std::string& storage,
                                                     const std::string& salt);
  static bool has_permanent_password();
  static bool has_valid_permanent_password_storage();
  static std::string get_salt();
  static void set_salt(const std::string& salt);
  static std::string get_salt_for_verification();
  static std::pair<std::string, std::string> get_hard_password_and_salt();

  // Server options (stored in Config2).
  static std::string get_option(const std::string& key);
  static bool get_bool_option(const std::string& key);
  static OptionMap get_options();
  static void set_option(const std::string& key, const std::string& value);
  static void set_options(OptionMap options);
  static bool allow_websocket();
  static bool allow_insecure_tls_fallback();

  // Built-in settings.
  static bool no_register_device();
  static bool is_disable_change_permanent_password();
  static bool is_disable_change_id();
  static bool is_disable_unlock_pin();

  // Config2 accessors.
  static int32_t get_nat_type();
  static void set_nat_type(int32_t value);
  static int32_t get_serial();
  static std::string get_unlock_pin();
  static void set_unlock_pin(const std::string& pin);
  static std::optional<Socks5Server> get_socks();
  static void set_socks(std::optional<Socks5Server> socks);
  static bool has_proxy();
  // (grants text, legacy text)
  static Result<std::pair<std::string, std::string>> get_trusted_device_grants();
  static Result<bool> has_trusted_device_grants();
  static Outcome set_trusted_device_grants(const std::string& grants);

  // Rendezvous server choice.
  static std::vector<std::string> get_rendezvous_servers();
  static std::string pick_rendezvous_server();
  static void reset_server_latencies();
  static void update_latency(const std::string& host, int64_t latency);
};

struct Config2 {
  std::string rendezvous_server;
  int32_t nat_type = 0;
  int32_t serial = 0;
  std::string unlock_pin;
  std::string trusted_devices;
  std::optional<TomlValue> trusted_devices_v2;
  std::optional<Socks5Server> socks;
  OptionMap options;

  bool operator==(const Config2&) const = default;

  static std::optional<Config2> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const Config2& config);

  static fs::path file();
  static Config2 get();
  static bool set(Config2 config);
  static Result<Config2> get_with_stored_trust();
  static Result<Config2> read_file();
  static void store(const Config2& config);
  static Outcome store_trust_credentials(const Config2& config);
};

// Generic record file access for the records that have a TOML form.
template <typename T>
T load_record(std::string_view suffix);
template <typename T>
void store_record(const T& record, std::string_view suffix);

// Reads a record file strictly: the record, or the RecordFileError (BadToml carries the
// reader's message in `detail`).
template <typename T>
std::optional<RecordFileError> read_record_file(const fs::path& path, T& out) {
  std::string text;
  if (auto err = read_text_file(path, text)) return err;
  std::string parse_error;
  auto rec = T::read_toml(text, parse_error);
  if (!rec) return RecordFileError{RecordFileError::Kind::BadToml, {}, {}, parse_error};
  out = std::move(*rec);
  return std::nullopt;
}

template <typename T>
std::optional<RecordFileError> write_record_file(const fs::path& path, const T& record) {
  return write_text_file(path, T::write_toml(record));
}

// Called by load_record when a file exists but cannot be used, and by store_record.
void log_load_failure(const fs::path& path, const RecordFileError& error);
void log_store_failure(std::string_view suffix, const RecordFileError& error);

// A record file that exists but could not be read (a read failure, not absence or invalid
// text) is never written over with the default record that took its place: its path is
// remembered for the rest of the process, and `keep_unread_file` is true, logging that once,
// while a file stays at that path.
void remember_unread_file(const fs::path& path);
bool keep_unread_file(const fs::path& path);

template <typename T>
T load_record(std::string_view suffix) {
  fs::path path = Config::file_with_suffix(suffix);
  T rec{};
  if (auto err = read_record_file(path, rec)) {
    if (!err->is_not_found()) log_load_failure(path, *err);
    if (err->is_read_failure()) remember_unread_file(path);
    return T{};
  }
  return rec;
}

template <typename T>
void store_record(const T& record, std::string_view suffix) {
  fs::path path = Config::file_with_suffix(suffix);
  if (keep_unread_file(path)) return;
  if (auto err = write_record_file(path, record)) log_store_failure(suffix, *err);
}

// Dual-WAN: the default rendezvous host under its name or its fixed address.
bool dual_wan_use_ip();
void set_dual_wan_use_ip(bool flag);
std::string to_active_dual_wan_host(const std::string& address);
std::optional<std::string> dual_wan_alternate_host(const std::string& address);
std::string apply_dual_wan_host(const std::string& relay, const std::string& rendezvous);
void switch_dual_wan_host_if_unreachable();
int64_t max_server_latency();
// Pieces of a comma-separated list that contain a ".", untrimmed, in order.
std::vector<std::string> split_dotted_hosts(std::string_view text);
// The default rendezvous host name and address (settings "rendezvous-host" and
// "rendezvous-host-ip" of the built-in configuration; empty: no server configured).
std::string default_rendezvous_host();
std::string default_rendezvous_host_ip();

// Temporary password and verification policy.
std::string new_temporary_password();
void update_temporary_password();
std::string get_temporary_password();
bool temporary_password_enabled();
bool permanent_password_enabled();
bool has_valid_password();
int approve_mode();
bool hide_cm();

// The ID made from a link-layer address (29 low bits of its last four bytes).
std::string id_from_mac(const std::array<uint8_t, 6>& mac);

// The link text of a help-link name from a peer's message box ("docs home",
// "docs x11-required"); nothing for other names.
std::optional<std::string> help_link(std::string_view name);

// Random text over `alphabet` (non-empty) from a secure generator.
std::string random_text(size_t length, std::string_view alphabet);
inline constexpr std::string_view kSaltAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
std::string generate_random_password(size_t length);

// Reloads every process-wide record from disk and empties the caches. For tests that point
// the configuration folder somewhere new.
void reload_records_for_tests();

}  // namespace zqh_common::config
