#pragma once

// The values that cross the boundary to the user interface. Every reply and stream item is a
// tree of `PortValue`s that the core builds from a `Value`, hands to the post routine the UI
// registered (`vantor_set_post_routine`) and frees after the call: the routine copies what it
// keeps. Posting needs no lock and may happen from any thread. Before a routine is registered
// every post reports false and nothing is delivered.

#include "src/ui_ffi/vantor_wire.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantor::ui_ffi {

struct Value;
using ValueList = std::vector<Value>;
struct Null {};

// One value in the core's own terms; `to_port_value` lays it out for the UI.
struct Value {
  std::variant<Null, bool, int32_t, int64_t, double, std::string, ValueList, std::vector<uint8_t>,
               std::vector<int32_t>>
      v;

  Value() = default;
  Value(Null) {}
  Value(bool b) : v(b) {}
  Value(int32_t i) : v(i) {}
  Value(int64_t i) : v(i) {}
  Value(uint64_t i) : v(static_cast<int64_t>(i)) {}
  Value(double d) : v(d) {}
  // A text with a NUL byte cannot cross as a C string: it is sent as the empty string.
  Value(std::string s);
  Value(const char* s) : Value(std::string(s)) {}
  Value(ValueList list) : v(std::move(list)) {}
  Value(std::vector<uint8_t> bytes) : v(std::move(bytes)) {}
  Value(std::vector<int32_t> ints) : v(std::move(ints)) {}

  bool operator==(const Value&) const = default;
};
inline bool operator==(Null, Null) { return true; }

// A heap tree for the UI; released with `free_port_value` (or `free_WireSyncReturn`).
PortValue* to_port_value(const Value& value);
void free_port_value(PortValue* value);
// The tree read back (tests and the harness's capturing routine).
Value from_port_value(const PortValue& value);

// Posts `value` to `port`; false when no routine is registered or the UI refused it.
bool post(int64_t port, const Value& value);

// The reply messages of the call frame.
Value success_message(Value result);
Value error_message(const std::string& text);

// A port the core keeps to post stream items to later; a plain copyable port number.
struct PortSink {
  int64_t port = 0;
  // Posts `item` as one stream item [0, item]; whether the UI took it.
  bool add(Value item) const;
};

}  // namespace vantor::ui_ffi
