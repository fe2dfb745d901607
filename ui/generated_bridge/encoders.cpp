#include "ui/generated_bridge/encoders.h"

#include <cstring>

namespace vantor::ui::bridge {

wire_uint_8_list* Encoder::operator()(const QByteArray& bytes) const {
  wire_uint_8_list* list = alloc_.bytes(static_cast<int32_t>(bytes.size()));
  if (!bytes.isEmpty()) std::memcpy(list->ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
  return list;
}

wire_uint_8_list* Encoder::operator()(const QString& text) const { return (*this)(text.toUtf8()); }

wire_uint_8_list* Encoder::operator()(const QUuid& id) const { return (*this)(id.toRfc4122()); }

wire_uint_8_list* Encoder::operator()(const std::optional<QString>& text) const {
  return text ? (*this)(*text) : nullptr;
}

wire_int_32_list* Encoder::operator()(const QList<int32_t>& values) const {
  wire_int_32_list* list = alloc_.ints(static_cast<int32_t>(values.size()));
  if (!values.isEmpty()) {
    std::memcpy(list->ptr, values.constData(), static_cast<size_t>(values.size()) * sizeof(int32_t));
  }
  return list;
}

wire_StringList* Encoder::operator()(const QStringList& texts) const {
  wire_StringList* list = alloc_.strings(static_cast<int32_t>(texts.size()));
  for (qsizetype i = 0; i < texts.size(); ++i) list->ptr[i] = (*this)(texts[i]);
  return list;
}

}  // namespace vantor::ui::bridge
