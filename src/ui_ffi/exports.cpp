// The "wire_" exports, generated from the operation table.
#include "src/ui_ffi/operations.h"

#include <boost/preprocessor/stringize.hpp>

#define VANTOR_WIRE_EXPORT_sync(name, result, ...)                                                          \
  extern "C" WireSyncReturn wire_##name(VANTOR_WIRE_EACH(VANTOR_WIRE_C_PARAM, __VA_ARGS__)) {               \
    return ::vantor::ui_ffi::call_sync(&::vantor::ui_ffi::ops::name __VA_OPT__(, )                          \
                                           VANTOR_WIRE_EACH(VANTOR_WIRE_DECODE, __VA_ARGS__));              \
  }
#define VANTOR_WIRE_EXPORT_async(name, result, ...)                                                         \
  extern "C" void wire_##name(int64_t port_ __VA_OPT__(, ) VANTOR_WIRE_EACH(VANTOR_WIRE_C_PARAM, __VA_ARGS__)) { \
    ::vantor::ui_ffi::call_async(port_, &::vantor::ui_ffi::ops::name __VA_OPT__(, )                         \
                                     VANTOR_WIRE_EACH(VANTOR_WIRE_DECODE, __VA_ARGS__));                    \
  }
#define VANTOR_WIRE_EXPORT_ordered(name, result, ...)                                                       \
  extern "C" void wire_##name(int64_t port_ __VA_OPT__(, ) VANTOR_WIRE_EACH(VANTOR_WIRE_C_PARAM, __VA_ARGS__)) { \
    ::vantor::ui_ffi::call_ordered(port_, &::vantor::ui_ffi::ops::name __VA_OPT__(, )                      \
                                       VANTOR_WIRE_EACH(VANTOR_WIRE_DECODE, __VA_ARGS__));                  \
  }
#define VANTOR_WIRE_EXPORT_keyed(name, result, ...)                                                         \
  extern "C" void wire_##name(int64_t port_ __VA_OPT__(, ) VANTOR_WIRE_EACH(VANTOR_WIRE_C_PARAM, __VA_ARGS__)) { \
    ::vantor::ui_ffi::call_keyed(port_, &::vantor::ui_ffi::ops::name __VA_OPT__(, )                         \
                                     VANTOR_WIRE_EACH(VANTOR_WIRE_DECODE, __VA_ARGS__));                    \
  }
#define VANTOR_WIRE_EXPORT_stream(name, result, ...)                                                        \
  extern "C" void wire_##name(int64_t port_ __VA_OPT__(, ) VANTOR_WIRE_EACH(VANTOR_WIRE_C_PARAM, __VA_ARGS__)) { \
    ::vantor::ui_ffi::call_stream(port_, &::vantor::ui_ffi::ops::name __VA_OPT__(, )                        \
                                      VANTOR_WIRE_EACH(VANTOR_WIRE_DECODE, __VA_ARGS__));                   \
  }
#define VANTOR_WIRE_EXPORT(style, name, result, ...) VANTOR_WIRE_EXPORT_##style(name, result __VA_OPT__(, ) __VA_ARGS__)
VANTOR_WIRE_OPERATIONS(VANTOR_WIRE_EXPORT)

namespace vantor::ui_ffi {

const std::vector<OperationInfo>& operation_table() {
#define VANTOR_WIRE_ENTRY(style, name, result, ...) \
  OperationInfo{#name, Style::style, #result, {VANTOR_WIRE_EACH(VANTOR_WIRE_INFO, __VA_ARGS__)}},
  static const std::vector<OperationInfo> table = {VANTOR_WIRE_OPERATIONS(VANTOR_WIRE_ENTRY)};
#undef VANTOR_WIRE_ENTRY
  return table;
}

std::string wire_header_exports() {
  std::string out;
  for (const auto& op : operation_table()) {
    std::string line = op.style == Style::sync ? "WireSyncReturn wire_" : "void wire_";
    line += op.name;
    line += '(';
    bool first = true;
    if (op.style != Style::sync) {
      line += "int64_t port_";
      first = false;
    }
    for (const auto& a : op.args) {
      if (!first) line += ", ";
      first = false;
      line += a.c_type;
      if (line.back() != '*') line += ' ';
      line += a.name;
    }
    if (first) line += "void";
    line += ");";
    // An ordered or keyed call is asynchronous to its caller.
    const char* style = op.style == Style::sync ? "sync" : op.style == Style::stream ? "stream" : "async";
    out += "/* " + std::string(style) + ", result " + op.result + " */\n" + line + "\n";
  }
  return out;
}

}  // namespace vantor::ui_ffi
