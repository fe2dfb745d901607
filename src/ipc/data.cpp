#include "src/ipc/data.h"

#include "libs/zqh_common/src/config/json_strict.h"
#include "libs/zqh_common/src/config/sync_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace vantor::ipc {
namespace {

using Json = zqh_common::config::Json;

// At most this many arrays and objects may be open at once while a message is read. Values
// under keys that are skipped do not count; a content held before its tag is known does.
constexpr int kMaxDepth = 127;

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string text) { throw ReadError(std::move(text)); }

// ---------------------------------------------------------------------------------------------
// Type classification.

template <class T>
concept UnitAlternative = std::is_empty_v<T>;
template <class T>
concept RecordType = requires(T& t) { T::each_field(t, [](std::string_view, auto&) {}); };
template <class T>
concept GeneratedEnum = requires { T::kNames; T::kPlain; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<IpcResult<T>> : std::true_type {};

// ---------------------------------------------------------------------------------------------
// Writer.

struct Writer {
  std::string& out;
  bool redact = false;

  void raw(std::string_view s) { out.append(s); }
  void redacted() { out.append("\"<redacted>\""); }

  void string(std::string_view s) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '"': out.append("\\\""); break;
          case '\\': out.append("\\\\"); break;
          case '\b': out.append("\\b"); break;
          case '\t': out.append("\\t"); break;
          case '\n': out.append("\\n"); break;
          case '\f': out.append("\\f"); break;
          case '\r': out.append("\\r"); break;
          default:
            if (c < 0x20) {
              static constexpr char kHex[] = "0123456789abcdef";
              out.append("\\u00");
              out.push_back(kHex[c >> 4]);
              out.push_back(kHex[c & 0xF]);
            } else {
              out.push_back(static_cast<char>(c));
            }
        }
        ++i;
        continue;
      }
      const std::size_t len = utf8_sequence_length(s, i);
      if (len == 0) {
        out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that starts no valid sequence
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
    }
    out.push_back('"');
  }

  // Length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
  static std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
  }

  template <std::integral T>
  void number(T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
  }

  void json(const Json& j) { out.append(zqh_common::config::dump_compact(j)); }
};

