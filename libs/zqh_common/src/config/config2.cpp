// The server settings record: first use, store with trust credentials taken from the file,
// NAT type, serial, unlock PIN, proxy setting and trusted-device grants.

#include <mutex>
#include <set>

#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"

namespace zqh_common::config {

namespace ps = password_security;

RateLimiter& invalid_config_file_limiter() {
  static RateLimiter* limiter = new RateLimiter(std::chrono::seconds(30));
  return *limiter;
}

namespace {

constexpr const char* kInvalidFile = "Invalid configuration file; saving settings without trust credentials";

RateLimiter& read_failure_limiter() {
  static RateLimiter* limiter = new RateLimiter(std::chrono::seconds(30));
  return *limiter;
}
RateLimiter& invalid_grants_limiter() {
  static RateLimiter* limiter = new RateLimiter(std::chrono::seconds(30));
  return *limiter;
}

bool grants_field_valid(const std::optional<TomlValue>& v) { return !v || v->is_string(); }

// The server settings as this process last read or wrote them (secrets plain).
SyncedRecord<Config2>& synced() {
  static auto* s = new SyncedRecord<Config2>;
  return *s;
}

std::string plain_secret(const std::string& stored) { return ps::decrypt_stored_str(stored, ps::kVersion).value; }

// `mine` where it differs from `base` (this process changed it), else the file's value
// (`theirs`, its secrets plain). Option keys merge one by one.
Config2 merge_changes(const Config2& mine, const Config2& base, Config2 theirs) {
  auto take = [](const auto& m, const auto& b, auto& out) {
    if (m != b) out = m;
  };
  take(mine.rendezvous_server, base.rendezvous_server, theirs.rendezvous_server);
  take(mine.nat_type, base.nat_type, theirs.nat_type);
  take(mine.serial, base.serial, theirs.serial);
  take(mine.unlock_pin, base.unlock_pin, theirs.unlock_pin);
  take(mine.socks, base.socks, theirs.socks);
  std::set<std::string> keys;
  for (const auto& [k, v] : mine.options) keys.insert(k);
  for (const auto& [k, v] : base.options) keys.insert(k);
  for (const auto& k : keys) {
    auto m = mine.options.find(k);
    auto b = base.options.find(k);
    const bool in_mine = m != mine.options.end(), in_base = b != base.options.end();
    if (in_mine == in_base && (!in_mine || m->second == b->second)) continue;
    if (in_mine) theirs.options[k] = m->second;
    else theirs.options.erase(k);
  }
  return theirs;
}

}  // namespace

Config2 first_load_config2() {
  Config2 c = load_record<Config2>("2");
  bool store = false;
  if (c.socks) {
    auto dec = ps::decrypt_stored_str(c.socks->password, ps::kVersion);
    c.socks->password = dec.value;
    store |= dec.store;
  }
  auto pin = ps::decrypt_stored_str(c.unlock_pin, ps::kVersion);
  c.unlock_pin = pin.value;
  store |= pin.store;
  synced().set(c);
  if (store) Config2::store(c);
  return c;
}

Config2Cell& config2_cell() {
  static Config2Cell* cell = [] {
    auto* c = new Config2Cell;
    c->record = first_load_config2();
    return c;
  }();
  return *cell;
}

Config2 Config2::get() {
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  return cell.record;
}

bool Config2::set(Config2 config) {
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record == config) return false;
  cell.record = std::move(config);
  store(cell.record);
  return true;
}

Result<Config2> Config2::read_file() {
  Config2 rec;
  if (auto err = read_record_file(file(), rec)) {
    if (err->is_not_found()) return {Config2{}, {}};
    if (err->kind == RecordFileError::Kind::BadToml) return {std::nullopt, "Invalid configuration file"};
    return {std::nullopt, err->message()};
  }
  return {std::move(rec), {}};
}

Result<Config2> Config2::get_with_stored_trust() {
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  auto on_disk = read_file();
  if (!on_disk.ok()) return on_disk;
  Config2 out = cell.record;
  out.trusted_devices = on_disk.value->trusted_devices;
  out.trusted_devices_v2 = on_disk.value->trusted_devices_v2;
  return {std::move(out), {}};
}

