// The identity record: first use, store, ID, key pair and key confirmations.

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"

namespace zqh_common::config {

namespace ps = password_security;

// ---- paths -------------------------------------------------------------------------------

fs::path Config::path(std::string_view name) { return config_path(name); }

fs::path Config::file_with_suffix(std::string_view suffix) {
  return append_toml_extension(path(std::string(kAppName) + std::string(suffix)));
}

fs::path Config::file() { return file_with_suffix(""); }
fs::path Config2::file() { return Config::file_with_suffix("2"); }

fs::path Config::get_home() {
  if (auto h = home_dir()) return *h;
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec) return cwd;
  return fs::temp_directory_path(ec);
}

fs::path Config::log_path() { return log_dir(); }
std::string Config::ipc_path(std::string_view postfix) { return config::ipc_path(postfix); }
std::string Config::ipc_path_of_uid(uid_t uid, std::string_view postfix) {
  return config::ipc_path_of_uid(uid, postfix);
}

void log_load_failure(const fs::path& path, const RecordFileError& error) {
  ZLOG_ERROR(kLogTarget, "Failed to load config '{}': {}", path.string(), error.message());
}

void log_store_failure(std::string_view suffix, const RecordFileError& error) {
  ZLOG_ERROR(kLogTarget, "Failed to store {} config: {}", suffix, error.message());
}

namespace {

struct UnreadFiles {
  std::mutex mu;
  std::map<fs::path, bool> logged;  // path -> whether a skipped store was logged
};
UnreadFiles& unread_files() {
  static UnreadFiles* files = new UnreadFiles;
  return *files;
}

}  // namespace

void remember_unread_file(const fs::path& path) {
  auto& files = unread_files();
  std::lock_guard lock(files.mu);
  files.logged.try_emplace(path, false);
}

bool keep_unread_file(const fs::path& path) {
  auto& files = unread_files();
  std::lock_guard lock(files.mu);
  auto it = files.logged.find(path);
  if (it == files.logged.end()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    files.logged.erase(it);  // nothing left to lose
    return false;
  }
  if (!it->second) {
    it->second = true;
    ZLOG_ERROR(kLogTarget, "Not saving config '{}': the file could not be read and is kept",
               path.string());
  }
  return true;
}

// ---- cross-process lock ------------------------------------------------------------------

ConfigFileLock::ConfigFileLock(std::string_view suffix) {
  fs::path dir = config_dir();
  if (dir.empty() || !create_private_dirs(dir)) return;
  // Without the lock file the record is written unlocked, as by a process that has none.
  if (auto taken = LockFile::take(dir / (std::string(kAppName) + std::string(suffix) + ".toml.lock")))
    lock_ = std::move(*taken);
}

// ---- the process-wide record -------------------------------------------------------------

Config Config::load_file() {
  Config c = load_record<Config>("");
  ZLOG_TRACE(kLogTarget, "id={} enc_id={} key_confirmed={} keys_confirmed={}", c.id, c.enc_id,
             c.key_confirmed, c.keys_confirmed.size());
  return c;
}

namespace {

// The identity record as this process last read or wrote it (ID plain).
SyncedRecord<Config>& synced_config() {
  static auto* s = new SyncedRecord<Config>;
  return *s;
}

// `mine` where it differs from `base` (this process changed it), else the file's value. A
// changed password comes with its salt; a salt changed alone never replaces the one a hashed
// password in the file rests on. Host confirmations merge one by one. The file's ID stays in
// its stored form when this process did not change the ID.
Config merge_config_changes(const Config& mine, const Config& base, Config theirs) {
  if (mine.id != base.id) {
    theirs.id = mine.id;
    theirs.enc_id.clear();
  }
  if (mine.password != base.password) {
    theirs.password = mine.password;
    theirs.salt = mine.salt;
  } else if (mine.salt != base.salt && salt_may_change(theirs)) {
    theirs.salt = mine.salt;
  }
  if (mine.key_pair != base.key_pair) theirs.key_pair = mine.key_pair;
  if (mine.key_confirmed != base.key_confirmed) theirs.key_confirmed = mine.key_confirmed;
  std::set<std::string> hosts;
  for (const auto& [h, v] : mine.keys_confirmed) hosts.insert(h);
  for (const auto& [h, v] : base.keys_confirmed) hosts.insert(h);
  for (const auto& h : hosts) {
    auto m = mine.keys_confirmed.find(h);
    auto b = base.keys_confirmed.find(h);
    const bool in_mine = m != mine.keys_confirmed.end(), in_base = b != base.keys_confirmed.end();
    if (in_mine == in_base && (!in_mine || m->second == b->second)) continue;
    if (in_mine) theirs.keys_confirmed[h] = m->second;
    else theirs.keys_confirmed.erase(h);
  }
  return theirs;
}

}  // namespace

