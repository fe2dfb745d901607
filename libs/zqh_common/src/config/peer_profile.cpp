// Peer profiles: the TOML form with its per-field rules, and one file per peer.

#include "libs/zqh_common/src/config/peer_profile.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"

namespace zqh_common::config {

namespace ps = password_security;

// The stem of a peer file whose name is the Base64 form of its ID.
constexpr std::string_view kEncodedStemPrefix = "base64_";

namespace {

// The fourteen on/off switches: key, member.
struct Switch {
  const char* key;
  bool PeerProfile::*field;
};
constexpr Switch kSwitches[] = {
    {"show_remote_cursor", &PeerProfile::show_remote_cursor},
    {"lock_after_session_end", &PeerProfile::lock_after_session_end},
    {"terminal-persistent", &PeerProfile::terminal_persistent},
    {"privacy_mode", &PeerProfile::privacy_mode},
    {"allow_swap_key", &PeerProfile::allow_swap_key},
    {"disable_audio", &PeerProfile::disable_audio},
    {"disable_clipboard", &PeerProfile::disable_clipboard},
    {"enable-file-copy-paste", &PeerProfile::enable_file_copy_paste},
    {"show_quality_monitor", &PeerProfile::show_quality_monitor},
    {"follow_remote_cursor", &PeerProfile::follow_remote_cursor},
    {"follow_remote_window", &PeerProfile::follow_remote_window},
    {"view_only", &PeerProfile::view_only},
    {"show_my_cursor", &PeerProfile::show_my_cursor},
    {"sync-init-clipboard", &PeerProfile::sync_init_clipboard},
};

// Text fields that follow the user default of their own key when empty.
struct DefaultedText {
  const char* key;
  std::string PeerProfile::*field;
};
constexpr DefaultedText kDefaultedTexts[] = {
    {"view_style", &PeerProfile::view_style},
    {"scroll_style", &PeerProfile::scroll_style},
    {"image_quality", &PeerProfile::image_quality},
    {"reverse_mouse_wheel", &PeerProfile::reverse_mouse_wheel},
    {"displays_as_individual_windows", &PeerProfile::displays_as_individual_windows},
    {"use_all_my_displays_for_the_remote_session",
     &PeerProfile::use_all_my_displays_for_the_remote_session},
};

constexpr const char* kSeededOptions[] = {"codec-preference", "custom-fps", "zoom-cursor",
                                          "i444", "swap-left-right-mouse", "collapse_toolbar"};
constexpr const char* kSecretOptions[] = {"rdp_password", "os-username", "os-password"};

int32_t user_default_i32(const char* key) {
  std::string v = UserDefaultConfig::read(key);
  std::string_view s = v;
  if (s.starts_with('+')) s.remove_prefix(1);
  int32_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || s.starts_with('-') != (v.starts_with('-')) || ec != std::errc() ||
      p != s.data() + s.size())
    return 100;
  return n;
}

struct ReadError {
  std::string message;
};

bool is_datetime(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

std::string datetime_text(const toml::node& n) {
  std::ostringstream os;
  if (auto* d = n.as_date()) os << d->get();
  else if (auto* t = n.as_time()) os << t->get();
  else if (auto* dt = n.as_date_time()) os << dt->get();
  return os.str();
}

OptionMap text_map_or_datetime(const toml::node* node) {
  if (node && is_datetime(*node)) return {{"$__toml_private_datetime", datetime_text(*node)}};
  return lenient_text_map(node);
}

int32_t ranged(const toml::node& node, const char* file_key, int32_t lo, int32_t hi,
               const char* default_key) {
  auto v = i32_of(&node);
  if (!v) throw ReadError{std::string("invalid type: expected i32 for key `") + file_key + "`"};
  if (*v >= lo && *v <= hi) return *v;
  return user_default_i32(default_key);
}

std::vector<int32_t> quality_list(const toml::node& node) {
  auto* a = node.as_array();
  std::vector<int32_t> out;
  if (a) {
    for (const auto& el : *a) {
      auto v = i32_of(&el);
      if (!v) { a = nullptr; break; }
      out.push_back(*v);
    }
  }
  if (!a) throw ReadError{"invalid type: expected a sequence of i32 for key `custom_image_quality`"};
  if (out.size() == 1 && out[0] >= 10 && out[0] <= 4095) return out;
  return PeerProfile::default_custom_image_quality();
}

std::vector<PortForward> read_port_forwards(const toml::node* node) {
  std::vector<PortForward> out;
  if (!node || !node->is_array()) return out;
  for (const auto& el : *node->as_array()) {
    auto* a = el.as_array();
    if (!a || a->size() != 3) return {};
    auto local = i32_of(a->get(0));
    auto* host = a->get(1)->as_string();
    auto remote = i32_of(a->get(2));
    if (!local || !host || !remote) return {};
    out.emplace_back(*local, host->get(), *remote);
  }
  return out;
}

std::map<std::string, Resolution> resolutions(const toml::node* node) {
  std::map<std::string, Resolution> out;
  if (!node || !node->is_table()) return out;
  for (const auto& [k, v] : *node->as_table()) {
    std::optional<int32_t> w, h;
    if (auto* t = v.as_table()) {
      w = i32_of(t->get("w"));
      h = i32_of(t->get("h"));
    } else if (auto* a = v.as_array(); a && a->size() == 2) {
      w = i32_of(a->get(0));
      h = i32_of(a->get(1));
    }
    if (!w || !h) return {};
    out[std::string(k.str())] = {*w, *h};
  }
  return out;
}

PeerInfoSerde peer_info(const toml::node& node) {
  if (auto* t = node.as_table())
    return {lenient_text(t->get("username")), lenient_text(t->get("hostname")),
            lenient_text(t->get("platform"))};
  if (auto* a = node.as_array(); a && a->size() <= 3)
    return {lenient_text(a->get(0)), lenient_text(a->get(1)), lenient_text(a->get(2))};
  if (is_datetime(node)) return {};
  throw ReadError{"invalid type: expected struct PeerInfoSerde for key `info`"};
}

TransferSerde read_transfer(const toml::node& node) {
  auto list = [](const toml::node* n) {
    return text_list(n).value_or(std::vector<std::string>{});
  };
  if (auto* t = node.as_table()) return {list(t->get("write_jobs")), list(t->get("read_jobs"))};
  if (auto* a = node.as_array(); a && a->size() <= 2) return {list(a->get(0)), list(a->get(1))};
  if (is_datetime(node)) return {};
  throw ReadError{"invalid type: expected struct TransferSerde for key `transfer`"};
}

}  // namespace

std::vector<int32_t> PeerProfile::default_custom_image_quality() {
  std::string v = UserDefaultConfig::read("custom_image_quality");
  double d = 50;
  std::string_view s = v;
  if (s.starts_with('+')) s.remove_prefix(1);
  double parsed = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (!s.empty() && ec == std::errc() && p == s.data() + s.size() && !std::isnan(parsed)) d = parsed;
  double t = std::trunc(d);
  int32_t n = t >= 2147483647.0   ? std::numeric_limits<int32_t>::max()
              : t <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                   : static_cast<int32_t>(t);
  return {n};
}

PeerProfile PeerProfile::default_profile() {
  PeerProfile p;
  for (const auto& t : kDefaultedTexts) p.*t.field = UserDefaultConfig::read(t.key);
  p.edge_scroll_edge_thickness = user_default_i32("edge-scroll-edge-thickness");
  p.trackpad_speed = user_default_i32("trackpad-speed");
  p.custom_image_quality = default_custom_image_quality();
  for (const auto& s : kSwitches) p.*s.field = UserDefaultConfig::read(s.key) == "Y";
  for (const char* key : kSeededOptions) p.options[key] = UserDefaultConfig::read(key);
  return p;
}

std::optional<PeerProfile> PeerProfile::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  PeerProfile p;
  bool seen_edge = false, seen_speed = false, seen_quality = false;
  try {
    for (const auto& [key, value] : *doc) {
      std::string_view k = key.str();
      if (k == "password") {
        p.password = byte_array(&value).value_or(Bytes{});
      } else if (k == "trusted_device_v2") {
        if (!value.is_string()) throw ReadError{"invalid type: expected a string for key `trusted_device_v2`"};
        p.trusted_device_v2 = value.as_string()->get();
      } else if (k == "size") {
        p.size = four_i32(&value);
      } else if (k == "size_ft") {
        p.size_ft = four_i32(&value);
      } else if (k == "size_pf") {
        p.size_pf = four_i32(&value);
      } else if (k == "edge_scroll_edge_thickness") {
        p.edge_scroll_edge_thickness =
            ranged(value, "edge_scroll_edge_thickness", 20, 150, "edge-scroll-edge-thickness");
        seen_edge = true;
      } else if (k == "custom_image_quality") {
        p.custom_image_quality = quality_list(value);
        seen_quality = true;
      } else if (k == "port_forwards") {
        p.port_forwards = read_port_forwards(&value);
      } else if (k == "direct_failures") {
        p.direct_failures = lenient_i32(&value);
      } else if (k == "keyboard_mode") {
        p.keyboard_mode = lenient_text(&value);
      } else if (k == "trackpad-speed") {
        p.trackpad_speed = ranged(value, "trackpad-speed", 10, 1000, "trackpad-speed");
        seen_speed = true;
      } else if (k == "custom_resolutions") {
        p.custom_resolutions = resolutions(&value);
      } else if (k == "options") {
        p.options = text_map_or_datetime(&value);
      } else if (k == "ui_options") {
        p.ui_options = text_map_or_datetime(&value);
      } else if (k == "info") {
        p.info = peer_info(value);
      } else if (k == "transfer") {
        p.transfer = read_transfer(value);
      }
    }
  } catch (const ReadError& e) {
    error = e.message;
    return std::nullopt;
  }
  // Fields whose value or absence falls back to the user defaults.
  for (const auto& t : kDefaultedTexts) {
    auto* n = doc->get(t.key);
    std::string v = n && n->is_string() ? n->as_string()->get() : std::string();
    p.*t.field = v.empty() ? UserDefaultConfig::read(t.key) : v;
  }
  if (!seen_edge) p.edge_scroll_edge_thickness = user_default_i32("edge-scroll-edge-thickness");
  if (!seen_speed) p.trackpad_speed = user_default_i32("trackpad-speed");
  if (!seen_quality) p.custom_image_quality = default_custom_image_quality();
  for (const auto& s : kSwitches) {
    auto* n = doc->get(s.key);
    p.*s.field = n ? lenient_bool(n) : UserDefaultConfig::read(s.key) == "Y";
  }
  return p;
}