void Config2::store(const Config2& config) {
  Config2 copy = config;
  // The trust credentials read below must still be the file's when the copy lands: another
  // process's grants writer waits meanwhile.
  ConfigFileLock lock("2");
  Config2 on_disk;
  bool have_file = false;
  if (auto err = read_record_file(file(), on_disk)) {
    if (err->is_invalid_text()) {
      if (auto n = invalid_config_file_limiter().check())
        ZLOG_WARN(kLogTarget, "{}", RateLimiter::with_count(kInvalidFile, *n));
    } else if (!err->is_not_found()) {
      if (auto n = read_failure_limiter().check())
        ZLOG_ERROR(kLogTarget, "{}",
                   RateLimiter::with_count(
                       "Failed to read config2; skipping save: " + err->message(), *n));
      return;
    }
    on_disk = Config2{};
  } else {
    have_file = true;
  }
  if (!grants_field_valid(on_disk.trusted_devices_v2)) {
    if (auto n = invalid_grants_limiter().check())
      ZLOG_WARN(kLogTarget, "{}",
                RateLimiter::with_count(
                    "Invalid trusted-device grants field; saving settings without V2 trust "
                    "credentials",
                    *n));
    on_disk.trusted_devices_v2.reset();
  }
  if (auto base = synced().get(); have_file && base) {
    Config2 theirs = on_disk;
    theirs.unlock_pin = plain_secret(on_disk.unlock_pin);
    if (theirs.socks) theirs.socks->password = plain_secret(on_disk.socks->password);
    copy = merge_changes(config, *base, std::move(theirs));
  }
  copy.trusted_devices = have_file ? on_disk.trusted_devices : std::string();
  copy.trusted_devices_v2 = have_file ? on_disk.trusted_devices_v2 : std::nullopt;
  if (copy.socks) {
    std::string stored = on_disk.socks ? on_disk.socks->password : std::string();
    copy.socks->password = ps::reuse_or_encrypt_stored_str(copy.socks->password, stored, ps::kProxyPasswordLimit);
  }
  copy.unlock_pin = ps::reuse_or_encrypt_stored_str(copy.unlock_pin, on_disk.unlock_pin);
  const fs::path path = file();
  if (keep_unread_file(path)) return;
  if (auto err = write_record_file(path, copy)) {
    log_store_failure("2", *err);
    return;
  }
  synced().set(config);
}

Outcome Config2::store_trust_credentials(const Config2& config) {
  // An extra instance shares the main instance's files but keeps no trust of its own: what it
  // would write here is the main instance's grants.
  if (get_instance_slot()) return {"Trusted devices are managed by the machine ID only"};
  if (!grants_field_valid(config.trusted_devices_v2)) return {"Invalid trusted-device grants field"};
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  ConfigFileLock file_lock("2");
  auto on_disk = read_file();
  if (!on_disk.ok()) return {on_disk.error};
  Config2& rec = *on_disk.value;
  if (rec.trusted_devices != config.trusted_devices ||
      rec.trusted_devices_v2 != config.trusted_devices_v2) {
    rec.trusted_devices = config.trusted_devices;
    rec.trusted_devices_v2 = config.trusted_devices_v2;
    if (auto err = write_record_file(file(), rec)) return {err->message()};
  }
  cell.record.trusted_devices = rec.trusted_devices;
  cell.record.trusted_devices_v2 = rec.trusted_devices_v2;
  return {};
}

// ---- accessors ---------------------------------------------------------------------------

int32_t Config::get_nat_type() { return Config2::get().nat_type; }

void Config::set_nat_type(int32_t value) {
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.nat_type == value) return;
  cell.record.nat_type = value;
  Config2::store(cell.record);
}

int32_t Config::get_serial() {
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  return std::max<int32_t>(cell.record.serial, 3);
}

std::string Config::get_unlock_pin() {
  if (is_disable_unlock_pin()) return {};
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  return cell.record.unlock_pin;
}

void Config::set_unlock_pin(const std::string& pin) {
  if (is_disable_unlock_pin()) return;
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.unlock_pin == pin) return;
  cell.record.unlock_pin = pin;
  Config2::store(cell.record);
}

