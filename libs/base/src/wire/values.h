#pragma once
// Value operations every message shares: equality, copying and enum conversion.

#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <optional>

namespace base {

// Same type and same value: doubles compare as numbers (0.0 equals -0.0, NaN equals nothing),
// an absent message differs from a present empty one, different oneof members never match,
// and unknown fields take part (per field number and wire kind, in arrival order).
bool equals(const google::protobuf::Message& a, const google::protobuf::Message& b);

// An independent copy of the same type and value, unknown fields included.
template <class M>
M copy(const M& message) {
  M out;
  out.CopyFrom(message);
  return out;
}

// The declared value with this number, or nothing (gaps, numbers past the end, negatives).
template <class Enum>
std::optional<Enum> enum_from_number(int number) {
  const auto* value = google::protobuf::GetEnumDescriptor<Enum>()->FindValueByNumber(number);
  if (!value) return std::nullopt;
  return static_cast<Enum>(value->number());
}

}  // namespace base
