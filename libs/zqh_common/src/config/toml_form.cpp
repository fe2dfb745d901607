#include "libs/zqh_common/src/config/toml_form.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace zqh_common::config {

TomlValue::TomlValue(const toml::node& node) {
  node.visit([this](const auto& n) { holder_.push_back(n); });
}

TomlValue TomlValue::string(std::string text) {
  TomlValue v;
  v.holder_.push_back(std::move(text));
  return v;
}

const std::string* TomlValue::as_string() const {
  auto* s = node().as_string();
  return s ? &s->get() : nullptr;
}

std::optional<toml::table> parse_toml(std::string_view text, std::string& error) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    error = std::string(e.description());
    return std::nullopt;
  }
}

std::string lenient_text(const toml::node* node) {
  if (node && node->is_string()) return node->as_string()->get();
  return {};
}

std::optional<int32_t> i32_of(const toml::node* node) {
  if (!node || !node->is_integer()) return std::nullopt;
  int64_t v = node->as_integer()->get();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

std::array<int32_t, 4> four_i32(const toml::node* node) {
  std::array<int32_t, 4> out{};
  if (!node || !node->is_array() || node->as_array()->size() != 4) return out;
  for (size_t i = 0; i < 4; ++i) {
    auto v = i32_of(node->as_array()->get(i));
    if (!v) return {};
    out[i] = *v;
  }
  return out;
}

int32_t lenient_i32(const toml::node* node) { return i32_of(node).value_or(0); }

bool lenient_bool(const toml::node* node) {
  return node && node->is_boolean() && node->as_boolean()->get();
}

std::optional<Bytes> byte_array(const toml::node* node) {
  if (!node || !node->is_array()) return std::nullopt;
  Bytes out;
  for (const auto& el : *node->as_array()) {
    if (!el.is_integer()) return std::nullopt;
    int64_t v = el.as_integer()->get();
    if (v < 0 || v > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

OptionMap lenient_text_map(const toml::node* node) {
  OptionMap out;
  if (!node || !node->is_table()) return out;
  for (const auto& [k, v] : *node->as_table()) {
    if (!v.is_string()) return {};
    out[std::string(k.str())] = v.as_string()->get();
  }
  return out;
}

std::map<std::string, bool> lenient_bool_map(const toml::node* node) {
  std::map<std::string, bool> out;
  if (!node || !node->is_table()) return out;
  for (const auto& [k, v] : *node->as_table()) {
    if (!v.is_boolean()) return {};
    out[std::string(k.str())] = v.as_boolean()->get();
  }
  return out;
}

std::optional<std::vector<std::string>> text_list(const toml::node* node) {
  if (!node || !node->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& el : *node->as_array()) {
    if (!el.is_string()) return std::nullopt;
    out.push_back(el.as_string()->get());
  }
  return out;
}

namespace {

// The double-quoted form, escaping what needs it.
std::string basic_toml_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string toml_string(std::string_view text) {
  bool literal_ok = true;
  for (unsigned char c : text) {
    if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F) {
      literal_ok = false;
      break;
    }
  }
  if (literal_ok) return "'" + std::string(text) + "'";
  return basic_toml_string(text);
}

std::string toml_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(key);
  // A basic string is always allowed as a key.
  return basic_toml_string(key);
}

std::string TomlWriter::format_array(const std::vector<std::string>& elements, int indent) {
  if (elements.empty()) return "[]";
  if (elements.size() == 1) return "[" + elements[0] + "]";
  std::string pad(static_cast<size_t>(indent + 4), ' ');
  std::string out = "[\n";
  for (const auto& e : elements) out += pad + e + ",\n";
  out += std::string(static_cast<size_t>(indent), ' ') + "]";
  return out;
}

namespace {

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

template <typename T>
std::string stream_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

std::string format_node(const toml::node& node, int indent) {
  if (auto* s = node.as_string()) return toml_string(s->get());
  if (auto* i = node.as_integer()) return std::to_string(i->get());
  if (auto* f = node.as_floating_point()) return format_float(f->get());
  if (auto* b = node.as_boolean()) return b->get() ? "true" : "false";
  if (auto* d = node.as_date()) return stream_text(d->get());
  if (auto* t = node.as_time()) return stream_text(t->get());
  if (auto* dt = node.as_date_time()) return stream_text(dt->get());
  if (auto* a = node.as_array()) {
    std::vector<std::string> els;
    for (const auto& el : *a) els.push_back(format_node(el, indent + 4));
    return TomlWriter::format_array(els, indent);
  }
  if (auto* t = node.as_table()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : *t) {
      out += first ? " " : ", ";
      first = false;
      out += toml_key(k.str()) + " = " + format_node(v, indent);
    }
    return out + (first ? "}" : " }");
  }
  return "''";
}

}  // namespace

std::string TomlWriter::format_value(const toml::node& node) { return format_node(node, 0); }

void TomlWriter::raw(std::string_view key, std::string_view formatted) {
  out_ += toml_key(key);
  out_ += " = ";
  out_ += formatted;
  out_ += "\n";
}

void TomlWriter::text(std::string_view key, std::string_view value) { raw(key, toml_string(value)); }
void TomlWriter::integer(std::string_view key, int64_t value) { raw(key, std::to_string(value)); }
void TomlWriter::boolean(std::string_view key, bool value) { raw(key, value ? "true" : "false"); }

void TomlWriter::int_array(std::string_view key, const std::vector<int64_t>& values) {
  std::vector<std::string> els;
  for (auto v : values) els.push_back(std::to_string(v));
  raw(key, format_array(els));
}

void TomlWriter::bytes(std::string_view key, const Bytes& values) {
  int_array(key, std::vector<int64_t>(values.begin(), values.end()));
}

void TomlWriter::text_array(std::string_view key, const std::vector<std::string>& values) {
  std::vector<std::string> els;
  for (const auto& v : values) els.push_back(toml_string(v));
  raw(key, format_array(els));
}

void TomlWriter::value(std::string_view key, const toml::node& node) { raw(key, format_value(node)); }

void TomlWriter::section(std::string_view key) {
  out_ += "\n[" + toml_key(key) + "]\n";
}

void TomlWriter::subsection(std::string_view parent, std::string_view child) {
  out_ += "\n[" + toml_key(parent) + "." + toml_key(child) + "]\n";
}

void TomlWriter::text_map(const OptionMap& map) {
  for (const auto& [k, v] : map) text(k, v);
}

}  // namespace zqh_common::config