std::string PeerProfile::write_toml(const PeerProfile& p) {
  TomlWriter w;
  auto size = [&](const char* key, const Size4& s) { w.int_array(key, {s.begin(), s.end()}); };
  auto text_if = [&](const char* key, const std::string& v) {
    if (!v.empty()) w.text(key, v);
  };
  auto sw = [&](bool PeerProfile::*f) {
    for (const auto& s : kSwitches)
      if (s.field == f) w.boolean(s.key, p.*f);
  };
  w.bytes("password", p.password);
  text_if("trusted_device_v2", p.trusted_device_v2);
  size("size", p.size);
  size("size_ft", p.size_ft);
  size("size_pf", p.size_pf);
  text_if("view_style", p.view_style);
  text_if("scroll_style", p.scroll_style);
  w.integer("edge_scroll_edge_thickness", p.edge_scroll_edge_thickness);
  text_if("image_quality", p.image_quality);
  if (!p.custom_image_quality.empty())
    w.int_array("custom_image_quality",
                {p.custom_image_quality.begin(), p.custom_image_quality.end()});
  for (auto f : {&PeerProfile::show_remote_cursor, &PeerProfile::lock_after_session_end,
                 &PeerProfile::terminal_persistent, &PeerProfile::privacy_mode,
                 &PeerProfile::allow_swap_key})
    sw(f);
  std::vector<std::string> forwards;
  for (const auto& [l, host, r] : p.port_forwards)
    forwards.push_back("[" + std::to_string(l) + ", " + toml_string(host) + ", " +
                       std::to_string(r) + "]");
  w.raw("port_forwards", TomlWriter::format_array(forwards));
  w.integer("direct_failures", p.direct_failures);
  for (auto f : {&PeerProfile::disable_audio, &PeerProfile::disable_clipboard,
                 &PeerProfile::enable_file_copy_paste, &PeerProfile::show_quality_monitor,
                 &PeerProfile::follow_remote_cursor, &PeerProfile::follow_remote_window})
    sw(f);
  text_if("keyboard_mode", p.keyboard_mode);
  for (auto f : {&PeerProfile::view_only, &PeerProfile::show_my_cursor,
                 &PeerProfile::sync_init_clipboard})
    sw(f);
  text_if("reverse_mouse_wheel", p.reverse_mouse_wheel);
  text_if("displays_as_individual_windows", p.displays_as_individual_windows);
  text_if("use_all_my_displays_for_the_remote_session",
          p.use_all_my_displays_for_the_remote_session);
  w.integer("trackpad-speed", p.trackpad_speed);
  for (const auto& [index, res] : p.custom_resolutions) {
    w.subsection("custom_resolutions", index);
    w.integer("w", res.w);
    w.integer("h", res.h);
  }
  if (!p.options.empty()) {
    w.section("options");
    w.text_map(p.options);
  }
  w.section("ui_options");
  w.text_map(p.ui_options);
  w.section("info");
  w.text("username", p.info.username);
  w.text("hostname", p.info.hostname);
  w.text("platform", p.info.platform);
  w.section("transfer");
  w.text_array("write_jobs", p.transfer.write_jobs);
  w.text_array("read_jobs", p.transfer.read_jobs);
  return w.str();
}

