#include "libs/base/src/wire/values.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace base {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// Unknown values per field number: fixed32, fixed64, varint and length-delimited lists.
using UnknownLists = std::map<int, std::array<std::vector<std::string>, 4>>;

UnknownLists unknown_lists(const UnknownFieldSet& set) {
  UnknownLists lists;
  for (int i = 0; i < set.field_count(); ++i) {
    const UnknownField& u = set.field(i);
    auto& per_kind = lists[u.number()];
    switch (u.type()) {
      case UnknownField::TYPE_FIXED32: per_kind[0].push_back(std::to_string(u.fixed32())); break;
      case UnknownField::TYPE_FIXED64: per_kind[1].push_back(std::to_string(u.fixed64())); break;
      case UnknownField::TYPE_VARINT: per_kind[2].push_back(std::to_string(u.varint())); break;
      case UnknownField::TYPE_LENGTH_DELIMITED: per_kind[3].push_back(u.length_delimited()); break;
      default: break;
    }
  }
  return lists;
}

bool same_unknown_fields(const UnknownFieldSet& a, const UnknownFieldSet& b) {
  if (a.empty() != b.empty()) return false;
  return a.empty() || unknown_lists(a) == unknown_lists(b);
}

bool values_equal(const Message& a, const Message& b, const Reflection& r, const FieldDescriptor& f,
                  int index);

bool messages_equal(const Message& a, const Message& b) {
  const auto& d = *a.GetDescriptor();
  const Reflection& r = *a.GetReflection();
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    if (f.real_containing_oneof()) continue;
    if (f.is_repeated()) {
      const int n = r.FieldSize(a, &f);
      if (n != r.FieldSize(b, &f)) return false;
      for (int k = 0; k < n; ++k) {
        if (!values_equal(a, b, r, f, k)) return false;
      }
    } else if (f.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (r.HasField(a, &f) != r.HasField(b, &f)) return false;
      if (r.HasField(a, &f) && !values_equal(a, b, r, f, -1)) return false;
    } else if (!values_equal(a, b, r, f, -1)) {
      return false;
    }
  }
  for (int i = 0; i < d.real_oneof_decl_count(); ++i) {
    const FieldDescriptor* member = r.GetOneofFieldDescriptor(a, d.oneof_decl(i));
    if (member != r.GetOneofFieldDescriptor(b, d.oneof_decl(i))) return false;
    if (member && !values_equal(a, b, r, *member, -1)) return false;
  }
  return same_unknown_fields(r.GetUnknownFields(a), r.GetUnknownFields(b));
}

// One value of field `f` in both messages; `index` -1 for a singular field.
bool values_equal(const Message& a, const Message& b, const Reflection& r, const FieldDescriptor& f,
                  int index) {
  const bool rep = index >= 0;
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return rep ? r.GetRepeatedInt32(a, &f, index) == r.GetRepeatedInt32(b, &f, index)
                 : r.GetInt32(a, &f) == r.GetInt32(b, &f);
    case FieldDescriptor::CPPTYPE_INT64:
      return rep ? r.GetRepeatedInt64(a, &f, index) == r.GetRepeatedInt64(b, &f, index)
                 : r.GetInt64(a, &f) == r.GetInt64(b, &f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r.GetRepeatedUInt32(a, &f, index) == r.GetRepeatedUInt32(b, &f, index)
                 : r.GetUInt32(a, &f) == r.GetUInt32(b, &f);
    case FieldDescriptor::CPPTYPE_UINT64:
      return rep ? r.GetRepeatedUInt64(a, &f, index) == r.GetRepeatedUInt64(b, &f, index)
                 : r.GetUInt64(a, &f) == r.GetUInt64(b, &f);
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r.GetRepeatedBool(a, &f, index) == r.GetRepeatedBool(b, &f, index)
                 : r.GetBool(a, &f) == r.GetBool(b, &f);
    case FieldDescriptor::CPPTYPE_DOUBLE:  // IEEE comparison: 0.0 == -0.0, NaN != NaN
      return rep ? r.GetRepeatedDouble(a, &f, index) == r.GetRepeatedDouble(b, &f, index)
                 : r.GetDouble(a, &f) == r.GetDouble(b, &f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return rep ? r.GetRepeatedEnumValue(a, &f, index) == r.GetRepeatedEnumValue(b, &f, index)
                 : r.GetEnumValue(a, &f) == r.GetEnumValue(b, &f);
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string sa, sb;
      return rep ? r.GetRepeatedStringReference(a, &f, index, &sa) ==
                       r.GetRepeatedStringReference(b, &f, index, &sb)
                 : r.GetStringReference(a, &f, &sa) == r.GetStringReference(b, &f, &sb);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return rep ? messages_equal(r.GetRepeatedMessage(a, &f, index), r.GetRepeatedMessage(b, &f, index))
                 : messages_equal(r.GetMessage(a, &f), r.GetMessage(b, &f));
    default:
      return false;
  }
}

}  // namespace

bool equals(const Message& a, const Message& b) {
  return a.GetDescriptor() == b.GetDescriptor() && messages_equal(a, b);
}

}  // namespace base
