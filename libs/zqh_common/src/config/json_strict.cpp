#include "libs/zqh_common/src/config/json_strict.h"

#include <vector>

namespace zqh_common::config {
namespace {

constexpr std::string_view kMarker = "\x01repeated\x01";

class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(int max_depth) : max_depth_(max_depth) {}
  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    std::string name = k;
    for (int n = 1; obj.contains(name); ++n)
      name = std::string(kMarker) + std::to_string(n) + std::string(kMarker) + k;
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Json& top = *stack_.back();
    if (top.is_array()) top.push_back(std::move(v));
    else top[key_] = std::move(v);
    return true;
  }
  bool open(Json v) {
    if (static_cast<int>(stack_.size()) >= max_depth_) return false;
    Json* slot;
    if (stack_.empty()) {
      root = std::move(v);
      slot = &root;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    } else {
      (*stack_.back())[key_] = std::move(v);
      slot = &(*stack_.back())[key_];
    }
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

std::optional<Json> parse_json_keeping_duplicates(std::string_view text, int max_depth) {
  Builder b(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(b.root);
}

bool is_repeated_key(std::string_view key) { return key.starts_with(kMarker); }

std::string_view original_key(std::string_view key) {
  if (!is_repeated_key(key)) return key;
  auto end = key.find(kMarker, kMarker.size());
  return end == std::string_view::npos ? key : key.substr(end + kMarker.size());
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zqh_common::config
