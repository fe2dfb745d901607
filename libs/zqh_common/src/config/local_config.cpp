#include "libs/zqh_common/src/config/local_config.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"

namespace zqh_common::config {
namespace {

struct LocalCell {
  std::shared_mutex mu;
  LocalConfig record = LocalConfig::load();
};
LocalCell& local_cell() {
  static LocalCell* cell = new LocalCell;
  return *cell;
}

struct UserDefaultCell {
  std::mutex mu;
  UserDefaultConfig record = UserDefaultConfig::load();
  std::chrono::steady_clock::time_point loaded = std::chrono::steady_clock::now();
};
UserDefaultCell& user_default_cell() {
  static UserDefaultCell* cell = new UserDefaultCell;
  return *cell;
}

std::optional<int32_t> parse_i32(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parse_real(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || std::isnan(v))
    return std::nullopt;
  return v;
}

std::string shortest(double v) { return fmt::format("{}", v); }

// Writes one change made to `memory`. The UI, the server process and the connection manager each
// keep a copy of this record and each writes the file: the change goes into the file as it is
// now, so that what another process wrote since this one read it stays. Without a readable file
// the copy itself is written.
void store_change(const LocalConfig& memory, const std::function<void(LocalConfig&)>& change) {
  ConfigFileLock lock("_local");
  LocalConfig on_disk;
  if (read_record_file(Config::file_with_suffix("_local"), on_disk)) {
    LocalConfig::store(memory);
    return;
  }
  change(on_disk);
  LocalConfig::store(on_disk);
}

void put_option(OptionMap& map, const std::string& key, const std::string& value) {
  if (value.empty()) map.erase(key);
  else map[key] = value;
}

}  // namespace

// ---- LocalConfig -------------------------------------------------------------------------

std::optional<LocalConfig> LocalConfig::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  LocalConfig c;
  c.remote_id = lenient_text(doc->get("remote_id"));
  c.kb_layout_type = lenient_text(doc->get("kb_layout_type"));
  c.size = four_i32(doc->get("size"));
  c.fav = text_list(doc->get("fav")).value_or(std::vector<std::string>{});
  c.options = lenient_text_map(doc->get("options"));
  c.ui_options = lenient_text_map(doc->get("ui_options"));
  return c;
}

std::string LocalConfig::write_toml(const LocalConfig& c) {
  TomlWriter w;
  w.text("remote_id", c.remote_id);
  w.text("kb_layout_type", c.kb_layout_type);
  w.int_array("size", {c.size.begin(), c.size.end()});
  w.text_array("fav", c.fav);
  w.section("options");
  w.text_map(c.options);
  w.section("ui_options");
  w.text_map(c.ui_options);
  return w.str();
}

LocalConfig LocalConfig::load() { return load_record<LocalConfig>("_local"); }
void LocalConfig::store(const LocalConfig& c) { store_record(c, "_local"); }

std::string LocalConfig::get_remote_id() {
  std::shared_lock lock(local_cell().mu);
  return local_cell().record.remote_id;
}

void LocalConfig::set_remote_id(const std::string& id) {
  std::unique_lock lock(local_cell().mu);
  auto& rec = local_cell().record;
  if (rec.remote_id == id) return;
  rec.remote_id = id;
  store_change(rec, [&](LocalConfig& r) { r.remote_id = id; });
}

std::string LocalConfig::get_kb_layout_type() {
  std::shared_lock lock(local_cell().mu);
  return local_cell().record.kb_layout_type;
}

void LocalConfig::set_kb_layout_type(const std::string& type) {
  std::unique_lock lock(local_cell().mu);
  local_cell().record.kb_layout_type = type;
  store_change(local_cell().record, [&](LocalConfig& r) { r.kb_layout_type = type; });
}

std::vector<std::string> LocalConfig::get_fav() {
  std::shared_lock lock(local_cell().mu);
  return local_cell().record.fav;
}

void LocalConfig::set_fav(std::vector<std::string> fav) {
  std::unique_lock lock(local_cell().mu);
  auto& rec = local_cell().record;
  if (rec.fav == fav) return;
  rec.fav = std::move(fav);
  store_change(rec, [&](LocalConfig& r) { r.fav = rec.fav; });
}

