#include "libs/zqh_common/src/config/account_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <shared_mutex>

#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/config/json_strict.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"

namespace zqh_common::config {
namespace {

// ---- lenient JSON records ----------------------------------------------------------------
//
// A field holding a scalar of the wrong kind takes its default; so does a list whose last
// element is such a scalar. Any other wrong value makes the whole text unreadable.

struct Unreadable {};

std::string read_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_structured()) throw Unreadable{};
  return {};
}

template <typename T, typename ReadElement>
std::vector<T> read_list(const Json& v, ReadElement read_element, bool (*wrong_scalar)(const Json&)) {
  if (!v.is_array()) {
    if (v.is_structured()) throw Unreadable{};
    return {};
  }
  std::vector<T> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (wrong_scalar(v[i])) {
      if (i + 1 == v.size()) return {};
      throw Unreadable{};
    }
    out.push_back(read_element(v[i]));
  }
  return out;
}

bool not_a_string(const Json& v) {
  if (v.is_structured()) throw Unreadable{};
  return !v.is_string();
}
bool not_a_record(const Json& v) { return !v.is_structured(); }

std::vector<std::string> read_texts(const Json& v) {
  return read_list<std::string>(v, [](const Json& e) { return e.get<std::string>(); }, not_a_string);
}

template <typename R>
struct Field {
  const char* name;
  std::function<void(R&, const Json&)> read;
  std::function<void(const R&, Json&)> write;
};

template <typename R>
Field<R> text(const char* name, std::string R::*m) {
  return {name, [m](R& r, const Json& v) { r.*m = read_text(v); },
          [name, m](const R& r, Json& j) {
            if (!(r.*m).empty()) j[name] = r.*m;
          }};
}

template <typename R>
Field<R> texts(const char* name, std::vector<std::string> R::*m) {
  return {name, [m](R& r, const Json& v) { r.*m = read_texts(v); },
          [name, m](const R& r, Json& j) { j[name] = r.*m; }};
}

template <typename R>
R read_record(const Json& v, const std::vector<Field<R>>& fields) {
  R r{};
  if (v.is_object()) {
    for (const auto& [k, value] : v.items()) {
      if (is_repeated_key(k)) throw Unreadable{};
      for (const auto& f : fields)
        if (k == f.name) f.read(r, value);
    }
  } else if (v.is_array()) {
    if (v.size() > fields.size()) throw Unreadable{};
    for (size_t i = 0; i < v.size(); ++i) fields[i].read(r, v[i]);
  } else {
    throw Unreadable{};
  }
  return r;
}

template <typename R>
Json write_record(const R& r, const std::vector<Field<R>>& fields) {
  Json j = Json::object();
  for (const auto& f : fields) f.write(r, j);
  return j;
}

template <typename R, typename E>
Field<R> records(const char* name, std::vector<E> R::*m, const std::vector<Field<E>>& (*fields)()) {
  return {name,
          [m, fields](R& r, const Json& v) {
            r.*m = read_list<E>(v, [fields](const Json& e) { return read_record(e, fields()); },
                                not_a_record);
          },
          [name, m, fields](const R& r, Json& j) {
            Json list = Json::array();
            for (const auto& e : r.*m) list.push_back(write_record(e, fields()));
            j[name] = list;
          }};
}

const std::vector<Field<AbPeer>>& ab_peer_fields() {
  static const std::vector<Field<AbPeer>> f = {
      text("id", &AbPeer::id),           text("hash", &AbPeer::hash),
      text("username", &AbPeer::username), text("hostname", &AbPeer::hostname),
      text("platform", &AbPeer::platform), text("alias", &AbPeer::alias),
      texts("tags", &AbPeer::tags)};
  return f;
}
const std::vector<Field<AbEntry>>& ab_entry_fields() {
  static const std::vector<Field<AbEntry>> f = {
      text("guid", &AbEntry::guid), text("name", &AbEntry::name),
      records("peers", &AbEntry::peers, ab_peer_fields), texts("tags", &AbEntry::tags),
      text("tag_colors", &AbEntry::tag_colors)};
  return f;
}
const std::vector<Field<Ab>>& ab_fields() {
  static const std::vector<Field<Ab>> f = {text("access_token", &Ab::access_token),
                                           records("ab_entries", &Ab::ab_entries, ab_entry_fields)};
  return f;
}
const std::vector<Field<GroupUser>>& group_user_fields() {
  static const std::vector<Field<GroupUser>> f = {text("name", &GroupUser::name),
                                                  text("display_name", &GroupUser::display_name)};
  return f;
}
const std::vector<Field<GroupPeer>>& group_peer_fields() {
  static const std::vector<Field<GroupPeer>> f = {
      text("id", &GroupPeer::id),           text("username", &GroupPeer::username),
      text("hostname", &GroupPeer::hostname), text("platform", &GroupPeer::platform),
      text("login_name", &GroupPeer::login_name),
      text("device_group_name", &GroupPeer::device_group_name)};
  return f;
}
const std::vector<Field<DeviceGroup>>& device_group_fields() {
  static const std::vector<Field<DeviceGroup>> f = {text("name", &DeviceGroup::name)};
  return f;
}
const std::vector<Field<Group>>& group_fields() {
  static const std::vector<Field<Group>> f = {
      text("access_token", &Group::access_token), records("users", &Group::users, group_user_fields),
      records("peers", &Group::peers, group_peer_fields),
      records("device_groups", &Group::device_groups, device_group_fields)};
  return f;
}