nlohmann::json PeerProfile::to_ui_json() const {
  using nlohmann::json;
  json j = json::object();
  auto text_if = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["size"] = size;
  j["size_ft"] = size_ft;
  j["size_pf"] = size_pf;
  text_if("view_style", view_style);
  text_if("scroll_style", scroll_style);
  j["edge_scroll_edge_thickness"] = edge_scroll_edge_thickness;
  text_if("image_quality", image_quality);
  if (!custom_image_quality.empty()) j["custom_image_quality"] = custom_image_quality;
  for (const auto& s : kSwitches) j[s.key] = this->*s.field;
  json forwards = json::array();
  for (const auto& [l, host, r] : port_forwards) forwards.push_back(json::array({l, host, r}));
  j["port_forwards"] = forwards;
  j["direct_failures"] = direct_failures;
  text_if("keyboard_mode", keyboard_mode);
  text_if("reverse_mouse_wheel", reverse_mouse_wheel);
  text_if("displays_as_individual_windows", displays_as_individual_windows);
  text_if("use_all_my_displays_for_the_remote_session", use_all_my_displays_for_the_remote_session);
  j["trackpad-speed"] = trackpad_speed;
  if (!custom_resolutions.empty()) {
    json res = json::object();
    for (const auto& [k, r] : custom_resolutions) res[k] = {{"w", r.w}, {"h", r.h}};
    j["custom_resolutions"] = res;
  }
  if (!options.empty()) j["options"] = options;
  j["ui_options"] = ui_options;
  j["info"] = {{"username", info.username}, {"hostname", info.hostname}, {"platform", info.platform}};
  j["transfer"] = {{"write_jobs", transfer.write_jobs}, {"read_jobs", transfer.read_jobs}};
  return j;
}

