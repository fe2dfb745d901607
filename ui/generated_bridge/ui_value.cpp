#include "ui/generated_bridge/ui_value.h"

#include <QStringList>

namespace vantor::ui::bridge {

UiValue UiValue::copyOf(const PortValue& value) {
  switch (value.kind) {
    case PORT_VALUE_BOOL:
      return {value.as.as_bool};
    case PORT_VALUE_INT32:
      return {int64_t{value.as.as_int32}};
    case PORT_VALUE_INT64:
      return {int64_t{value.as.as_int64}};
    case PORT_VALUE_DOUBLE:
      return {value.as.as_double};
    case PORT_VALUE_STRING:
      return {value.as.as_string ? QString::fromUtf8(value.as.as_string) : QString()};
    case PORT_VALUE_ARRAY: {
      Array items;
      items.reserve(static_cast<size_t>(value.as.as_array.length));
      for (intptr_t i = 0; i < value.as.as_array.length; ++i) {
        const PortValue* item = value.as.as_array.values[i];
        items.push_back(item ? copyOf(*item) : UiValue{});
      }
      return {std::move(items)};
    }
    case PORT_VALUE_TYPED_DATA: {
      const PortValueTypedData& data = value.as.as_typed_data;
      if (data.type == PORT_TYPED_DATA_UINT8) {
        return {QByteArray(static_cast<const char*>(data.values), static_cast<qsizetype>(data.length))};
      }
      if (data.type == PORT_TYPED_DATA_INT32) {
        const auto* first = static_cast<const int32_t*>(data.values);
        return {Int32List(first, first + data.length)};
      }
      return {};
    }
    default:
      return {};
  }
}

QString UiValue::debugText() const {
  struct Render {
    QString operator()(std::monostate) const { return "null"; }
    QString operator()(bool b) const { return b ? "true" : "false"; }
    QString operator()(int64_t i) const { return QString::number(i); }
    QString operator()(double d) const { return QString::number(d); }
    QString operator()(const QString& s) const { return '"' + s + '"'; }
    QString operator()(const Array& items) const {
      QStringList parts;
      for (const UiValue& item : items) parts << item.debugText();
      return '[' + parts.join(", ") + ']';
    }
    QString operator()(const QByteArray& bytes) const { return QString("<%1 bytes>").arg(bytes.size()); }
    QString operator()(const Int32List& list) const { return QString("<%1 int32>").arg(list.size()); }
  };
  return std::visit(Render{}, as);
}

}  // namespace vantor::ui::bridge
