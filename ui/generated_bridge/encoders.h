// Argument encoders: every list argument is written straight into a record that the core
// allocates and that the called export takes over; the UI never frees it. Booleans and integers
// pass as plain C values. The argument type words of the operation list are defined here.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "src/ui_ffi/vantor_wire.h"

namespace vantor::ui::bridge {

namespace words {
using Text = QString;
using SessionId = QUuid;  // sent as its 16 bytes in RFC 4122 order
using Bool = bool;
using I32 = int32_t;
using U32 = uint32_t;
using I64 = int64_t;
using U64 = uint64_t;
using Usize = uintptr_t;
using I32List = QList<int32_t>;
using StringList = QStringList;
using OptText = std::optional<QString>;
}  // namespace words

// The core's three allocators, resolved before a call encodes anything.
struct Allocators {
  decltype(&::new_uint_8_list_0) bytes = nullptr;
  decltype(&::new_int_32_list_0) ints = nullptr;
  decltype(&::new_StringList_0) strings = nullptr;
};

class Encoder {
 public:
  explicit Encoder(const Allocators& alloc) : alloc_(alloc) {}

  wire_uint_8_list* operator()(const QByteArray& bytes) const;
  wire_uint_8_list* operator()(const QString& text) const;
  wire_uint_8_list* operator()(const QUuid& id) const;
  wire_uint_8_list* operator()(const std::optional<QString>& text) const;
  wire_int_32_list* operator()(const QList<int32_t>& values) const;
  wire_StringList* operator()(const QStringList& texts) const;
  template <class Plain>
    requires std::is_arithmetic_v<Plain>
  Plain operator()(Plain value) const {
    return value;
  }

 private:
  const Allocators& alloc_;
};

}  // namespace vantor::ui::bridge