void write_value(Writer& w, bool v) { w.raw(v ? "true" : "false"); }
void write_value(Writer& w, std::int32_t v) { w.number(v); }
void write_value(Writer& w, std::int64_t v) { w.number(v); }
void write_value(Writer& w, std::uint32_t v) { w.number(v); }
void write_value(Writer& w, std::uint64_t v) { w.number(v); }
void write_value(Writer& w, float v) {
  if (!std::isfinite(v)) {
    w.raw("null");
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  w.out.append(buf, end);
}
void write_value(Writer& w, const std::string& v) { w.string(v); }
void write_value(Writer& w, const Bytes& v) {
  w.out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) w.out.push_back(',');
    w.number(static_cast<unsigned>(v[i]));
  }
  w.out.push_back(']');
}
void write_value(Writer& w, const BlockBytes& v) { write_value(w, v.bytes); }
void write_value(Writer& w, const Key32& v) { write_value(w, Bytes(v.begin(), v.end())); }
void write_value(Writer& w, const StringMap& v) {
  w.out.push_back('{');
  bool first = true;
  for (const auto& [k, val] : v) {
    if (!first) w.out.push_back(',');
    first = false;
    w.string(k);
    w.out.push_back(':');
    w.string(val);
  }
  w.out.push_back('}');
}
void write_value(Writer& w, const Socks5Server& v) {
  w.raw("{\"proxy\":");
  w.string(v.proxy);
  w.raw(",\"username\":");
  w.string(v.username);
  w.raw(",\"password\":");
  if (w.redact && !v.password.empty()) {
    w.redacted();
  } else {
    w.string(v.password);
  }
  w.out.push_back('}');
}
void write_value(Writer& w, const ConfigPair& v) {
  Json j = zqh_common::config::sync_config_content(v);
  if (w.redact) {
    for (auto& [record, key] : {std::pair{0, "password"}, {0, "salt"}, {0, "key_pair"}, {1, "unlock_pin"}}) {
      auto& r = j[record];
      if (r.contains(key)) r[key] = "<redacted>";
    }
    if (j[1].contains("socks") && j[1]["socks"].is_object() && j[1]["socks"].contains("password")) {
      j[1]["socks"]["password"] = "<redacted>";
    }
  }
  w.json(j);
}
template <class J>
void write_nlohmann(Writer& w, const auto& v) {
  J j;
  to_json(j, v);
  w.out.append(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
void write_value(Writer& w, const DataKeyboard& v) { write_nlohmann<nlohmann::ordered_json>(w, v); }
void write_value(Writer& w, const DataKeyboardResponse& v) { write_nlohmann<nlohmann::ordered_json>(w, v); }
void write_value(Writer& w, const DataMouse& v) { write_nlohmann<nlohmann::ordered_json>(w, v); }

template <class T>
void write_value(Writer& w, const std::optional<T>& v);
template <class... T>
void write_value(Writer& w, const std::tuple<T...>& v);
template <class A, class B>
void write_value(Writer& w, const std::pair<A, B>& v);
template <class T>
void write_value(Writer& w, const std::vector<T>& v);
template <class T>
void write_value(Writer& w, const IpcResult<T>& v);
template <RecordType T>
void write_value(Writer& w, const T& v);
template <GeneratedEnum E>
void write_value(Writer& w, const E& v);

template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.raw("null");
  }
}
template <class... T>
void write_value(Writer& w, const std::tuple<T...>& v) {
  w.out.push_back('[');
  std::apply(
      [&](const auto&... e) {
        bool first = true;
        ((first ? void(first = false) : w.out.push_back(','), write_value(w, e)), ...);
      },
      v);
  w.out.push_back(']');
}
template <class A, class B>
void write_value(Writer& w, const std::pair<A, B>& v) {
  w.out.push_back('[');
  write_value(w, v.first);
  w.out.push_back(',');
  write_value(w, v.second);
  w.out.push_back(']');
}
template <class T>
void write_value(Writer& w, const std::vector<T>& v) {
  w.out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) w.out.push_back(',');
    write_value(w, v[i]);
  }
  w.out.push_back(']');
}
template <class T>
void write_value(Writer& w, const IpcResult<T>& v) {
  if (const auto* ok = std::get_if<0>(&v)) {
    w.raw("{\"Ok\":");
    write_value(w, *ok);
  } else {
    w.raw("{\"Err\":");
    w.string(std::get<1>(v).text);
  }
  w.out.push_back('}');
}
template <RecordType T>
void write_value(Writer& w, const T& v) {
  w.out.push_back('{');
  bool first = true;
  T::each_field(v, [&](std::string_view name, const auto& field) {
    if constexpr (!std::is_same_v<std::decay_t<decltype(field)>, RawBlock>) {
      if (!first) w.out.push_back(',');
      first = false;
      w.string(name);
      w.out.push_back(':');
      write_value(w, field);
    }
  });
  w.out.push_back('}');
}

// The content of one alternative, or nothing for a unit variant. Returns false for a unit.
template <class A>
bool write_content(Writer& w, const A& a) {
  if constexpr (UnitAlternative<A>) {
    return false;
  } else if constexpr (RecordType<A>) {
    write_value(w, a);
    return true;
  } else {
    write_value(w, a.value);
    return true;
  }
}

template <GeneratedEnum E>
void write_value(Writer& w, const E& v) {
  std::visit(
      [&](const auto& a) {
        const std::string_view name = E::kNames[v.value.index()];
        if constexpr (E::kPlain) {
          if constexpr (UnitAlternative<std::decay_t<decltype(a)>>) {
            w.string(name);
          } else {
            w.out.push_back('{');
            w.string(name);
            w.out.push_back(':');
            write_content(w, a);
            w.out.push_back('}');
          }
        } else {
          w.raw("{\"t\":");
          w.string(name);
          if constexpr (!UnitAlternative<std::decay_t<decltype(a)>>) {
            w.raw(",\"c\":");
            write_content(w, a);
          }
          w.out.push_back('}');
        }
      },
      v.value);
}

// The sensitive contents of the debug form. Option names whose values are secrets.
bool is_secret_config_name(std::string_view name) {
  return name == "password" || name == "permanent-password" || name == "temporary-password" || name == "salt" ||
         name == "unlock-pin" || name == "permanent-password-storage-and-salt" || name == "key_pair" ||
         name == "key-pair";
}

