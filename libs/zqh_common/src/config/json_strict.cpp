#include "libs/zqh_common/src/config/json_strict.h"

#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zqh_common::config {
namespace {

constexpr std::string_view kMarker = "\x01repeated\x01";

class Builder : public nlohmann::json_sax<Json> {
 public:
  // `kept_depth`: containers opened deeper are kept empty, their contents read and dropped.
  Builder(int max_depth, int kept_depth) : max_depth_(max_depth), kept_depth_(kept_depth) {}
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
  // The n-th repetition of a key is stored under the smallest marked name not taken yet. The
  // names of an object are kept in a hash set beside it, so that neither this nor the insert
  // below searches the object: a message of many (or many repeated) keys reads in linear time.
  bool key(string_t& k) override {
    if (dropping_) return true;
    Open& top = stack_.back();
    std::string name = k;
    if (top.names.contains(name)) {
      int& n = top.repeats[k];
      do {
        name = std::string(kMarker) + std::to_string(++n) + std::string(kMarker) + k;
      } while (top.names.contains(name));
    }
    top.names.insert(name);
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    Json* value;
    std::unordered_set<std::string> names;  // objects only
    std::unordered_map<std::string, int> repeats;
  };

  // Adds `v` to the open array or object and returns where it went. `key()` made the key
  // unique, so it is appended without a search.
  Json* add(Json v) {
    Json& top = *stack_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    auto& members = static_cast<Json::object_t::Container&>(top.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool put(Json v) {
    if (dropping_) return true;
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    add(std::move(v));
    return true;
  }
  bool open(Json v) {
    if (dropping_) {
      ++dropping_;
      return true;
    }
    if (static_cast<int>(stack_.size()) >= max_depth_) return false;
    if (!stack_.empty() && static_cast<int>(stack_.size()) >= kept_depth_) {
      // Still a container where it stood, so that a reader that looks finds it too deep.
      add(Json::array());
      dropping_ = 1;
      return true;
    }
    Json* slot;
    if (stack_.empty()) {
      root = std::move(v);
      slot = &root;
    } else {
      slot = add(std::move(v));
    }
    stack_.push_back(Open{slot, {}, {}});
    return true;
  }
  bool close() {
    if (dropping_) {
      --dropping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  int max_depth_;
  int kept_depth_;
  long dropping_ = 0;  // containers open inside the one that is dropped, itself included
  std::vector<Open> stack_;
  std::string key_;
};

}  // namespace

namespace {

std::optional<Json> parse_with(std::string_view text, int max_depth, int kept_depth) {
  Builder b(max_depth, kept_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(b.root);
}

}  // namespace

std::optional<Json> parse_json_keeping_duplicates(std::string_view text, int max_depth) {
  return parse_with(text, max_depth, std::numeric_limits<int>::max());
}

std::optional<Json> parse_json_keeping_duplicates_cut(std::string_view text, int kept_depth) {
  return parse_with(text, std::numeric_limits<int>::max(), kept_depth);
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
