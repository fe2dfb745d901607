#include "src/ipc/data_input.h"

#include "libs/zqh_common/src/config/json_strict.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace vantor::ipc {
namespace {

constexpr std::array<std::string_view, 5> kKeyboardNames = {"Sequence", "KeyDown", "KeyUp", "KeyClick", "GetKeyState"};
constexpr std::array<std::string_view, 1> kResponseNames = {"GetKeyState"};
constexpr std::array<std::string_view, 8> kMouseNames = {"MoveTo", "MoveRelative", "Down",    "Up",
                                                         "Click",  "ScrollX",      "ScrollY", "Refresh"};

[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument(text); }

// The phrase naming a value found where another was expected.
template <class Json>
std::string found(const Json& j) {
  if (j.is_string()) return "string " + j.dump();
  if (j.is_number_integer()) return "integer `" + j.dump() + "`";
  if (j.is_number_float()) return "floating point `" + j.dump() + "`";
  if (j.is_boolean()) return "boolean `" + j.dump() + "`";
  if (j.is_null()) return "unit value";
  return j.is_array() ? "sequence" : "map";
}

template <class Json>
[[noreturn]] void invalid_type(const Json& j, std::string_view expected) {
  fail("invalid type: " + found(j) + ", expected " + std::string(expected));
}

// The tagged record's variant and its content (null when the object has no "c").
template <class Json>
struct Tagged {
  std::size_t index = 0;
  const Json* content = nullptr;
};

template <std::size_t N>
std::size_t variant_index(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  text += N == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    text += (i ? ", `" : "`") + std::string(names[i]) + "`";
  }
  fail(text);
}

template <class Json, std::size_t N>
Tagged<Json> read_tagged(const Json& j, std::string_view record, const std::array<std::string_view, N>& names) {
  const std::string expected = "adjacently tagged enum " + std::string(record);
  Tagged<Json> out;
  if (j.is_array()) {
    if (j.size() < 2) fail("invalid length " + std::to_string(j.size()) + ", expected " + expected);
    if (j.size() > 2) fail("trailing characters: invalid length " + std::to_string(j.size()) + ", expected " + expected);
    if (!j[0].is_string()) invalid_type(j[0], "variant identifier");
    out.index = variant_index(j[0].template get_ref<const std::string&>(), names);
    out.content = &j[1];
    return out;
  }
  if (!j.is_object()) invalid_type(j, expected);
  bool tagged = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string_view key = it.key();
    if (zqh_common::config::is_repeated_key(key)) {
      auto original = zqh_common::config::original_key(key);
      if (original == "t" || original == "c") fail("duplicate field `" + std::string(original) + "`");
      continue;
    }
    if (key == "c") {
      out.content = &it.value();
    } else if (key == "t") {
      const Json& tag = it.value();
      if (tag.is_string()) {
        out.index = variant_index(tag.template get_ref<const std::string&>(), names);
      } else if (tag.is_object() && tag.size() == 1 && tag.begin().value().is_null()) {
        out.index = variant_index(tag.begin().key(), names);
      } else {
        fail("expected value");
      }
      tagged = true;
    }
  }
  if (!tagged) fail("missing field `t`");
  return out;
}

template <class Json>
const Json& require_content(const Tagged<Json>& t) {
  if (!t.content) fail("missing field `c`");
  return *t.content;
}

template <class Json>
std::int32_t read_i32(const Json& j) {
  if (!j.is_number_integer()) invalid_type(j, "i32");
  if (j.is_number_unsigned() ? j.template get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                             : j.template get<std::int64_t>() < std::numeric_limits<std::int32_t>::min()) {
    fail("invalid value: " + found(j) + ", expected i32");
  }
  return static_cast<std::int32_t>(j.template get<std::int64_t>());
}

template <class Json>
std::pair<std::int32_t, std::int32_t> read_pair(const Json& j, std::string_view variant) {
  const std::string expected = "tuple variant DataMouse::" + std::string(variant);
  if (!j.is_array()) invalid_type(j, expected);
  if (j.size() != 2) fail("invalid length " + std::to_string(j.size()) + ", expected " + expected + " with 2 elements");
  return {read_i32(j[0]), read_i32(j[1])};
}

