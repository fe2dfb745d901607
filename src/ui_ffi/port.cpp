#include "src/ui_ffi/port.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {

namespace {

std::atomic<VantorPostRoutine> g_routine{nullptr};

template <class T>
T* alloc_array(size_t n) {
  if (n == 0) return nullptr;
  auto* p = static_cast<T*>(std::calloc(n, sizeof(T)));
  if (!p) std::abort();
  return p;
}

char* copy_string(const std::string& s) {
  auto* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) std::abort();
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

Value::Value(std::string s) {
  if (s.find('\0') != std::string::npos) s.clear();
  v = std::move(s);
}

PortValue* to_port_value(const Value& value) {
  auto* out = alloc_array<PortValue>(1);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out->kind = PORT_VALUE_NULL;
        } else if constexpr (std::is_same_v<T, bool>) {
          out->kind = PORT_VALUE_BOOL;
          out->as.as_bool = x;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out->kind = PORT_VALUE_INT32;
          out->as.as_int32 = x;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out->kind = PORT_VALUE_INT64;
          out->as.as_int64 = x;
        } else if constexpr (std::is_same_v<T, double>) {
          out->kind = PORT_VALUE_DOUBLE;
          out->as.as_double = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out->kind = PORT_VALUE_STRING;
          out->as.as_string = copy_string(x);
        } else if constexpr (std::is_same_v<T, ValueList>) {
          out->kind = PORT_VALUE_ARRAY;
          out->as.as_array.length = static_cast<intptr_t>(x.size());
          out->as.as_array.values = alloc_array<PortValue*>(x.size());
          for (size_t i = 0; i < x.size(); ++i) out->as.as_array.values[i] = to_port_value(x[i]);
        } else {
          out->kind = PORT_VALUE_TYPED_DATA;
          using E = typename T::value_type;
          out->as.as_typed_data.type = std::is_same_v<E, uint8_t> ? PORT_TYPED_DATA_UINT8 : PORT_TYPED_DATA_INT32;
          out->as.as_typed_data.length = static_cast<intptr_t>(x.size());
          auto* data = alloc_array<E>(x.size());
          if (!x.empty()) std::memcpy(data, x.data(), x.size() * sizeof(E));
          out->as.as_typed_data.values = data;
        }
      },
      value.v);
  return out;
}

void free_port_value(PortValue* value) {
  if (!value) return;
  switch (value->kind) {
    case PORT_VALUE_STRING:
      std::free(value->as.as_string);
      break;
    case PORT_VALUE_ARRAY:
      for (intptr_t i = 0; i < value->as.as_array.length; ++i) free_port_value(value->as.as_array.values[i]);
      std::free(value->as.as_array.values);
      break;
    case PORT_VALUE_TYPED_DATA:
      std::free(value->as.as_typed_data.values);
      break;
    default:
      break;
  }
  std::free(value);
}

Value from_port_value(const PortValue& value) {
  switch (value.kind) {
    case PORT_VALUE_BOOL:
      return Value(value.as.as_bool);
    case PORT_VALUE_INT32:
      return Value(value.as.as_int32);
    case PORT_VALUE_INT64:
      return Value(value.as.as_int64);
    case PORT_VALUE_DOUBLE:
      return Value(value.as.as_double);
    case PORT_VALUE_STRING:
      return Value(std::string(value.as.as_string));
    case PORT_VALUE_ARRAY: {
      ValueList list;
      for (intptr_t i = 0; i < value.as.as_array.length; ++i) list.push_back(from_port_value(*value.as.as_array.values[i]));
      return Value(std::move(list));
    }
    case PORT_VALUE_TYPED_DATA: {
      const auto& t = value.as.as_typed_data;
      if (t.type == PORT_TYPED_DATA_UINT8) {
        const auto* p = static_cast<const uint8_t*>(t.values);
        return Value(std::vector<uint8_t>(p, p + t.length));
      }
      const auto* p = static_cast<const int32_t*>(t.values);
      return Value(std::vector<int32_t>(p, p + t.length));
    }
    default:
      return Value();
  }
}

bool post(int64_t port, const Value& value) {
  VantorPostRoutine routine = g_routine.load(std::memory_order_acquire);
  if (!routine) return false;
  PortValue* tree = to_port_value(value);
  const bool taken = routine(port, tree);
  free_port_value(tree);
  return taken;
}

Value success_message(Value result) { return Value(ValueList{Value(int32_t{0}), std::move(result)}); }

Value error_message(const std::string& text) {
  return Value(ValueList{Value(int32_t{1}), Value("RESULT_ERROR"), Value(text), Value()});
}

bool PortSink::add(Value item) const { return post(port, success_message(std::move(item))); }

}  // namespace vantor::ui_ffi

extern "C" {

void vantor_set_post_routine(VantorPostRoutine routine) {
  vantor::ui_ffi::g_routine.store(routine, std::memory_order_release);
}

wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  auto* list = vantor::ui_ffi::alloc_array<wire_uint_8_list>(1);
  list->len = len < 0 ? 0 : len;
  list->ptr = vantor::ui_ffi::alloc_array<uint8_t>(static_cast<size_t>(list->len));
  return list;
}

wire_int_32_list* new_int_32_list_0(int32_t len) {
  auto* list = vantor::ui_ffi::alloc_array<wire_int_32_list>(1);
  list->len = len < 0 ? 0 : len;
  list->ptr = vantor::ui_ffi::alloc_array<int32_t>(static_cast<size_t>(list->len));
  return list;
}

wire_StringList* new_StringList_0(int32_t len) {
  auto* list = vantor::ui_ffi::alloc_array<wire_StringList>(1);
  list->len = len < 0 ? 0 : len;
  list->ptr = vantor::ui_ffi::alloc_array<wire_uint_8_list*>(static_cast<size_t>(list->len));
  return list;
}

void free_WireSyncReturn(WireSyncReturn ptr) { vantor::ui_ffi::free_port_value(ptr); }

}  // extern "C"