bool PeerProfile::holds_user_data() const {
  return !password.empty() || !trusted_device_v2.empty() || !port_forwards.empty() ||
         !custom_resolutions.empty() || !ui_options.empty() ||
         std::any_of(options.begin(), options.end(), [](const auto& kv) { return !kv.second.empty(); });
}

// ---- storage -----------------------------------------------------------------------------

namespace {

std::mutex& peer_file_lock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

struct NewStored {
  std::mutex mu;
  std::set<std::string> ids;
};
NewStored& new_stored() {
  static NewStored* s = new NewStored;
  return *s;
}

RateLimiter& peer_read_failure_limiter() {
  static RateLimiter* limiter = new RateLimiter(std::chrono::seconds(30));
  return *limiter;
}

// The peer file read as stored (nothing decrypted).
std::optional<RecordFileError> read_peer_file(const std::string& id, PeerProfile& out) {
  return read_record_file(PeerProfile::path(id), out);
}

}  // namespace

std::filesystem::path PeerProfile::path(const std::string& id) {
  std::string stem = id;
  // Names holding a separator or a character some file systems refuse are stored under
  // the file-name-safe Base64 form of the ID. A plain search for the characters: a pattern
  // engine recurses per character and overflows the stack on very long IDs. An ID that
  // itself begins with the prefix is encoded too, or the list would decode its name into
  // another ID.
  const bool encoded =
      id.find_first_of("<>:/\\|?*") != std::string::npos || id.starts_with(kEncodedStemPrefix);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(id.data()), id.size());
  if (encoded) stem = std::string(kEncodedStemPrefix) + ps::base64_encode_urlsafe(bytes);
  fs::path dir = config_dir();
  if (dir.empty()) return {};
  fs::path file = append_toml_extension(dir / "peers" / stem);
  if (encoded) {
    // A file named in the standard alphabet (possible where its form holds no "/") is still
    // this peer's while no file of the safe name exists: the list decodes both names to
    // the ID, so every read and write goes to the file the list found.
    const std::string standard = ps::base64_encode(bytes);
    if (standard.find('/') == std::string::npos && standard != stem.substr(kEncodedStemPrefix.size())) {
      fs::path legacy = append_toml_extension(dir / "peers" / (std::string(kEncodedStemPrefix) + standard));
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 && ::lstat(legacy.c_str(), &st) == 0) return legacy;
    }
  }
  return file;
}