std::string LocalConfig::get_option(const std::string& key) {
  std::shared_lock lock(local_cell().mu);
  return get_or(OVERRIDE_LOCAL_SETTINGS, local_cell().record.options, DEFAULT_LOCAL_SETTINGS, key)
      .value_or("");
}

std::string LocalConfig::get_option_from_file(const std::string& key) {
  LocalConfig fresh = load();
  return get_or(OVERRIDE_LOCAL_SETTINGS, fresh.options, DEFAULT_LOCAL_SETTINGS, key).value_or("");
}

bool LocalConfig::get_bool_option(const std::string& key) {
  return option_value_to_bool(key, get_option(key));
}

void LocalConfig::set_option(const std::string& key, const std::string& value) {
  auto& cell = local_cell();
  if (!is_option_can_save(OVERRIDE_LOCAL_SETTINGS, key, DEFAULT_LOCAL_SETTINGS, value)) {
    std::unique_lock lock(cell.mu);
    if (cell.record.options.erase(key))
      store_change(cell.record, [&](LocalConfig& r) { r.options.erase(key); });
    return;
  }
  std::unique_lock lock(cell.mu);
  auto& options = cell.record.options;
  if (key == "lang" && value == "default") {
    options["lang"] = "";
    store_change(cell.record, [&](LocalConfig& r) { r.options["lang"] = ""; });
    return;
  }
  if (value.empty()) {
    if (options.erase(key)) store_change(cell.record, [&](LocalConfig& r) { r.options.erase(key); });
    return;
  }
  auto it = options.find(key);
  if (it != options.end() && it->second == value) return;
  options[key] = value;
  store_change(cell.record, [&](LocalConfig& r) { put_option(r.options, key, value); });
}

std::string LocalConfig::get_ui_option(const std::string& key) {
  std::shared_lock lock(local_cell().mu);
  return get_or(OVERRIDE_LOCAL_SETTINGS, local_cell().record.ui_options, DEFAULT_LOCAL_SETTINGS,
                key)
      .value_or("");
}

void LocalConfig::set_ui_option(const std::string& key, const std::string& value) {
  auto& cell = local_cell();
  std::unique_lock lock(cell.mu);
  auto& ui = cell.record.ui_options;
  if (value.empty()) {
    if (ui.erase(key)) store_change(cell.record, [&](LocalConfig& r) { r.ui_options.erase(key); });
    return;
  }
  auto it = ui.find(key);
  if (it != ui.end() && it->second == value) return;
  ui[key] = value;
  store_change(cell.record, [&](LocalConfig& r) { put_option(r.ui_options, key, value); });
}

// ---- UserDefaultConfig -------------------------------------------------------------------

std::optional<UserDefaultConfig> UserDefaultConfig::read_toml(std::string_view text,
                                                              std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  return UserDefaultConfig{lenient_text_map(doc->get("options"))};
}

std::string UserDefaultConfig::write_toml(const UserDefaultConfig& c) {
  TomlWriter w;
  w.section("options");
  w.text_map(c.options);
  // A file of one section starts with its header, not a blank line.
  return w.str().substr(1);
}

UserDefaultConfig UserDefaultConfig::load() { return load_record<UserDefaultConfig>("_default"); }
void UserDefaultConfig::store(const UserDefaultConfig& c) { store_record(c, "_default"); }