Config first_load_config() {
  Config c = Config::load_file();
  if (auto err = check_permanent_password_storage(c))
    ZLOG_ERROR(kLogTarget, "Failed to validate or decrypt permanent password storage: {}", *err);

  auto dec = ps::decrypt_stored_str(c.enc_id, ps::kVersion);
  {
    Config synced = c;
    if (dec.decrypted) synced.id = dec.value;
    synced_config().set(synced);
  }
  if (dec.decrypted) {
    c.id = dec.value;
    if (dec.store) Config::store(c);
    return c;
  }
  bool invalid = !c.enc_id.empty() || c.id.empty() ||
                 ps::decrypt_stored_str(c.id, ps::kVersion).decrypted;
  if (!invalid) {
    Config::store(c);
    return c;
  }
  ZLOG_WARN(kLogTarget, "ID is invalid, generating new one");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto id = Config::get_auto_id()) {
      c.id = *id;
      Config::store(c);
      return c;
    }
    ZLOG_ERROR(kLogTarget, "Failed to generate new id");
  }
  return c;
}

ConfigCell& config_cell() {
  static ConfigCell* cell = [] {
    auto* c = new ConfigCell;
    c->record = first_load_config();
    return c;
  }();
  return *cell;
}

KeyPairCache& key_pair_cache() {
  static KeyPairCache* cache = new KeyPairCache;
  return *cache;
}

Config Config::get() {
  auto& cell = config_cell();
  std::shared_lock lock(cell.mu);
  return cell.record;
}

bool Config::set(Config config) {
  auto& cell = config_cell();
  {
    std::unique_lock lock(cell.mu);
    if (cell.record == config) return false;
    cell.record = config;
    store(cell.record);
  }
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mu);
  if (cache.pair && *cache.pair != config.key_pair) {
    cache.pair.reset();
    ZLOG_INFO(kLogTarget, "key pair cache invalidated");
  }
  return true;
}

void Config::store(const Config& config) {
  // Sealing below needs the machine key, which without a readable machine identifier comes from
  // the key pair; making that pair takes the lock below, so the key is reached before it.
  (void)get_machine_uid();
  // The file read below must still be the file when the copy lands: another process's store of
  // this record waits meanwhile.
  ConfigFileLock lock;
  Config file_rec;
  const auto read_error = read_record_file(file(), file_rec);
  // A file that is there but could not be read may hold what another process stored: it is kept.
  if (read_error && read_error->is_read_failure()) remember_unread_file(file());
  const bool have_file = !read_error;
  const Config on_disk = have_file ? file_rec : Config{};

  Config copy = config;
  bool keep_file_enc_id = false;
  if (auto base = synced_config().get(); have_file && base) {
    // The file's record in the form this process keeps in memory, so that unchanged fields
    // compare equal.
    Config theirs = file_rec;
    auto id = ps::decrypt_stored_str(theirs.enc_id, ps::kVersion);
    if (id.decrypted) theirs.id = id.value;
    else keep_file_enc_id = !theirs.enc_id.empty();
    copy = merge_config_changes(config, *base, std::move(theirs));
    keep_file_enc_id = keep_file_enc_id && !copy.enc_id.empty();
  }
  if (auto err = check_permanent_password_storage(copy)) {
    ZLOG_ERROR(kLogTarget, "Clearing invalid permanent password storage before storing config: {}",
               *err);
    copy.password.clear();
    copy.salt.clear();
  } else if (!copy.password.empty() && ps::decrypt_stored_str(copy.password, "01").store) {
    // Anything but the sealed hash is a legacy password, however it begins. A sealed hash stays
    // as it is, also one this process cannot open (sealed under another machine identifier).
    copy.password = ps::reuse_or_encrypt_stored_str(copy.password, on_disk.password);
  }
  // The in-memory record keeps the enc_id it was loaded with; the file's one is reused when
  // it still holds the same ID, so an unchanged record rewrites the same bytes. An ID the file
  // holds in a form this process cannot open, and that this process did not change, stays.
  if (!keep_file_enc_id) {
    auto dec = ps::decrypt_stored_str(copy.enc_id, ps::kVersion);
    if (!(dec.decrypted && dec.value == copy.id))
      copy.enc_id = ps::reuse_or_encrypt_stored_str(copy.id, on_disk.enc_id);
  }
  copy.id.clear();

  // The key pair may have been written by another thread or process since this record was
  // read: a record without one never erases it.
  if (copy.key_pair.secret_key.empty()) copy.key_pair = on_disk.key_pair;
  const fs::path path = file();
  if (keep_unread_file(path)) return;
  if (auto err = write_record_file(path, copy)) {
    log_store_failure("", *err);
    return;
  }
  synced_config().set(config);
}

