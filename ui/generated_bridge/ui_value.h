// A value the core posted to the UI, deep-copied out of the core's PortValue so that the UI owns
// it once the post routine returns. Built on any thread, read on the GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

#include "src/ui_ffi/vantor_wire.h"

namespace vantor::ui::bridge {

struct UiValue {
  using Array = std::vector<UiValue>;
  using Int32List = std::vector<int32_t>;
  // Null, boolean, integer (both widths), float, text, array, typed bytes, typed 32-bit integers.
  std::variant<std::monostate, bool, int64_t, double, QString, Array, QByteArray, Int32List> as;

  // Copies the whole tree; a kind the header does not define becomes null.
  static UiValue copyOf(const PortValue& value);
  // A short rendering for error texts and logs.
  QString debugText() const;

  bool isNull() const { return std::holds_alternative<std::monostate>(as); }
  const Array* array() const { return std::get_if<Array>(&as); }
};

}  // namespace vantor::ui::bridge
