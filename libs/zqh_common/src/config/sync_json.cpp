#include "libs/zqh_common/src/config/sync_json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace zqh_common::config {
namespace {

constexpr const char* kDateTimeKey = "$__toml_private_datetime";

struct Unreadable {};

std::string text_or_default(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

int32_t i32_or_zero(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(n);
  } else if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(n);
  }
  return 0;
}

std::optional<Bytes> bytes_of(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  Bytes out;
  for (const auto& e : v) {
    if (!e.is_number_integer()) return std::nullopt;
    if (e.is_number_unsigned() ? e.get<uint64_t>() > 255 : (e.get<int64_t>() < 0 || e.get<int64_t>() > 255))
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(e.get<int64_t>()));
  }
  return out;
}

// Map entries: a repeated key keeps its last value; one value of the wrong kind gives the
// empty map.
template <typename V>
std::map<std::string, V> map_or_default(const Json& v, bool (Json::*is_kind)() const) {
  std::map<std::string, V> out;
  if (!v.is_object()) return out;
  for (const auto& [k, value] : v.items()) {
    if (!(value.*is_kind)()) return {};
    out[std::string(original_key(k))] = value.template get<V>();
  }
  return out;
}

// Visits a record object (or array in field order); a repeated key or too many values
// makes it unreadable.
void visit_record(const Json& v, const std::vector<std::string>& names,
                  const std::function<void(size_t, const Json&)>& field) {
  if (v.is_object()) {
    for (const auto& [k, value] : v.items()) {
      if (is_repeated_key(k)) throw Unreadable{};
      for (size_t i = 0; i < names.size(); ++i)
        if (k == names[i]) field(i, value);
    }
  } else if (v.is_array()) {
    if (v.size() > names.size()) throw Unreadable{};
    for (size_t i = 0; i < v.size(); ++i) field(i, v[i]);
  } else {
    throw Unreadable{};
  }
}