// Writes the debug form of a message whose content holds a secret; false when nothing of it
// needs hiding and the ordinary writer serves.
bool write_redacted(Writer& w, const Data& d) {
  if (const auto* c = std::get_if<Data::Config>(&d.value)) {
    const auto& [name, value] = c->value;
    if (!value || !is_secret_config_name(name)) return false;
    w.raw("{\"t\":\"Config\",\"c\":[");
    w.string(name);
    w.raw(",");
    w.redacted();
    w.raw("]}");
    return true;
  }
  if (const auto* k = std::get_if<Data::ConfirmedKey>(&d.value)) {
    if (!k->value) return false;
    w.raw("{\"t\":\"ConfirmedKey\",\"c\":[\"<redacted>\",\"<redacted>\"]}");
    return true;
  }
  if (const auto* p = std::get_if<Data::DataPortableService>(&d.value)) {
    if (!std::holds_alternative<DataPortableService::AuthToken>(p->value.value)) return false;
    w.raw("{\"t\":\"DataPortableService\",\"c\":{\"t\":\"AuthToken\",\"c\":\"<redacted>\"}}");
    return true;
  }
  if (const auto* t = std::get_if<Data::WaylandScreencastRestoreToken>(&d.value)) {
    w.raw("{\"t\":\"WaylandScreencastRestoreToken\",\"c\":[");
    w.string(std::get<0>(t->value));
    w.raw(",");
    w.redacted();
    w.raw("]}");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reader. Works on the parsed document, which keeps repeated keys (marked) and key order.

std::string found(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string " + zqh_common::config::dump_compact(j);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::boolean: return "boolean `" + j.dump() + "`";
    case Json::value_t::null: return "unit value";
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

[[noreturn]] void invalid_type(const Json& j, std::string_view expected) {
  fail("invalid type: " + found(j) + ", expected " + std::string(expected));
}
[[noreturn]] void invalid_length(std::size_t n, std::string_view expected) {
  fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// `depth`: arrays and objects open around `j`. Opening `j` itself must stay within the limit.
void enter(const Json& j, int depth) {
  if (j.is_structured() && depth + 1 > kMaxDepth) fail("recursion limit exceeded");
}

// Whether `j`, opened at `depth` containers deep, would nest deeper than the limit. Bounded
// recursion: it stops at the limit.
bool too_deep(const Json& j, int depth) {
  if (!j.is_structured()) return false;
  if (depth + 1 > kMaxDepth) return true;
  for (const auto& e : j) {
    if (too_deep(e, depth + 1)) return true;
  }
  return false;
}

void read_value(const Json& j, int depth, bool& out) {
  if (!j.is_boolean()) invalid_type(j, "a boolean");
  out = j.get<bool>();
}

template <std::integral T>
void read_integer(const Json& j, T& out, std::string_view type) {
  if (!j.is_number_integer()) invalid_type(j, type);
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(type));
    }
    out = static_cast<T>(v);
    return;
  }
  const auto v = j.get<std::int64_t>();
  if (v < 0 && (std::is_unsigned_v<T> || v < static_cast<std::int64_t>(std::numeric_limits<T>::min()))) {
    fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(type));
  }
  if (v >= 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
    fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(type));
  }
  out = static_cast<T>(v);
}