PeerProfile PeerProfile::load(const std::string& id) {
  std::shared_lock lock(config_cell().mu);
  PeerProfile p;
  if (auto err = read_peer_file(id, p)) {
    if (!err->is_not_found())
      ZLOG_ERROR(kLogTarget, "Failed to load peer config '{}': {}", id,
                 err->kind == RecordFileError::Kind::BadToml ? err->detail : err->message());
    if (err->is_read_failure()) remember_unread_file(path(id));
    return default_profile();
  }
  auto pw = ps::decrypt_stored_bytes(p.password, ps::kVersion);
  p.password = std::move(pw.value);
  bool store = pw.store;
  for (const char* key : kSecretOptions) {
    auto it = p.options.find(key);
    if (it == p.options.end()) continue;
    auto dec = ps::decrypt_stored_str(it->second, ps::kVersion);
    it->second = dec.value;
    store |= dec.store;
  }
  if (store) write_merged(p, id);
  return p;
}

void PeerProfile::store(const PeerProfile& profile, const std::string& id) {
  std::shared_lock lock(config_cell().mu);
  write_merged(profile, id);
}

void PeerProfile::write_merged(const PeerProfile& profile, const std::string& id) {
  std::lock_guard file_lock(peer_file_lock());
  if (keep_unread_file(path(id))) return;
  PeerProfile copy = profile;
  PeerProfile existing;
  if (auto err = read_peer_file(id, existing)) {
    existing = PeerProfile{};
    if (err->is_not_found()) {
      copy.trusted_device_v2.clear();
    } else if (err->is_invalid_text()) {
      if (auto n = invalid_config_file_limiter().check())
        ZLOG_WARN(kLogTarget, "{}",
                  RateLimiter::with_count(
                      "Invalid configuration file; saving settings without trust credentials", *n));
      copy.trusted_device_v2.clear();
    } else {
      if (auto n = peer_read_failure_limiter().check())
        ZLOG_ERROR(kLogTarget, "{}",
                   RateLimiter::with_count("Failed to read peer config '" + id +
                                               "'; skipping save: " + err->message(),
                                           *n));
      return;
    }
  } else {
    copy.trusted_device_v2 = existing.trusted_device_v2;
  }
  // Secrets are sealed; a stored ciphertext that still holds the same value is kept, so an
  // unchanged profile rewrites the same bytes.
  copy.password = ps::reuse_or_encrypt_stored_bytes(copy.password, existing.password);
  for (const char* key : kSecretOptions) {
    auto it = copy.options.find(key);
    if (it == copy.options.end()) continue;
    auto old = existing.options.find(key);
    it->second = ps::reuse_or_encrypt_stored_str(
        it->second, old == existing.options.end() ? std::string_view() : old->second);
  }
  if (auto err = write_record_file(path(id), copy))
    ZLOG_ERROR(kLogTarget, "Failed to store config: {}", err->message());
  std::lock_guard lock(new_stored().mu);
  new_stored().ids.insert(id);
}