template <typename F>
auto readable(F&& f) -> std::optional<decltype(f())> {
  try {
    return f();
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

Socks5Server read_socks(const Json& v) {
  Socks5Server s;
  visit_record(v, {"proxy", "username", "password"}, [&](size_t i, const Json& x) {
    std::string t = text_or_default(x);
    (i == 0 ? s.proxy : i == 1 ? s.username : s.password) = t;
  });
  return s;
}

Config read_config(const Json& v) {
  Config c;
  visit_record(v, {"id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"},
               [&](size_t i, const Json& x) {
                 switch (i) {
                   case 0: c.id = text_or_default(x); break;
                   case 1: c.enc_id = text_or_default(x); break;
                   case 2: c.password = text_or_default(x); break;
                   case 3: c.salt = text_or_default(x); break;
                   case 4: {
                     c.key_pair = {};
                     if (x.is_array() && x.size() == 2) {
                       auto sk = bytes_of(x[0]), pk = bytes_of(x[1]);
                       if (sk && pk) c.key_pair = {*sk, *pk};
                     }
                     break;
                   }
                   case 5: c.key_confirmed = x.is_boolean() && x.get<bool>(); break;
                   case 6: c.keys_confirmed = map_or_default<bool>(x, &Json::is_boolean); break;
                 }
               });
  return c;
}

Config2 read_config2(const Json& v) {
  Config2 c;
  visit_record(v, {"rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices",
                   "trusted_devices_v2", "socks", "options"},
               [&](size_t i, const Json& x) {
                 switch (i) {
                   case 0: c.rendezvous_server = text_or_default(x); break;
                   case 1: c.nat_type = i32_or_zero(x); break;
                   case 2: c.serial = i32_or_zero(x); break;
                   case 3: c.unlock_pin = text_or_default(x); break;
                   case 4: c.trusted_devices = text_or_default(x); break;
                   case 5: {
                     if (x.is_null()) {
                       c.trusted_devices_v2.reset();
                     } else {
                       auto t = toml_from_json(x);
                       if (!t) throw Unreadable{};
                       c.trusted_devices_v2 = std::move(*t);
                     }
                     break;
                   }
                   case 6: {
                     if (x.is_null()) c.socks.reset();
                     else c.socks = read_socks(x);
                     break;
                   }
                   case 7: c.options = map_or_default<std::string>(x, &Json::is_string); break;
                 }
               });
  return c;
}

// A TOML date-time from its text form.
std::optional<TomlValue> parse_datetime(const std::string& text) {
  std::string err;
  auto doc = parse_toml("v = " + text, err);
  if (!doc) return std::nullopt;
  auto* n = doc->get("v");
  if (!n || !(n->is_date() || n->is_time() || n->is_date_time())) return std::nullopt;
  return TomlValue(*n);
}

// Builds a toml node into `out` (an array holding the result as its last element).
bool append_toml(const Json& v, toml::array& out);

bool fill_table(const Json& v, toml::table& table) {
  for (const auto& [k, value] : v.items()) {
    if (is_repeated_key(k)) return false;
    toml::array holder;
    if (!append_toml(value, holder)) return false;
    table.insert(k, std::move(*holder.get(0)));
  }
  return true;
}

bool append_toml(const Json& v, toml::array& out) {
  switch (v.type()) {
    case Json::value_t::string: out.push_back(v.get<std::string>()); return true;
    case Json::value_t::boolean: out.push_back(v.get<bool>()); return true;
    case Json::value_t::number_integer: out.push_back(v.get<int64_t>()); return true;
    case Json::value_t::number_unsigned: {
      uint64_t n = v.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out.push_back(static_cast<int64_t>(n));
      return true;
    }
    case Json::value_t::number_float: out.push_back(v.get<double>()); return true;
    case Json::value_t::array: {
      toml::array arr;
      for (const auto& e : v)
        if (!append_toml(e, arr)) return false;
      out.push_back(std::move(arr));
      return true;
    }
    case Json::value_t::object: {
      if (v.size() == 1 && v.contains(kDateTimeKey)) {
        const Json& t = v[kDateTimeKey];
        if (!t.is_string()) return false;
        auto dt = parse_datetime(t.get<std::string>());
        if (!dt) return false;
        out.push_back(dt->node());
        return true;
      }
      toml::table table;
      if (!fill_table(v, table)) return false;
      out.push_back(std::move(table));
      return true;
    }
    default: return false;  // null, binary
  }
}

}  // namespace

Json toml_to_json(const toml::node& node) {
  if (auto* s = node.as_string()) return s->get();
  if (auto* i = node.as_integer()) return i->get();
  if (auto* f = node.as_floating_point()) {
    double d = f->get();
    if (std::isnan(d) || std::isinf(d)) return nullptr;
    return d;
  }
  if (auto* b = node.as_boolean()) return b->get();
  if (node.is_date() || node.is_time() || node.is_date_time()) {
    std::ostringstream os;
    if (auto* d = node.as_date()) os << d->get();
    else if (auto* t = node.as_time()) os << t->get();
    else os << node.as_date_time()->get();
    return Json{{kDateTimeKey, os.str()}};
  }
  if (auto* a = node.as_array()) {
    Json out = Json::array();
    for (const auto& e : *a) out.push_back(toml_to_json(e));
    return out;
  }
  Json out = Json::object();
  for (const auto& [k, v] : *node.as_table()) out[std::string(k.str())] = toml_to_json(v);
  return out;
}

std::optional<TomlValue> toml_from_json(const Json& value) {
  toml::array holder;
  if (!append_toml(value, holder)) return std::nullopt;
  return TomlValue(*holder.get(0));
}

Json to_json(const Socks5Server& s) {
  return Json{{"proxy", s.proxy}, {"username", s.username}, {"password", s.password}};
}

Json to_json(const Config& c) {
  Json j = Json::object();
  if (!c.id.empty()) j["id"] = c.id;
  j["enc_id"] = c.enc_id;
  j["password"] = c.password;
  j["salt"] = c.salt;
  j["key_pair"] = Json::array({Json(c.key_pair.secret_key), Json(c.key_pair.public_key)});
  j["key_confirmed"] = c.key_confirmed;
  Json confirmed = Json::object();
  for (const auto& [h, v] : c.keys_confirmed) confirmed[h] = v;
  j["keys_confirmed"] = confirmed;
  return j;
}

Json to_json(const Config2& c) {
  Json j = Json::object();
  j["rendezvous_server"] = c.rendezvous_server;
  j["nat_type"] = c.nat_type;
  j["serial"] = c.serial;
  j["unlock_pin"] = c.unlock_pin;
  if (!c.trusted_devices.empty()) j["trusted_devices"] = c.trusted_devices;
  if (c.trusted_devices_v2) j["trusted_devices_v2"] = toml_to_json(c.trusted_devices_v2->node());
  j["socks"] = c.socks ? to_json(*c.socks) : Json(nullptr);
  Json options = Json::object();
  for (const auto& [k, v] : c.options) options[k] = v;
  j["options"] = options;
  return j;
}

std::optional<Config> config_from_json(const Json& v) { return readable([&] { return read_config(v); }); }
std::optional<Config2> config2_from_json(const Json& v) { return readable([&] { return read_config2(v); }); }
std::optional<Socks5Server> socks_from_json(const Json& v) { return readable([&] { return read_socks(v); }); }

Json sync_config_content(const std::optional<ConfigPair>& pair) {
  if (!pair) return nullptr;
  return Json::array({to_json(pair->first), to_json(pair->second)});
}

std::optional<Content<ConfigPair>> read_sync_config_content(const Json& content) {
  if (content.is_null()) return Content<ConfigPair>{true, {}};
  if (!content.is_array() || content.size() != 2) return std::nullopt;
  auto c = config_from_json(content[0]);
  auto c2 = config2_from_json(content[1]);
  if (!c || !c2) return std::nullopt;
  return Content<ConfigPair>{false, {std::move(*c), std::move(*c2)}};
}

Json socks_content(const std::optional<Socks5Server>& socks) {
  return socks ? to_json(*socks) : Json(nullptr);
}

std::optional<Content<std::optional<Socks5Server>>> read_socks_content(const Json& content) {
  if (content.is_null()) return Content<std::optional<Socks5Server>>{true, std::nullopt};
  auto s = socks_from_json(content);
  if (!s) return std::nullopt;
  return Content<std::optional<Socks5Server>>{false, std::move(*s)};
}

Json socks_ws_content(const std::optional<SocksWs>& value) {
  if (!value) return nullptr;
  return Json::array({socks_content(value->first), value->second});
}

std::optional<Content<SocksWs>> read_socks_ws_content(const Json& content) {
  if (content.is_null()) return Content<SocksWs>{true, {}};
  if (!content.is_array() || content.size() != 2 || !content[1].is_string()) return std::nullopt;
  std::optional<Socks5Server> socks;
  if (!content[0].is_null()) {
    socks = socks_from_json(content[0]);
    if (!socks) return std::nullopt;
  }
  return Content<SocksWs>{false, {std::move(socks), content[1].get<std::string>()}};
}

Json online_status_content(const std::optional<OnlineStatus>& value) {
  if (!value) return nullptr;
  return Json::array({value->first, value->second});
}

std::optional<Content<OnlineStatus>> read_online_status_content(const Json& content) {
  if (content.is_null()) return Content<OnlineStatus>{true, {}};
  if (!content.is_array() || content.size() != 2 || !content[1].is_boolean()) return std::nullopt;
  const Json& n = content[0];
  if (!n.is_number_integer()) return std::nullopt;
  if (n.is_number_unsigned() && n.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return Content<OnlineStatus>{false, {n.get<int64_t>(), content[1].get<bool>()}};
}

}  // namespace zqh_common::config