template <typename R>
std::optional<R> parse_record(std::string_view text, const std::vector<Field<R>>& fields) {
  auto j = parse_json_keeping_duplicates(text);
  if (!j) return std::nullopt;
  try {
    return read_record(*j, fields);
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

// ---- files -------------------------------------------------------------------------------

fs::path cache_path(std::string_view suffix) {
  return Config::path(std::string(kAppName) + std::string(suffix));
}

void store_cache(std::string_view suffix, const std::string& json, bool log_too_large) {
  fs::path path = cache_path(suffix);
  auto compressed = compress_frame({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
  std::error_code ec;
  if (compressed.size() > kMaxCompressedCache) {
    if (log_too_large)
      ZLOG_ERROR(kLogTarget, "ab data too large, {} > {}", compressed.size(), kMaxCompressedCache);
    fs::remove(path, ec);
    return;
  }
  auto sealed = password_security::machine_key_crypt(compressed, true);
  if (compressed.empty() || !sealed) {
    fs::remove(path, ec);
    return;
  }
  write_text_file(path, std::string(sealed->begin(), sealed->end()));
}

template <typename R>
R load_cache(std::string_view suffix, const std::vector<Field<R>>& fields) {
  fs::path path = cache_path(suffix);
  std::string raw;
  struct stat read_from {};
  // The sealed bytes are not text: read them without the UTF-8 check.
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return R{};
  if (::fstat(::fileno(f), &read_from) != 0) read_from = {};
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
  std::fclose(f);
  std::optional<R> rec;
  if (auto plain = password_security::machine_key_crypt(
          {reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}, false)) {
    if (auto text = decompress_frame(*plain))
      rec = parse_record(utf8_lossy({reinterpret_cast<const char*>(text->data()), text->size()}),
                         fields);
  }
  if (!rec) {
    // Only the file that was read goes: a store may have put a new one in its place meanwhile.
    struct stat now {};
    std::error_code ec;
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == read_from.st_ino && now.st_dev == read_from.st_dev)
      fs::remove(path, ec);
    return R{};
  }
  return *rec;
}

}  // namespace

bool AbEntry::personal() const { return name == "My address book" || is_legacy_book(); }
bool AbEntry::is_legacy_book() const { return name == "Legacy address book"; }

Ab Ab::load() { return load_cache("_ab", ab_fields()); }
void Ab::store(std::string json) { store_cache("_ab", json, true); }
void Ab::remove() {
  std::error_code ec;
  fs::remove(cache_path("_ab"), ec);
}
std::string Ab::to_json() const { return dump_compact(write_record(*this, ab_fields())); }
std::optional<Ab> Ab::from_json(std::string_view text) { return parse_record(text, ab_fields()); }

std::string Ab::legacy_book_password_hash(std::string_view peer_id, std::string_view token) const {
  if (token.empty() || access_token != token) return {};
  auto book = std::find_if(ab_entries.begin(), ab_entries.end(), [](const AbEntry& e) { return e.is_legacy_book(); });
  if (book == ab_entries.end()) return {};
  auto peer = std::find_if(book->peers.begin(), book->peers.end(), [&](const AbPeer& p) { return p.id == peer_id; });
  if (peer == book->peers.end()) return {};
  auto bytes = password_security::base64_decode(peer->hash);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

Group Group::load() { return load_cache("_group", group_fields()); }
void Group::store(std::string json) { store_cache("_group", json, false); }
void Group::remove() {
  std::error_code ec;
  fs::remove(cache_path("_group"), ec);
}
std::string Group::to_json() const { return dump_compact(write_record(*this, group_fields())); }
std::optional<Group> Group::from_json(std::string_view text) {
  return parse_record(text, group_fields());
}

// ---- status ------------------------------------------------------------------------------

std::optional<Status> Status::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  return Status{lenient_text_map(doc->get("values"))};
}

std::string Status::write_toml(const Status& r) {
  TomlWriter w;
  w.section("values");
  w.text_map(r.values);
  return w.str().substr(1);
}

namespace {
struct StatusCell {
  std::shared_mutex mu;
  Status record = load_record<Status>("_status");
};
StatusCell& status_cell() {
  static StatusCell* c = new StatusCell;
  return *c;
}
}  // namespace

std::string Status::get(const std::string& key) {
  auto& c = status_cell();
  std::shared_lock lock(c.mu);
  auto it = c.record.values.find(key);
  return it == c.record.values.end() ? std::string() : it->second;
}

void Status::set(const std::string& key, std::string value) {
  if (get(key) == value) return;
  auto& c = status_cell();
  std::unique_lock lock(c.mu);
  c.record.values[key] = std::move(value);
  store_record(c.record, "_status");
}

void Status::reload_for_tests() {
  auto& c = status_cell();
  std::unique_lock lock(c.mu);
  c.record = load_record<Status>("_status");
}

}  // namespace zqh_common::config
