// Failures of bridge calls are values: a call answers either its decoded result or a
// `BridgeError`; nothing is thrown across the bridge.
#pragma once

#include <QString>

#include <utility>
#include <variant>

#include "ui/generated_bridge/ui_value.h"

namespace vantor::ui::bridge {

struct BridgeError {
  QString code;     // "RESULT_ERROR", "PANIC_ERROR", "EXECUTE_SYNC", "EXECUTE_SYNC_ABORT", ...
  QString message;
  UiValue details;  // null unless the core sent some
};

// Error codes of the UI side itself.
inline constexpr char kLookupError[] = "LOOKUP_ERROR";
inline constexpr char kDecodeError[] = "DECODE_ERROR";
inline constexpr char kClosedError[] = "PORT_CLOSED";
inline constexpr char kSyncError[] = "EXECUTE_SYNC";
inline constexpr char kSyncAbort[] = "EXECUTE_SYNC_ABORT";

// The empty result of operations that answer nothing.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
class [[nodiscard]] BridgeResult {
 public:
  BridgeResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  BridgeResult(BridgeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const BridgeError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, BridgeError> state_;
};

}  // namespace vantor::ui::bridge