template <class Json>
void read_keyboard(const Json& j, DataKeyboard& data) {
  auto t = read_tagged(j, "DataKeyboard", kKeyboardNames);
  const Json& c = require_content(t);
  if (t.index == 0) {
    if (!c.is_string()) invalid_type(c, "a string");
    data.value = DataKeyboard::Sequence{c.template get<std::string>()};
    return;
  }
  auto key = c.template get<keyjet::Key>();
  switch (t.index) {
    case 1: data.value = DataKeyboard::KeyDown{key}; break;
    case 2: data.value = DataKeyboard::KeyUp{key}; break;
    case 3: data.value = DataKeyboard::KeyClick{key}; break;
    default: data.value = DataKeyboard::GetKeyState{key}; break;
  }
}

template <class Json>
void read_response(const Json& j, DataKeyboardResponse& data) {
  const Json& c = require_content(read_tagged(j, "DataKeyboardResponse", kResponseNames));
  if (!c.is_boolean()) invalid_type(c, "a boolean");
  data.value = DataKeyboardResponse::GetKeyState{c.template get<bool>()};
}

template <class Json>
void read_mouse(const Json& j, DataMouse& data) {
  auto t = read_tagged(j, "DataMouse", kMouseNames);
  if (t.index == 7) {
    if (t.content && !t.content->is_null()) invalid_type(*t.content, "unit variant DataMouse::Refresh");
    data.value = DataMouse::Refresh{};
    return;
  }
  const Json& c = require_content(t);
  switch (t.index) {
    case 0: {
      auto [x, y] = read_pair(c, kMouseNames[0]);
      data.value = DataMouse::MoveTo{x, y};
      break;
    }
    case 1: {
      auto [dx, dy] = read_pair(c, kMouseNames[1]);
      data.value = DataMouse::MoveRelative{dx, dy};
      break;
    }
    case 2: data.value = DataMouse::Down{c.template get<keyjet::MouseButton>()}; break;
    case 3: data.value = DataMouse::Up{c.template get<keyjet::MouseButton>()}; break;
    case 4: data.value = DataMouse::Click{c.template get<keyjet::MouseButton>()}; break;
    case 5: data.value = DataMouse::ScrollX{read_i32(c)}; break;
    default: data.value = DataMouse::ScrollY{read_i32(c)}; break;
  }
}

nlohmann::ordered_json tagged(std::string_view name) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["t"] = name;
  return j;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DataKeyboard& data) {
  j = tagged(kKeyboardNames[data.value.index()]);
  std::visit(
      [&](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, DataKeyboard::Sequence>) {
          j["c"] = v.text;
        } else {
          j["c"] = v.key;
        }
      },
      data.value);
}

void to_json(nlohmann::ordered_json& j, const DataKeyboardResponse& data) {
  j = tagged(kResponseNames[0]);
  j["c"] = std::get<DataKeyboardResponse::GetKeyState>(data.value).down;
}

void to_json(nlohmann::ordered_json& j, const DataMouse& data) {
  j = tagged(kMouseNames[data.value.index()]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DataMouse::MoveTo>) {
          j["c"] = {v.x, v.y};
        } else if constexpr (std::is_same_v<T, DataMouse::MoveRelative>) {
          j["c"] = {v.dx, v.dy};
        } else if constexpr (std::is_same_v<T, DataMouse::ScrollX> || std::is_same_v<T, DataMouse::ScrollY>) {
          j["c"] = v.amount;
        } else if constexpr (!std::is_same_v<T, DataMouse::Refresh>) {
          j["c"] = v.button;
        }
      },
      data.value);
}

void from_json(const nlohmann::ordered_json& j, DataKeyboard& data) { read_keyboard(j, data); }
void from_json(const nlohmann::ordered_json& j, DataKeyboardResponse& data) { read_response(j, data); }
void from_json(const nlohmann::ordered_json& j, DataMouse& data) { read_mouse(j, data); }

}  // namespace vantor::ipc