void read_value(const Json& j, int, std::int32_t& out) { read_integer(j, out, "i32"); }
void read_value(const Json& j, int, std::int64_t& out) { read_integer(j, out, "i64"); }
void read_value(const Json& j, int, std::uint32_t& out) { read_integer(j, out, "u32"); }
void read_value(const Json& j, int, std::uint64_t& out) { read_integer(j, out, "u64"); }
void read_value(const Json& j, int, float& out) {
  if (!j.is_number()) invalid_type(j, "f32");
  const double v = j.get<double>();
  if (!std::isfinite(v)) fail("number out of range");
  out = static_cast<float>(v);
}
void read_value(const Json& j, int, std::string& out) {
  if (!j.is_string()) invalid_type(j, "a string");
  out = j.get_ref<const std::string&>();
}
void read_value(const Json& j, int depth, Bytes& out) {
  if (!j.is_array()) invalid_type(j, "a sequence");
  enter(j, depth);
  out.clear();
  out.reserve(j.size());
  for (const auto& e : j) {
    std::uint8_t b;
    read_integer(e, b, "u8");
    out.push_back(b);
  }
}
void read_value(const Json& j, int depth, BlockBytes& out) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    out.bytes.assign(s.begin(), s.end());
    return;
  }
  read_value(j, depth, out.bytes);
}
void read_value(const Json& j, int depth, Key32& out) {
  if (!j.is_array()) invalid_type(j, "an array of length 32");
  enter(j, depth);
  if (j.size() != 32) invalid_length(j.size(), "an array of length 32");
  for (std::size_t i = 0; i < 32; ++i) read_integer(j[i], out[i], "u8");
}
void read_value(const Json& j, int depth, StringMap& out) {
  if (!j.is_object()) invalid_type(j, "a map");
  enter(j, depth);
  out.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    // A key given twice keeps its last value.
    read_value(it.value(), depth + 1, out[std::string(zqh_common::config::original_key(it.key()))]);
  }
}
void read_value(const Json& j, int depth, Socks5Server& out) {
  if (too_deep(j, depth)) fail("recursion limit exceeded");
  auto socks = zqh_common::config::socks_from_json(j);
  if (!socks) invalid_type(j, "struct Socks5Server");
  out = std::move(*socks);
}
void read_value(const Json& j, int depth, ConfigPair& out) {
  if (too_deep(j, depth)) fail("recursion limit exceeded");
  auto content = zqh_common::config::read_sync_config_content(j);
  if (!content || content->request) fail("invalid configuration pair");
  out = std::move(content->payload);
}
template <class T>
void read_delegated(const Json& j, int depth, T& out) {
  if (too_deep(j, depth)) fail("recursion limit exceeded");
  try {
    from_json(j, out);
  } catch (const nlohmann::json::exception& e) {
    fail(e.what());
  } catch (const std::invalid_argument& e) {
    fail(e.what());
  }
}
void read_value(const Json& j, int depth, DataKeyboard& out) { read_delegated(j, depth, out); }
void read_value(const Json& j, int depth, DataKeyboardResponse& out) { read_delegated(j, depth, out); }
void read_value(const Json& j, int depth, DataMouse& out) { read_delegated(j, depth, out); }

template <class T>
void read_value(const Json& j, int depth, std::optional<T>& out);
template <class... T>
void read_value(const Json& j, int depth, std::tuple<T...>& out);
template <class A, class B>
void read_value(const Json& j, int depth, std::pair<A, B>& out);
template <class T>
void read_value(const Json& j, int depth, std::vector<T>& out);
template <class T>
void read_value(const Json& j, int depth, IpcResult<T>& out);
void read_value(const Json& j, int depth, Cursor& out);
template <GeneratedEnum E>
void read_value(const Json& j, int depth, E& out);

template <class T>
void read_value(const Json& j, int depth, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  out.emplace();
  read_value(j, depth, *out);
}

template <class... T>
void read_value(const Json& j, int depth, std::tuple<T...>& out) {
  constexpr std::size_t n = sizeof...(T);
  const std::string expected = "a tuple of size " + std::to_string(n);
  if (!j.is_array()) invalid_type(j, expected);
  enter(j, depth);
  if (j.size() != n) invalid_length(j.size(), expected);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_value(j[I], depth + 1, std::get<I>(out)), ...);
  }(std::index_sequence_for<T...>{});
}
template <class A, class B>
void read_value(const Json& j, int depth, std::pair<A, B>& out) {
  if (!j.is_array()) invalid_type(j, "a tuple of size 2");
  enter(j, depth);
  if (j.size() != 2) invalid_length(j.size(), "a tuple of size 2");
  read_value(j[0], depth + 1, out.first);
  read_value(j[1], depth + 1, out.second);
}
template <class T>
void read_value(const Json& j, int depth, std::vector<T>& out) {
  if (!j.is_array()) invalid_type(j, "a sequence");
  enter(j, depth);
  out.clear();
  out.resize(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) read_value(j[i], depth + 1, out[i]);
}
template <class T>
void read_value(const Json& j, int depth, IpcResult<T>& out) {
  if (!j.is_object() || j.size() != 1) invalid_type(j, "enum Result");
  enter(j, depth);
  const auto it = j.begin();
  if (it.key() == "Ok") {
    T v{};
    read_value(it.value(), depth + 1, v);
    out = std::move(v);
  } else if (it.key() == "Err") {
    ResultError e;
    read_value(it.value(), depth + 1, e.text);
    out = std::move(e);
  } else {
    fail("unknown variant `" + it.key() + "`, expected `Ok` or `Err`");
  }
}

