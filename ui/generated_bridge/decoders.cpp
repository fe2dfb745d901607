#include "ui/generated_bridge/decoders.h"

#include <limits>

namespace vantor::ui::bridge::decoders {
namespace {

BridgeError typeError(const char* expected, const UiValue& got) {
  return {kDecodeError, QString("type error: expected %1, got %2").arg(expected, got.debugText()), {}};
}

template <class T>
BridgeResult<T> take(const UiValue& v, const char* expected) {
  if (const T* value = std::get_if<T>(&v.as)) return *value;
  return typeError(expected, v);
}

template <class Decoder>
BridgeResult<std::optional<typename Decoder::Value>> optional(const UiValue& v) {
  if (v.isNull()) return std::optional<typename Decoder::Value>{};
  BridgeResult<typename Decoder::Value> inner = Decoder::decode(v);
  if (!inner) return inner.error();
  return std::optional<typename Decoder::Value>{std::move(inner).value()};
}

// Reads the array elements at `first`.. as the given fields; false on the first mismatch.
struct Reader {
  const UiValue::Array& items;
  std::optional<BridgeError> failure;

  template <class T>
  T at(size_t i, const char* expected) {
    if (failure) return T{};
    BridgeResult<T> value = take<T>(i < items.size() ? items[i] : UiValue{}, expected);
    if (!value) {
      failure = value.error();
      return T{};
    }
    return std::move(value).value();
  }
};

}  // namespace

BridgeResult<QString> String::decode(const UiValue& v) { return take<QString>(v, "text"); }
BridgeResult<bool> Bool::decode(const UiValue& v) { return take<bool>(v, "boolean"); }
// Integers arrive 64 bits wide: one outside the result's range is refused, never wrapped into
// another number.
BridgeResult<int32_t> I32::decode(const UiValue& v) {
  BridgeResult<int64_t> wide = take<int64_t>(v, "integer");
  if (!wide) return wide.error();
  if (wide.value() < std::numeric_limits<int32_t>::min() || wide.value() > std::numeric_limits<int32_t>::max()) {
    return typeError("32-bit integer", v);
  }
  return static_cast<int32_t>(wide.value());
}
BridgeResult<int64_t> I64::decode(const UiValue& v) { return take<int64_t>(v, "integer"); }
BridgeResult<uint64_t> Usize::decode(const UiValue& v) {
  BridgeResult<int64_t> wide = take<int64_t>(v, "integer");
  if (!wide) return wide.error();
  if (wide.value() < 0) return typeError("size", v);
  return static_cast<uint64_t>(wide.value());
}
BridgeResult<double> F64::decode(const UiValue& v) { return take<double>(v, "float"); }
BridgeResult<::vantor::ui::bridge::Unit> Unit::decode(const UiValue&) { return ::vantor::ui::bridge::Unit{}; }
BridgeResult<std::optional<QString>> OptString::decode(const UiValue& v) { return optional<String>(v); }
BridgeResult<std::optional<bool>> OptBool::decode(const UiValue& v) { return optional<Bool>(v); }
BridgeResult<std::optional<int32_t>> OptI32::decode(const UiValue& v) { return optional<I32>(v); }

BridgeResult<std::optional<QList<int32_t>>> OptI32List::decode(const UiValue& v) {
  if (v.isNull()) return std::optional<QList<int32_t>>{};
  BridgeResult<UiValue::Int32List> list = take<UiValue::Int32List>(v, "typed int32 array");
  if (!list) return list.error();
  return std::optional<QList<int32_t>>{QList<int32_t>(list.value().begin(), list.value().end())};
}

BridgeResult<QStringList> StringList::decode(const UiValue& v) {
  const UiValue::Array* items = v.array();
  if (!items) return typeError("array", v);
  QStringList texts;
  for (const UiValue& item : *items) {
    BridgeResult<QString> text = String::decode(item);
    if (!text) return text.error();
    texts << text.value();
  }
  return texts;
}

BridgeResult<::vantor::ui::bridge::CursorShape> CursorShape::decode(const UiValue& v) {
  const UiValue::Array* items = v.array();
  if (!items) return typeError("array", v);
  if (items->size() != 5) {
    return BridgeError{kDecodeError,
                       QString("unexpected arr length: expect 5 but see %1").arg(items->size()), {}};
  }
  Reader read{*items, {}};
  ::vantor::ui::bridge::CursorShape shape{read.at<int64_t>(0, "integer"), read.at<int64_t>(1, "integer"),
                                          read.at<int64_t>(2, "integer"), read.at<int64_t>(3, "integer"),
                                          read.at<QByteArray>(4, "bytes")};
  if (read.failure) return *read.failure;
  return shape;
}

BridgeResult<std::optional<::vantor::ui::bridge::CursorShape>> OptCursorShape::decode(const UiValue& v) {
  return optional<CursorShape>(v);
}

BridgeResult<::vantor::ui::bridge::EventToUi> EventToUi::decode(const UiValue& v) {
  const UiValue::Array* items = v.array();
  if (!items) return typeError("array", v);
  Reader read{*items, {}};
  const int64_t tag = read.at<int64_t>(0, "integer");
  ::vantor::ui::bridge::EventToUi event;
  switch (tag) {
    case 0:
      event = EventToUiEvent{read.at<QString>(1, "text")};
      break;
    case 1:
      event = EventToUiRgba{read.at<int64_t>(1, "integer")};
      break;
    case 2:
      event = EventToUiTexture{read.at<int64_t>(1, "integer"), read.at<bool>(2, "boolean")};
      break;
    case 3:
      event = EventToUiCursor{read.at<QString>(1, "text"), read.at<int64_t>(2, "integer"),
                              read.at<int64_t>(3, "integer"), read.at<int64_t>(4, "integer"),
                              read.at<int64_t>(5, "integer"), read.at<QByteArray>(6, "bytes")};
      break;
    default:
      if (!read.failure) return BridgeError{kDecodeError, "unreachable", {}};
  }
  if (read.failure) return *read.failure;
  return event;
}

}  // namespace vantor::ui::bridge::decoders