std::string UserDefaultConfig::get(const UserDefaultConfig& c, const std::string& key) {
  auto v = get_or(OVERRIDE_DISPLAY_SETTINGS, c.options, DEFAULT_DISPLAY_SETTINGS, key);
  auto one_of = [&](std::initializer_list<std::string_view> ok, const char* fallback) {
    for (auto o : ok)
      if (v && *v == o) return *v;
    return std::string(fallback);
  };
  auto int_range = [&](int32_t lo, int32_t hi) {
    auto n = v ? parse_i32(*v) : std::nullopt;
    if (!n || *n < lo || *n > hi) return std::string("100");
    return std::to_string(*n);
  };
  auto real_range = [&](double lo, double hi, const char* fallback) {
    auto n = v ? parse_real(*v) : std::nullopt;
    if (!n || *n < lo || *n > hi) return std::string(fallback);
    return shortest(*n);
  };
  if (key == "view_style") return one_of({"adaptive"}, "original");
  if (key == "scroll_style") return one_of({"scrolledge", "scrollbar"}, "scrollauto");
  if (key == "image_quality") return one_of({"best", "low", "custom"}, "balanced");
  if (key == "codec-preference") return one_of({"vp8", "vp9", "av1", "h264", "h265"}, "auto");
  if (key == "enable-file-copy-paste") return one_of({"", "N"}, "Y");
  if (key == "trackpad-speed") return int_range(10, 1000);
  if (key == "edge-scroll-edge-thickness") return int_range(20, 150);
  if (key == "custom-fps") return real_range(5, 120, "30");
  if (key == "custom_image_quality") return real_range(10, 4095, "50");
  return v.value_or("");
}

void UserDefaultConfig::set(UserDefaultConfig& c, const std::string& key, const std::string& value) {
  if (!is_option_can_save(OVERRIDE_DISPLAY_SETTINGS, key, DEFAULT_DISPLAY_SETTINGS, value)) {
    if (c.options.erase(key)) store(c);
    return;
  }
  if (value.empty()) c.options.erase(key);
  else c.options[key] = value;
  store(c);
}

std::string UserDefaultConfig::read(const std::string& key) {
  auto& cell = user_default_cell();
  std::lock_guard lock(cell.mu);
  auto now = std::chrono::steady_clock::now();
  if (now - cell.loaded > std::chrono::seconds(1)) {
    cell.record = load();
    cell.loaded = now;
  }
  return get(cell.record, key);
}

// ---- LanPeers ----------------------------------------------------------------------------

std::optional<LanPeers> LanPeers::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  LanPeers out;
  auto* peers = doc->get("peers");
  if (!peers || !peers->is_array()) return out;
  for (const auto& el : *peers->as_array()) {
    auto* t = el.as_table();
    if (!t) return LanPeers{};
    DiscoveryPeer p;
    p.id = lenient_text(t->get("id"));
    p.username = lenient_text(t->get("username"));
    p.hostname = lenient_text(t->get("hostname"));
    p.platform = lenient_text(t->get("platform"));
    p.online = lenient_bool(t->get("online"));
    p.ip_mac = lenient_text_map(t->get("ip_mac"));
    out.peers.push_back(std::move(p));
  }
  return out;
}

std::string LanPeers::write_toml(const LanPeers& lp) {
  if (lp.peers.empty()) return "peers = []\n";
  std::string out;
  for (const auto& p : lp.peers) {
    TomlWriter w;
    w.text("id", p.id);
    w.text("username", p.username);
    w.text("hostname", p.hostname);
    w.text("platform", p.platform);
    w.boolean("online", p.online);
    out += (out.empty() ? "" : "\n") + std::string("[[peers]]\n") + w.str();
    out += "\n[peers.ip_mac]\n";
    TomlWriter m;
    m.text_map(p.ip_mac);
    out += m.str();
  }
  return out;
}

std::vector<DiscoveryPeer> LanPeers::load() {
  std::shared_lock lock(config_cell().mu);
  LanPeers rec;
  if (auto err = read_record_file(Config::file_with_suffix("_lan_peers"), rec)) {
    ZLOG_ERROR(kLogTarget, "Failed to load lan peers: {}", err->message());
    return {};
  }
  return rec.peers;
}

void LanPeers::store(const std::vector<DiscoveryPeer>& peers) {
  if (auto err = write_record_file(Config::file_with_suffix("_lan_peers"), LanPeers{peers}))
    ZLOG_ERROR(kLogTarget, "Failed to store lan peers: {}", err->message());
}

void reload_local_records_for_tests() {
  {
    std::unique_lock lock(local_cell().mu);
    local_cell().record = LocalConfig::load();
  }
  std::lock_guard lock(user_default_cell().mu);
  user_default_cell().record = UserDefaultConfig::load();
  user_default_cell().loaded = std::chrono::steady_clock::now();
}

}  // namespace zqh_common::config