// Named fields from an object: any order, unknown keys skipped, every field required once.
template <RecordType T>
void read_fields(const Json& j, int depth, T& out) {
  T::each_field(out, [&](std::string_view name, auto& field) {
    using F = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<F, RawBlock>) {
      field.bytes.clear();
    } else {
      const Json* value = nullptr;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == name) {
          value = &it.value();
        } else if (zqh_common::config::is_repeated_key(it.key()) &&
                   zqh_common::config::original_key(it.key()) == name) {
          fail("duplicate field `" + std::string(name) + "`");
        }
      }
      if (!value) fail("missing field `" + std::string(name) + "`");
      read_value(*value, depth + 1, field);
    }
  });
}

void read_value(const Json& j, int depth, Cursor& out) {
  if (j.is_array()) {
    enter(j, depth);
    if (j.size() != 5) invalid_length(j.size(), "struct Cursor with 5 elements");
    read_value(j[0], depth + 1, out.x);
    read_value(j[1], depth + 1, out.y);
    read_value(j[2], depth + 1, out.argb);
    read_value(j[3], depth + 1, out.btns);
    read_value(j[4], depth + 1, out.text);
    return;
  }
  if (!j.is_object()) invalid_type(j, "struct Cursor");
  enter(j, depth);
  read_fields(j, depth, out);
}

template <GeneratedEnum E>
std::size_t variant_index(std::string_view name) {
  for (std::size_t i = 0; i < E::kNames.size(); ++i) {
    if (E::kNames[i] == name) return i;
  }
  std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < E::kNames.size(); ++i) {
    text += (i ? ", `" : "`") + std::string(E::kNames[i]) + "`";
  }
  fail(text);
}

// The alternative `index` of E from its content (`c` null: the message had no content).
template <GeneratedEnum E, std::size_t I>
void read_alternative(const Json* c, int depth, E& out) {
  using A = std::variant_alternative_t<I, typename E::Value>;
  const std::string_view name = E::kNames[I];
  A a{};
  if constexpr (UnitAlternative<A>) {
    if (c && !c->is_null()) invalid_type(*c, "unit variant " + std::string(E::kEnumName) + "::" + std::string(name));
  } else if constexpr (RecordType<A>) {
    if (!c) fail("missing field `c`");
    if (!c->is_object()) invalid_type(*c, "struct variant " + std::string(E::kEnumName) + "::" + std::string(name));
    enter(*c, depth);
    read_fields(*c, depth, a);
  } else {
    using V = decltype(a.value);
    if (!c) {
      if constexpr (!IsOptional<V>::value) fail("missing field `c`");
    } else if constexpr (IsTuple<V>::value && std::is_same_v<E, Data>) {
      // The message's tuple variants name themselves in their errors.
      const std::string expected = "tuple variant " + std::string(E::kEnumName) + "::" + std::string(name);
      if (!c->is_array()) invalid_type(*c, expected);
      enter(*c, depth);
      if (c->size() != std::tuple_size_v<V>) {
        invalid_length(c->size(), expected + " with " + std::to_string(std::tuple_size_v<V>) + " elements");
      }
      read_value(*c, depth, a.value);
    } else {
      read_value(*c, depth, a.value);
    }
  }
  out.value = std::move(a);
}

template <GeneratedEnum E>
void read_content(std::size_t index, const Json* c, int depth, E& out) {
  using Reader = void (*)(const Json*, int, E&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{
        &read_alternative<E, I>...};
  }(std::make_index_sequence<std::variant_size_v<typename E::Value>>{});
  readers[index](c, depth, out);
}

