#pragma once

// Strict reading of small settings and metadata records held as JSON text. Unlike the plain
// parser, a key given twice in an object is refused (naming the key), and a record's fields are
// read in a fixed order, from an object by key or, where the record allows it, from an array of
// the values in field order. Stateless; any thread.

#include "libs/zqh_common/src/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::common {

// One JSON value with only white space after it; the error text is the reason.
zqh_common::Result<nlohmann::json> parse_strict_json(std::string_view text);

// Reads the fields of one record, in the order they are asked for. The first missing or
// mistyped field is kept as the error ("missing field", "invalid type", "invalid value",
// "invalid length", naming the key) and the later reads answer empty values.
class RecordReader {
 public:
  enum class Forms { ObjectOnly, ObjectOrArray };
  RecordReader(const nlohmann::json& record, size_t field_count, Forms forms);

  std::string text(const char* key);
  uint64_t unsigned_number(const char* key, uint64_t max = UINT64_MAX);
  int64_t signed_number(const char* key);
  // A byte string written as an array of numbers 0 to 255.
  std::vector<uint8_t> bytes(const char* key);
  const nlohmann::json* array(const char* key);
  // Any value, for a nested record the caller reads itself.
  const nlohmann::json* value(const char* key) { return field(key); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* field(const char* key);
  // `kind`: "invalid type" or "invalid value".
  void refuse(const char* kind, const char* key, const char* wanted);

  const nlohmann::json& record_;
  size_t position_ = 0;
  std::string error_;
};

}  // namespace vantor::common