// The empty ID names no peer file: its path is the peers folder itself, which neither
// counts as a stored peer nor is removed with one.
void PeerProfile::remove(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(peer_file_lock());
  std::error_code ec;
  fs::remove(path(id), ec);
}

bool PeerProfile::exists(const std::string& id) {
  if (id.empty()) return false;
  struct stat st {};
  return ::lstat(path(id).c_str(), &st) == 0;
}

namespace {

Result<PeerProfile> read_strict(const std::string& id) {
  PeerProfile p;
  if (auto err = read_peer_file(id, p)) {
    if (err->is_not_found()) return {PeerProfile::default_profile(), {}};
    if (err->is_invalid_text()) return {std::nullopt, "Invalid configuration file"};
    return {std::nullopt, err->message()};
  }
  return {std::move(p), {}};
}

}  // namespace

Result<std::string> PeerProfile::get_trusted_device_v2(const std::string& id) {
  std::lock_guard lock(peer_file_lock());
  auto r = read_strict(id);
  if (!r.ok()) return {std::nullopt, r.error};
  return {r.value->trusted_device_v2, {}};
}

Outcome PeerProfile::set_trusted_device_v2(const std::string& id, const std::string& credential,
                                          const PeerInfoSerde& info) {
  std::lock_guard lock(peer_file_lock());
  auto r = read_strict(id);
  if (!r.ok()) return {r.error};
  r.value->trusted_device_v2 = credential;
  r.value->info = info;
  if (auto err = write_record_file(path(id), *r.value)) return {err->message()};
  return {};
}

std::vector<PeerProfile::FileEntry> PeerProfile::peer_files(
    const std::optional<std::vector<std::string>>& filter) {
  std::vector<FileEntry> out;
  fs::path dir = config_dir();
  if (dir.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(dir / "peers", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code fec;
    if (!fs::is_regular_file(p, fec) || p.extension() != ".toml") continue;
    std::string stem = p.stem().string();
    std::string id = is_valid_utf8(stem) ? stem : std::string();
    if (stem.size() > kEncodedStemPrefix.size() && stem.starts_with(kEncodedStemPrefix)) {
      std::string_view rest = std::string_view(stem).substr(kEncodedStemPrefix.size());
      auto raw = ps::base64_decode_urlsafe(rest);
      if (!raw) raw = ps::base64_decode(rest);  // names written before the safe alphabet
      id = raw ? utf8_lossy({reinterpret_cast<const char*>(raw->data()), raw->size()})
               : std::string();
    }
    if (filter && std::find(filter->begin(), filter->end(), id) == filter->end()) continue;
    out.push_back({id, get_modified_time(p), p});
  }
  std::sort(out.begin(), out.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.modified > b.modified; });
  return out;
}

std::pair<std::vector<PeerProfile::LoadedPeer>, size_t> PeerProfile::load_batch(
    const std::vector<FileEntry>& entries, size_t from, std::optional<size_t> end) {
  if (from >= entries.size()) return {{}, 0};
  size_t to = std::min(end.value_or(from + 100), entries.size());
  if (to <= from) return {{}, from};
  std::vector<LoadedPeer> out;
  for (size_t i = from; i < to; ++i) {
    PeerProfile p = load(entries[i].id);
    if (p.info.platform.empty()) {
      // A profile without peer information is left out; its file goes only when it holds
      // nothing the user set, and only when it is the file just read: a name that does not
      // map back to its ID (not UTF-8, an undecodable or needlessly encoded name) was never
      // read, and may hold settings.
      if (!p.holds_user_data() && path(entries[i].id) == entries[i].path) {
        std::error_code ec;
        fs::remove(entries[i].path, ec);
      }
      continue;
    }
    out.push_back({entries[i].id, entries[i].modified, std::move(p)});
  }
  return {std::move(out), to};
}

std::vector<PeerProfile::LoadedPeer> PeerProfile::peers(
    const std::optional<std::vector<std::string>>& filter) {
  auto entries = peer_files(filter);
  return load_batch(entries, 0, entries.size()).first;
}

std::set<std::string> take_new_stored_peers() {
  std::lock_guard lock(new_stored().mu);
  return std::exchange(new_stored().ids, {});
}

}  // namespace zqh_common::config