namespace {

std::optional<Socks5Server> socks_from_settings_locked(const OptionMap& map) {
  auto url = map.find("proxy-url");
  if (url == map.end()) return std::nullopt;
  auto get = [&](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  return Socks5Server{url->second, get("proxy-username"), get("proxy-password")};
}

}  // namespace

std::optional<Socks5Server> Config::get_socks() {
  // The record before the tables, in the order every reader of options takes them.
  auto& cell = config2_cell();
  std::shared_lock rec(cell.mu);
  std::shared_lock over(OVERRIDE_SETTINGS.mutex());
  if (auto s = socks_from_settings_locked(OVERRIDE_SETTINGS.map_unlocked())) return s;
  if (cell.record.socks) return cell.record.socks;
  std::shared_lock def(DEFAULT_SETTINGS.mutex());
  return socks_from_settings_locked(DEFAULT_SETTINGS.map_unlocked());
}

bool Config::has_proxy() {
  if (OVERRIDE_SETTINGS.contains("proxy-url")) return true;
  if (Config2::get().socks) return true;
  return DEFAULT_SETTINGS.contains("proxy-url");
}

void Config::set_socks(std::optional<Socks5Server> socks) {
  if (OVERRIDE_SETTINGS.contains("proxy-url")) return;
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  auto& stored = cell.record.socks;
  if (!stored) {
    if (!socks) return;
    if (DEFAULT_SETTINGS.contains("proxy-url") &&
        DEFAULT_SETTINGS.equals("proxy-url", socks->proxy) &&
        DEFAULT_SETTINGS.equals("proxy-username", socks->username) &&
        DEFAULT_SETTINGS.equals("proxy-password", socks->password))
      return;
  } else if (socks && *stored == *socks) {
    return;
  }
  stored = std::move(socks);
  Config2::store(cell.record);
}

Result<std::pair<std::string, std::string>> Config::get_trusted_device_grants() {
  // An extra instance (an instance slot) keeps no trust of its own.
  if (get_instance_slot()) return {std::make_pair(std::string(), std::string()), {}};
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  auto on_disk = Config2::read_file();
  if (!on_disk.ok()) return {std::nullopt, on_disk.error};
  const auto& v2 = on_disk.value->trusted_devices_v2;
  std::string grants;
  if (v2) {
    if (!v2->is_string()) return {std::nullopt, "Invalid trusted-device grants field"};
    grants = *v2->as_string();
  }
  return {std::make_pair(grants, on_disk.value->trusted_devices), {}};
}

Result<bool> Config::has_trusted_device_grants() {
  if (get_instance_slot()) return {false, {}};
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  auto on_disk = Config2::read_file();
  if (!on_disk.ok()) return {std::nullopt, on_disk.error};
  const auto& v2 = on_disk.value->trusted_devices_v2;
  return {v2 && !(v2->is_string() && v2->as_string()->empty()), {}};
}

Outcome Config::set_trusted_device_grants(const std::string& grants) {
  Config2 rec;
  if (!grants.empty()) rec.trusted_devices_v2 = TomlValue::string(grants);
  return Config2::store_trust_credentials(rec);
}

// ---- server options ----------------------------------------------------------------------

std::string Config::get_option(const std::string& key) {
  auto& cell = config2_cell();
  std::shared_lock lock(cell.mu);
  return get_or(OVERRIDE_SETTINGS, cell.record.options, DEFAULT_SETTINGS, key).value_or("");
}

bool Config::get_bool_option(const std::string& key) {
  return option_value_to_bool(key, get_option(key));
}

OptionMap Config::get_options() {
  OptionMap out = DEFAULT_SETTINGS.snapshot();
  for (auto& [k, v] : Config2::get().options) out[k] = v;
  for (auto& [k, v] : OVERRIDE_SETTINGS.snapshot()) out[k] = v;
  return out;
}

void Config::set_option(const std::string& key, const std::string& value) {
  auto& cell = config2_cell();
  if (!is_option_can_save(OVERRIDE_SETTINGS, key, DEFAULT_SETTINGS, value)) {
    std::unique_lock lock(cell.mu);
    if (cell.record.options.erase(key)) Config2::store(cell.record);
    return;
  }
  std::unique_lock lock(cell.mu);
  auto& options = cell.record.options;
  auto it = options.find(key);
  if (value.empty()) {
    if (it == options.end()) return;
    options.erase(it);
  } else {
    if (it != options.end() && it->second == value) return;
    options[key] = value;
  }
  Config2::store(cell.record);
}

void Config::set_options(OptionMap options) {
  std::erase_if(options, [](const auto& kv) {
    return !is_option_can_save(OVERRIDE_SETTINGS, kv.first, DEFAULT_SETTINGS, kv.second);
  });
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.options == options) return;
  cell.record.options = std::move(options);
  Config2::store(cell.record);
}

bool Config::allow_websocket() { return get_option("allow-websocket") == "Y"; }
bool Config::allow_insecure_tls_fallback() {
  return get_option("allow-insecure-tls-fallback") == "Y";
}

bool Config::no_register_device() { return BUILTIN_SETTINGS.equals("register-device", "N"); }
bool Config::is_disable_change_permanent_password() {
  return BUILTIN_SETTINGS.equals("disable-change-permanent-password", "Y");
}
bool Config::is_disable_change_id() { return BUILTIN_SETTINGS.equals("disable-change-id", "Y"); }
bool Config::is_disable_unlock_pin() { return BUILTIN_SETTINGS.equals("disable-unlock-pin", "Y"); }

}  // namespace zqh_common::config