// ---- IDs ---------------------------------------------------------------------------------

std::string Config::get_id() {
  std::string id;
  {
    auto& cell = config_cell();
    std::shared_lock lock(cell.mu);
    id = cell.record.id;
  }
  if (!id.empty()) return id;
  if (auto auto_id = get_auto_id()) {
    set_id(*auto_id);
    return *auto_id;
  }
  return {};
}

void Config::set_id(const std::string& id) {
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.id == id) return;
  cell.record.id = id;
  store(cell.record);
}

void Config::update_id() {
  std::string old = get_id();
  if (sodium_init() < 0) return;
  std::string fresh = std::to_string(1000000000u + randombytes_uniform(1000000000u));
  set_id(fresh);
  ZLOG_INFO(kLogTarget, "id updated from {} to {}", old, fresh);
}

std::optional<std::string> Config::get_auto_id() {
  if (BUILTIN_SETTINGS.equals("allow-hostname-as-id", "Y")) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && is_valid_utf8(name) && name[0]) {
      std::string id = name;
      std::replace(id.begin(), id.end(), ' ', '-');
      return id;
    }
    ZLOG_WARN(kLogTarget, "Failed to get hostname, \"{}\", fallback to auto id",
              std::strerror(errno));
  }
  return mac_based_id();
}

std::string id_from_mac(const std::array<uint8_t, 6>& mac) {
  uint32_t n = (static_cast<uint32_t>(mac[2] & 0x1F) << 24) |
               (static_cast<uint32_t>(mac[3]) << 16) | (static_cast<uint32_t>(mac[4]) << 8) |
               mac[5];
  return std::to_string(n);
}

std::optional<std::string> Config::mac_based_id() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> id;
  for (auto* it = list; it && !id; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (ll->sll_halen != 6) continue;
    std::array<uint8_t, 6> mac{};
    std::copy_n(ll->sll_addr, 6, mac.begin());
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; })) continue;
    id = id_from_mac(mac);
  }
  ::freeifaddrs(list);
  if (id) ZLOG_INFO(kLogTarget, "Generated id {}", *id);
  return id;
}

// ---- key pair ----------------------------------------------------------------------------