// A tagged enum: {"t":name,"c":content} with the keys in any order, or [name, content].
template <GeneratedEnum E>
void read_tagged(const Json& j, int depth, E& out) {
  const std::string expected = "adjacently tagged enum " + std::string(E::kEnumName);
  if (j.is_array()) {
    enter(j, depth);
    if (j.size() != 2) invalid_length(j.size(), expected);
    if (!j[0].is_string()) invalid_type(j[0], "variant identifier");
    read_content(variant_index<E>(j[0].get_ref<const std::string&>()), &j[1], depth + 1, out);
    return;
  }
  if (!j.is_object()) invalid_type(j, expected);
  enter(j, depth);
  const Json* content = nullptr;
  std::optional<std::size_t> index;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (zqh_common::config::is_repeated_key(key)) {
      const auto original = zqh_common::config::original_key(key);
      if (original == "t" || original == "c") fail("duplicate field `" + std::string(original) + "`");
      continue;
    }
    if (key == "c") {
      content = &it.value();
      // Held until the tag is known: all of it counts towards the nesting limit.
      if (!index && too_deep(*content, depth + 1)) fail("recursion limit exceeded");
    } else if (key == "t") {
      const Json& tag = it.value();
      if (tag.is_string()) {
        index = variant_index<E>(tag.get_ref<const std::string&>());
      } else if (tag.is_object() && tag.size() == 1 && tag.begin().value().is_null() &&
                 !zqh_common::config::is_repeated_key(tag.begin().key())) {
        index = variant_index<E>(tag.begin().key());
      } else {
        fail("expected value");
      }
    }
  }
  if (!index) fail("missing field `t`");
  read_content(*index, content, depth + 1, out);
}

// Which alternatives of E carry no content.
template <GeneratedEnum E>
constexpr auto kUnits = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{UnitAlternative<std::variant_alternative_t<I, typename E::Value>>...};
}(std::make_index_sequence<std::variant_size_v<typename E::Value>>{});

// A plain enum: "Name" for a variant without content, {"Name":value} for any.
template <GeneratedEnum E>
void read_plain(const Json& j, int depth, E& out) {
  if (j.is_string()) {
    const std::size_t index = variant_index<E>(j.get_ref<const std::string&>());
    if (!kUnits<E>[index]) invalid_type(j, "newtype variant");
    read_content(index, nullptr, depth + 1, out);
    return;
  }
  if (!j.is_object()) invalid_type(j, "string or map");
  enter(j, depth);
  if (j.size() != 1 || zqh_common::config::is_repeated_key(j.begin().key())) {
    fail("invalid value: map, expected map with a single key");
  }
  const std::size_t index = variant_index<E>(j.begin().key());
  const Json& value = j.begin().value();
  if (kUnits<E>[index] && !value.is_null()) invalid_type(value, "unit variant");
  read_content(index, &value, depth + 1, out);
}

template <GeneratedEnum E>
void read_value(const Json& j, int depth, E& out) {
  if constexpr (E::kPlain) {
    read_plain(j, depth, out);
  } else {
    read_tagged(j, depth, out);
  }
}

}  // namespace

void Data::serialize(std::string& out) const {
  Writer w{out};
  write_value(w, *this);
}

std::string Data::serialize() const {
  std::string out;
  out.reserve(128);
  serialize(out);
  return out;
}

std::string Data::debug_string() const {
  std::string out;
  Writer w{out, true};
  if (!write_redacted(w, *this)) write_value(w, *this);
  return out;
}

zqh_common::Result<Data> Data::deserialize(std::string_view text) {
  // A byte-order mark is not whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return zqh_common::Error::invalid_data("expected value at line 1 column 1");
  // Depth is checked while converting, so that skipped values do not count; what lies deeper
  // than any read may go is not kept, so a deeply nested skipped value costs no memory.
  auto parsed = zqh_common::config::parse_json_keeping_duplicates_cut(text, kMaxDepth);
  if (!parsed) return zqh_common::Error::invalid_data("malformed JSON");
  try {
    Data d;
    read_tagged(*parsed, 0, d);
    return d;
  } catch (const ReadError& e) {
    return zqh_common::Error::invalid_data(e.what());
  }
}

}  // namespace vantor::ipc
