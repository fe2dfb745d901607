#pragma once

// Field-by-field TOML reading and the pretty TOML writer shared by every record file.
//
// Reading is lenient per field: a value of the wrong kind gives that field its default and
// the rest of the record still loads. Writing follows the key order each record fixes:
// literal strings where TOML allows them, arrays of two or more elements one per line.

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqh_common::config {

using Bytes = std::vector<uint8_t>;
using OptionMap = std::map<std::string, std::string>;

// One TOML value of any kind, kept as read (the trusted-device grants field).
class TomlValue {
 public:
  TomlValue() = default;
  explicit TomlValue(const toml::node& node);
  static TomlValue string(std::string text);
  const toml::node& node() const { return *holder_.get(0); }
  bool is_string() const { return node().is_string(); }
  const std::string* as_string() const;
  bool operator==(const TomlValue& other) const { return holder_ == other.holder_; }

 private:
  toml::array holder_;  // exactly one element
};

// Parses a whole document; nothing on a syntax error (duplicate keys and headers included),
// with the reader's message in `error`.
std::optional<toml::table> parse_toml(std::string_view text, std::string& error);

// Lenient readers: the default for a missing value or a value of another kind.
std::string lenient_text(const toml::node* node);
int32_t lenient_i32(const toml::node* node);
bool lenient_bool(const toml::node* node);
// An array of integers 0..255; nothing otherwise.
std::optional<Bytes> byte_array(const toml::node* node);
// A table whose every value is a string (resp. boolean); the empty map otherwise.
OptionMap lenient_text_map(const toml::node* node);
std::map<std::string, bool> lenient_bool_map(const toml::node* node);
// An array whose every element is a string; nothing otherwise.
std::optional<std::vector<std::string>> text_list(const toml::node* node);
// An integer within the 32-bit range; nothing otherwise.
std::optional<int32_t> i32_of(const toml::node* node);
// An array of exactly four such integers; all zero otherwise.
std::array<int32_t, 4> four_i32(const toml::node* node);

// The TOML text of one scalar or nested value, pretty-printed as the writer does.
std::string toml_string(std::string_view text);
std::string toml_key(std::string_view key);

class TomlWriter {
 public:
  void text(std::string_view key, std::string_view value);
  void integer(std::string_view key, int64_t value);
  void boolean(std::string_view key, bool value);
  void int_array(std::string_view key, const std::vector<int64_t>& values);
  void bytes(std::string_view key, const Bytes& values);
  void text_array(std::string_view key, const std::vector<std::string>& values);
  // Any value, written as read (inline tables for tables).
  void value(std::string_view key, const toml::node& node);
  // A raw, already formatted value.
  void raw(std::string_view key, std::string_view formatted);
  // "\n[key]\n" before the section's lines.
  void section(std::string_view key);
  // "\n[parent.child]\n", each part quoted where TOML needs it.
  void subsection(std::string_view parent, std::string_view child);
  void text_map(const OptionMap& map);
  const std::string& str() const { return out_; }

  static std::string format_array(const std::vector<std::string>& elements, int indent = 0);
  static std::string format_value(const toml::node& node);

 private:
  std::string out_;
};

}  // namespace zqh_common::config