namespace {

KeyPair make_key_pair() {
  if (sodium_init() < 0) return {};
  KeyPair kp{Bytes(crypto_sign_SECRETKEYBYTES), Bytes(crypto_sign_PUBLICKEYBYTES)};
  crypto_sign_keypair(kp.public_key.data(), kp.secret_key.data());
  return kp;
}

// Reads the pair on disk, or makes one and writes it before anyone uses it. Only one
// process makes it: the file lock serialises makers and writers of the identity record.
KeyPair read_or_make_key_pair() {
  ConfigFileLock lock;
  Config on_disk;
  auto err = read_record_file(Config::file(), on_disk);
  if (!err && !on_disk.key_pair.secret_key.empty()) return on_disk.key_pair;
  ZLOG_INFO(kLogTarget, "Generated new keypair for id: {}", on_disk.id);
  KeyPair kp = make_key_pair();
  if (err && err->is_read_failure()) {
    // A file that could not be read is kept: the pair lives in this process only.
    remember_unread_file(Config::file());
  } else if (err && !err->is_not_found()) {
    // A file that is no record is replaced by a record holding only the pair; the ID is made
    // again from its source at the next start.
    on_disk = Config{};
  }
  on_disk.key_pair = kp;
  store_record(on_disk, "");
  return kp;
}

}  // namespace

KeyPair Config::get_key_pair() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mu);
  if (cache.pair) return *cache.pair;
  Config on_disk = load_file();
  KeyPair kp;
  if (!on_disk.key_pair.secret_key.empty()) {
    kp = on_disk.key_pair;
  } else {
    kp = read_or_make_key_pair();
    // The in-memory record learns the pair from a thread of its own (code holding the key
    // pair lock never takes the record's lock), unless a pair was installed meanwhile.
    std::thread([kp] {
      auto& cell = config_cell();
      std::unique_lock lock(cell.mu);
      if (cell.record.key_pair.secret_key.empty()) cell.record.key_pair = kp;
    }).detach();
  }
  cache.pair = kp;
  return kp;
}

std::optional<KeyPair> Config::get_existing_key_pair() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mu);
  if (cache.pair) return cache.pair;
  Config on_disk = load_file();
  if (on_disk.key_pair.secret_key.empty()) return std::nullopt;
  cache.pair = on_disk.key_pair;
  return cache.pair;
}

std::optional<Bytes> Config::get_cached_pk() {
  auto& cache = key_pair_cache();
  std::lock_guard lock(cache.mu);
  if (!cache.pair) return std::nullopt;
  return cache.pair->public_key;
}

void Config::set_key_pair(KeyPair pair) {
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.key_pair == pair) return;
  cell.record.key_pair = std::move(pair);
  store(cell.record);
}

// ---- key confirmations -------------------------------------------------------------------

bool Config::get_key_confirmed() {
  auto& cell = config_cell();
  std::shared_lock lock(cell.mu);
  return cell.record.key_confirmed;
}

void Config::set_key_confirmed(bool value) {
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.key_confirmed == value) return;
  cell.record.key_confirmed = value;
  if (!value) cell.record.keys_confirmed.clear();
  store(cell.record);
}

bool Config::get_host_key_confirmed(const std::string& host) {
  auto& cell = config_cell();
  std::shared_lock lock(cell.mu);
  auto it = cell.record.keys_confirmed.find(host);
  return it != cell.record.keys_confirmed.end() && it->second;
}

void Config::set_host_key_confirmed(const std::string& host, bool value) {
  if (get_host_key_confirmed(host) == value) return;
  auto& cell = config_cell();
  std::unique_lock lock(cell.mu);
  cell.record.keys_confirmed[host] = value;
  store(cell.record);
}

// ---- random texts ------------------------------------------------------------------------

std::string random_text(size_t length, std::string_view alphabet) {
  if (sodium_init() < 0 || alphabet.empty()) return {};
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint64_t r = 0;
    randombytes_buf(&r, sizeof r);
    out += alphabet[r % alphabet.size()];
  }
  return out;
}

std::string generate_random_password(size_t length) { return random_text(length, kSaltAlphabet); }

std::optional<std::string> help_link(std::string_view name) {
  if (name == "docs home" || name == "docs x11-required") return std::string();
  return std::nullopt;
}

}  // namespace zqh_common::config

namespace zqh_common::config {

void reload_records_for_tests() {
  {
    auto& cache = key_pair_cache();
    std::lock_guard lock(cache.mu);
    cache.pair.reset();
  }
  {
    auto& cell = config_cell();
    std::unique_lock lock(cell.mu);
    cell.record = first_load_config();
  }
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  cell.record = first_load_config2();
}

}  // namespace zqh_common::config
