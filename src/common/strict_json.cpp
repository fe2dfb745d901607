#include "src/common/strict_json.h"

#include <set>

namespace vantor::common {

using json = nlohmann::json;

zqh_common::Result<json> parse_strict_json(std::string_view text) {
  std::vector<std::set<std::string>> keys_per_object;
  std::string duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys_per_object.emplace_back(); break;
      case json::parse_event_t::object_end: keys_per_object.pop_back(); break;
      case json::parse_event_t::key:
        if (!keys_per_object.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return zqh_common::Error::invalid_data(e.what());
  }
  if (!duplicate.empty()) return zqh_common::Error::invalid_data("duplicate field `" + duplicate + "`");
  // The value type converts from anything: name the alternative.
  return zqh_common::Result<json>(boost::system::in_place_value, std::move(value));
}

RecordReader::RecordReader(const json& record, size_t field_count, Forms forms) : record_(record) {
  if (record.is_object()) return;
  if (forms == Forms::ObjectOrArray && record.is_array()) {
    if (record.size() != field_count)
      error_ = "invalid length " + std::to_string(record.size()) + ", expected " + std::to_string(field_count) +
               " elements";
    return;
  }
  error_ = forms == Forms::ObjectOnly ? "invalid type: expected a JSON object"
                                      : "invalid type: expected a JSON object or array";
}

const json* RecordReader::field(const char* key) {
  if (!ok()) return nullptr;
  if (record_.is_array()) return &record_[position_++];
  auto it = record_.find(key);
  if (it == record_.end()) {
    error_ = std::string("missing field `") + key + "`";
    return nullptr;
  }
  return &*it;
}

void RecordReader::refuse(const char* kind, const char* key, const char* wanted) {
  error_ = std::string(kind) + ": field `" + key + "`, expected " + wanted;
}

std::string RecordReader::text(const char* key) {
  const json* f = field(key);
  if (!f) return {};
  if (!f->is_string()) return refuse("invalid type", key, "a string"), std::string();
  return f->get<std::string>();
}

uint64_t RecordReader::unsigned_number(const char* key, uint64_t max) {
  const json* f = field(key);
  if (!f) return 0;
  if (f->is_number_integer() && !f->is_number_unsigned()) return refuse("invalid value", key, "an unsigned integer"), 0;
  if (!f->is_number_unsigned()) return refuse("invalid type", key, "an unsigned integer"), 0;
  if (f->get<uint64_t>() > max) return refuse("invalid value", key, "a smaller unsigned integer"), 0;
  return f->get<uint64_t>();
}

int64_t RecordReader::signed_number(const char* key) {
  const json* f = field(key);
  if (!f) return 0;
  bool fits = f->is_number_integer() && (!f->is_number_unsigned() || f->get<uint64_t>() <= INT64_MAX);
  if (!fits) return refuse(f->is_number_integer() ? "invalid value" : "invalid type", key, "a 64-bit integer"), 0;
  return f->get<int64_t>();
}

std::vector<uint8_t> RecordReader::bytes(const char* key) {
  const json* f = field(key);
  if (!f) return {};
  std::vector<uint8_t> out;
  if (!f->is_array()) return refuse("invalid type", key, "a byte array"), out;
  out.reserve(f->size());
  for (const json& b : *f) {
    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
      return refuse("invalid value", key, "bytes 0 to 255"), std::vector<uint8_t>();
    out.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  }
  return out;
}

const json* RecordReader::array(const char* key) {
  const json* f = field(key);
  if (f && !f->is_array()) return refuse("invalid type", key, "an array"), nullptr;
  return f;
}

}  // namespace vantor::common
