#include "libs/base/src/wire/codec.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace base {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using google::protobuf::io::CodedOutputStream;

enum WireType : std::uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

std::uint32_t make_tag(int number, WireType type) {
  return (static_cast<std::uint32_t>(number) << 3) | type;
}

size_t varint_size(std::uint64_t value) { return CodedOutputStream::VarintSize64(value); }

WireType wire_type_of(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
      return kFixed64;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM:
      return kVarint;
    default:
      // Neither schema declares another field type.
      std::abort();
  }
}

std::uint32_t zigzag32(std::int32_t n) {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}

// A number field's value as its varint carries it (int32 and enum sign-extended to 64 bits).
std::uint64_t varint_value(const Message& m, const Reflection& r, const FieldDescriptor& f,
                           int index) {
  const bool rep = f.is_repeated();
  switch (f.type()) {
    case FieldDescriptor::TYPE_INT32:
      return static_cast<std::uint64_t>(
          static_cast<std::int64_t>(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f)));
    case FieldDescriptor::TYPE_ENUM:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(
          rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f)));
    case FieldDescriptor::TYPE_SINT32:
      return zigzag32(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f));
    case FieldDescriptor::TYPE_UINT32:
      return rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f);
    case FieldDescriptor::TYPE_INT64:
      return static_cast<std::uint64_t>(rep ? r.GetRepeatedInt64(m, &f, index)
                                            : r.GetInt64(m, &f));
    case FieldDescriptor::TYPE_UINT64:
      return rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f);
    case FieldDescriptor::TYPE_BOOL:
      return (rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? 1 : 0;
    default:
      std::abort();
  }
}

double double_value(const Message& m, const Reflection& r, const FieldDescriptor& f, int index) {
  return f.is_repeated() ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f);
}

const std::string& string_value(const Message& m, const Reflection& r, const FieldDescriptor& f,
                                int index, std::string* scratch) {
  return f.is_repeated() ? r.GetRepeatedStringReference(m, &f, index, scratch)
                         : r.GetStringReference(m, &f, scratch);
}

// Whether a singular field outside a oneof is written: anything but its default.
bool is_written(const Message& m, const Reflection& r, const FieldDescriptor& f) {
  switch (f.type()) {
    case FieldDescriptor::TYPE_MESSAGE:
      return r.HasField(m, &f);
    case FieldDescriptor::TYPE_DOUBLE:
      return r.GetDouble(m, &f) != 0.0;  // -0.0 is left out, NaN is written
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES: {
      std::string scratch;
      return !r.GetStringReference(m, &f, &scratch).empty();
    }
    default:
      return varint_value(m, r, f, 0) != 0;
  }
}

// Calls visit(field) for each field to write, in write order: the declared fields outside
// the oneof that hold a value, then the set oneof member whatever its value.
template <class Visit>
void for_each_written_field(const Message& m, Visit&& visit) {
  const Descriptor& d = *m.GetDescriptor();
  const Reflection& r = *m.GetReflection();
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    if (f.real_containing_oneof()) continue;
    if (f.is_repeated() ? r.FieldSize(m, &f) > 0 : is_written(m, r, f)) visit(f);
  }
  for (int i = 0; i < d.real_oneof_decl_count(); ++i) {
    if (const FieldDescriptor* member = r.GetOneofFieldDescriptor(m, d.oneof_decl(i))) {
      visit(*member);
    }
  }
}

bool is_packed(const FieldDescriptor& f) {
  return f.is_repeated() && wire_type_of(f) != kLengthDelimited;
}

// Unknown fields of one number together, fixed32, fixed64, varint, then length-delimited
// values, each in arrival order. Groups are never kept, so never written.
template <class Visit>
void for_each_unknown_in_write_order(const UnknownFieldSet& set, Visit&& visit) {
  static constexpr UnknownField::Type kOrder[] = {UnknownField::TYPE_FIXED32,
                                                  UnknownField::TYPE_FIXED64,
                                                  UnknownField::TYPE_VARINT,
                                                  UnknownField::TYPE_LENGTH_DELIMITED};
  if (set.empty()) return;
  std::vector<int> numbers;
  for (int i = 0; i < set.field_count(); ++i) {
    int number = set.field(i).number();
    bool seen = false;
    for (int n : numbers) seen = seen || n == number;
    if (!seen) numbers.push_back(number);
  }
  for (int number : numbers) {
    for (UnknownField::Type type : kOrder) {
      for (int i = 0; i < set.field_count(); ++i) {
        const UnknownField& u = set.field(i);
        if (u.number() == number && u.type() == type) visit(u);
      }
    }
  }
}

size_t unknown_field_size(const UnknownField& u) {
  switch (u.type()) {
    case UnknownField::TYPE_FIXED32:
      return varint_size(make_tag(u.number(), kFixed32)) + 4;
    case UnknownField::TYPE_FIXED64:
      return varint_size(make_tag(u.number(), kFixed64)) + 8;
    case UnknownField::TYPE_VARINT:
      return varint_size(make_tag(u.number(), kVarint)) + varint_size(u.varint());
    case UnknownField::TYPE_LENGTH_DELIMITED:
      return varint_size(make_tag(u.number(), kLengthDelimited)) +
             varint_size(u.length_delimited().size()) + u.length_delimited().size();
    default:
      return 0;
  }
}

// Size pass. Body sizes of nested messages are appended to `nested` in the order the write
// pass meets them, so each is computed once per encode.
class Sizer {
 public:
  explicit Sizer(std::vector<std::uint64_t>& nested) : nested_(nested) {}

  std::uint64_t body(const Message& m) {
    const Reflection& r = *m.GetReflection();
    std::uint64_t total = 0;
    for_each_written_field(m, [&](const FieldDescriptor& f) { total += field(m, r, f); });
    for_each_unknown_in_write_order(r.GetUnknownFields(m),
                                    [&](const UnknownField& u) { total += unknown_field_size(u); });
    return total;
  }

 private:
  std::uint64_t nested_message(const Message& sub) {
    size_t slot = nested_.size();
    nested_.push_back(0);
    std::uint64_t size = body(sub);
    nested_[slot] = size;
    return varint_size(size) + size;
  }

  std::uint64_t value(const Message& m, const Reflection& r, const FieldDescriptor& f, int index) {
    switch (f.type()) {
      case FieldDescriptor::TYPE_DOUBLE:
        return 8;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        std::string scratch;
        size_t n = string_value(m, r, f, index, &scratch).size();
        return varint_size(n) + n;
      }
      case FieldDescriptor::TYPE_MESSAGE:
        return nested_message(f.is_repeated() ? r.GetRepeatedMessage(m, &f, index)
                                              : r.GetMessage(m, &f));
      default:
        return varint_size(varint_value(m, r, f, index));
    }
  }

  std::uint64_t field(const Message& m, const Reflection& r, const FieldDescriptor& f) {
    if (is_packed(f)) {
      std::uint64_t run = 0;
      for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) run += value(m, r, f, i);
      return varint_size(make_tag(f.number(), kLengthDelimited)) + varint_size(run) + run;
    }
    size_t tag = varint_size(make_tag(f.number(), wire_type_of(f)));
    if (!f.is_repeated()) return tag + value(m, r, f, 0);
    std::uint64_t total = 0;
    for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) total += tag + value(m, r, f, i);
    return total;
  }

  std::vector<std::uint64_t>& nested_;
};

// Write pass into a buffer reserved at the exact size the size pass computed.
class Writer {
 public:
  Writer(std::uint8_t* out, const std::vector<std::uint64_t>& nested)
      : out_(out), nested_(nested) {}

  void body(const Message& m) {
    const Reflection& r = *m.GetReflection();
    for_each_written_field(m, [&](const FieldDescriptor& f) { field(m, r, f); });
    for_each_unknown_in_write_order(r.GetUnknownFields(m),
                                    [&](const UnknownField& u) { unknown(u); });
  }

  std::uint8_t* position() const { return out_; }

 private:
  void varint(std::uint64_t v) { out_ = CodedOutputStream::WriteVarint64ToArray(v, out_); }
  void tag(int number, WireType type) { varint(make_tag(number, type)); }
  void raw(const void* data, size_t n) {
    if (n) std::memcpy(out_, data, n);
    out_ += n;
  }
  void fixed64(std::uint64_t v) { out_ = CodedOutputStream::WriteLittleEndian64ToArray(v, out_); }
  void fixed32(std::uint32_t v) { out_ = CodedOutputStream::WriteLittleEndian32ToArray(v, out_); }

  void value(const Message& m, const Reflection& r, const FieldDescriptor& f, int index) {
    switch (f.type()) {
      case FieldDescriptor::TYPE_DOUBLE:
        fixed64(std::bit_cast<std::uint64_t>(double_value(m, r, f, index)));
        return;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES: {
        std::string scratch;
        const std::string& s = string_value(m, r, f, index, &scratch);
        varint(s.size());
        raw(s.data(), s.size());
        return;
      }
      case FieldDescriptor::TYPE_MESSAGE:
        varint(nested_[next_nested_++]);
        body(f.is_repeated() ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f));
        return;
      default:
        varint(varint_value(m, r, f, index));
    }
  }

  void field(const Message& m, const Reflection& r, const FieldDescriptor& f) {
    const int count = f.is_repeated() ? r.FieldSize(m, &f) : 1;
    if (is_packed(f)) {
      std::uint64_t run = 0;
      for (int i = 0; i < count; ++i) run += varint_size(varint_value(m, r, f, i));
      tag(f.number(), kLengthDelimited);
      varint(run);
      for (int i = 0; i < count; ++i) value(m, r, f, i);
      return;
    }
    for (int i = 0; i < count; ++i) {
      tag(f.number(), wire_type_of(f));
      value(m, r, f, i);
    }
  }

  void unknown(const UnknownField& u) {
    switch (u.type()) {
      case UnknownField::TYPE_FIXED32:
        tag(u.number(), kFixed32);
        fixed32(u.fixed32());
        break;
      case UnknownField::TYPE_FIXED64:
        tag(u.number(), kFixed64);
        fixed64(u.fixed64());
        break;
      case UnknownField::TYPE_VARINT:
        tag(u.number(), kVarint);
        varint(u.varint());
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        tag(u.number(), kLengthDelimited);
        varint(u.length_delimited().size());
        raw(u.length_delimited().data(), u.length_delimited().size());
        break;
      default:
        break;
    }
  }

  std::uint8_t* out_;
  const std::vector<std::uint64_t>& nested_;
  size_t next_nested_ = 0;
};

// The read pass. `end_` is the current limit: the end of the input or of the enclosing
// nested message. Every length is checked against it before anything is reserved.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input)
      : pos_(input.data()), end_(input.data() + input.size()) {}

  std::optional<std::string> message(Message& m, int depth) {
    const Descriptor& d = *m.GetDescriptor();
    const Reflection& r = *m.GetReflection();
    while (pos_ < end_) {
      std::uint32_t tag = 0;
      if (auto e = varint32(tag)) return e;
      const int number = static_cast<int>(tag >> 3);
      const auto type = static_cast<WireType>(tag & 7);
      if (number == 0 || type > kFixed32) return std::string(wire_error::kIncorrectTag);
      const FieldDescriptor* f = d.FindFieldByNumber(number);
      if (f && (type == wire_type_of(*f) || (is_packed(*f) && type == kLengthDelimited))) {
        if (auto e = known_field(m, r, *f, type, depth)) return e;
      } else if (auto e = unknown_field(r.MutableUnknownFields(&m), number, type, depth)) {
        return e;
      }
    }
    return std::nullopt;
  }

 private:
  using Error = std::optional<std::string>;

  static Error error(std::string_view text) { return std::string(text); }
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  Error varint64(std::uint64_t& out) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == end_) return error(wire_error::kUnexpectedEof);
      const std::uint8_t byte = *pos_++;
      if (i == 9 && byte > 1) return error(wire_error::kIncorrectVarint);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) {
        out = value;
        return std::nullopt;
      }
    }
    return error(wire_error::kIncorrectVarint);
  }

  Error varint32(std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      if (pos_ == end_) return error(wire_error::kUnexpectedEof);
      const std::uint8_t byte = *pos_++;
      if (i == 4 && byte > 0x0F) return error(wire_error::kIncorrectVarint);
      value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) {
        out = value;
        return std::nullopt;
      }
    }
    return error(wire_error::kIncorrectVarint);
  }

  Error int32_value(std::int32_t& out) {
    std::uint64_t raw = 0;
    if (auto e = varint64(raw)) return e;
    const auto value = static_cast<std::int64_t>(raw);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      return std::string(wire_error::kInt32TooLarge) + std::to_string(value);
    }
    out = static_cast<std::int32_t>(value);
    return std::nullopt;
  }

  Error fixed(void* out, size_t n) {
    if (remaining() < n) return error(wire_error::kUnexpectedEof);
    std::memcpy(out, pos_, n);  // little-endian host
    pos_ += n;
    return std::nullopt;
  }

  // Reads a length and checks the bytes it announces against the current limit.
  Error length(size_t& out, std::string_view too_long) {
    std::uint32_t n = 0;
    if (auto e = varint32(n)) return e;
    if (n > remaining()) return error(too_long);
    out = n;
    return std::nullopt;
  }

  // Enters a nested limit of a declared length; returns the enclosing one to restore.
  Error push_limit(const std::uint8_t*& saved_end) {
    std::uint32_t n = 0;
    if (auto e = varint32(n)) return e;
    if (n > remaining()) return error(wire_error::kLimitBeyondEnclosing);
    saved_end = end_;
    end_ = pos_ + n;
    return std::nullopt;
  }

  Error nested_message(Message& sub, int depth) {
    if (depth >= kMaxNestingDepth) return error(wire_error::kOverRecursionLimit);
    const std::uint8_t* saved_end = nullptr;
    if (auto e = push_limit(saved_end)) return e;
    if (auto e = message(sub, depth + 1)) return e;
    end_ = saved_end;
    return std::nullopt;
  }

  Error string_field(Message& m, const Reflection& r, const FieldDescriptor& f) {
    size_t n = 0;
    const bool text = f.type() == FieldDescriptor::TYPE_STRING;
    if (auto e = length(n, text ? wire_error::kTruncatedMessage : wire_error::kUnexpectedEof)) {
      return e;
    }
    std::string value(reinterpret_cast<const char*>(pos_), n);
    pos_ += n;
    if (text && !is_valid_utf8(value)) return error(wire_error::kInvalidUtf8);
    if (f.is_repeated()) {
      r.AddString(&m, &f, std::move(value));
    } else {
      r.SetString(&m, &f, std::move(value));
    }
    return std::nullopt;
  }

  // One value of a number field (singular or one element of a list).
  Error number_value(Message& m, const Reflection& r, const FieldDescriptor& f) {
    const bool rep = f.is_repeated();
    switch (f.type()) {
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_ENUM: {
        std::int32_t v = 0;
        if (auto e = int32_value(v)) return e;
        if (f.type() == FieldDescriptor::TYPE_ENUM) {
          rep ? r.AddEnumValue(&m, &f, v) : r.SetEnumValue(&m, &f, v);
        } else {
          rep ? r.AddInt32(&m, &f, v) : r.SetInt32(&m, &f, v);
        }
        return std::nullopt;
      }
      case FieldDescriptor::TYPE_SINT32:
      case FieldDescriptor::TYPE_UINT32: {
        std::uint32_t v = 0;
        if (auto e = varint32(v)) return e;
        if (f.type() == FieldDescriptor::TYPE_UINT32) {
          rep ? r.AddUInt32(&m, &f, v) : r.SetUInt32(&m, &f, v);
        } else {
          const auto decoded = static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1));
          rep ? r.AddInt32(&m, &f, decoded) : r.SetInt32(&m, &f, decoded);
        }
        return std::nullopt;
      }
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_BOOL: {
        std::uint64_t v = 0;
        if (auto e = varint64(v)) return e;
        if (f.type() == FieldDescriptor::TYPE_BOOL) {
          rep ? r.AddBool(&m, &f, v != 0) : r.SetBool(&m, &f, v != 0);
        } else if (f.type() == FieldDescriptor::TYPE_UINT64) {
          rep ? r.AddUInt64(&m, &f, v) : r.SetUInt64(&m, &f, v);
        } else {
          const auto s = static_cast<std::int64_t>(v);
          rep ? r.AddInt64(&m, &f, s) : r.SetInt64(&m, &f, s);
        }
        return std::nullopt;
      }
      case FieldDescriptor::TYPE_DOUBLE: {
        double v = 0;
        if (auto e = fixed(&v, sizeof v)) return e;
        rep ? r.AddDouble(&m, &f, v) : r.SetDouble(&m, &f, v);
        return std::nullopt;
      }
      default:
        std::abort();
    }
  }

  Error known_field(Message& m, const Reflection& r, const FieldDescriptor& f, WireType type,
                    int depth) {
    if (f.type() == FieldDescriptor::TYPE_MESSAGE) {
      Message* sub = nullptr;
      if (f.is_repeated()) {
        sub = r.AddMessage(&m, &f);
      } else {
        // A later occurrence replaces the earlier value instead of merging into it.
        r.ClearField(&m, &f);
        sub = r.MutableMessage(&m, &f);
      }
      return nested_message(*sub, depth);
    }
    if (f.type() == FieldDescriptor::TYPE_STRING || f.type() == FieldDescriptor::TYPE_BYTES) {
      return string_field(m, r, f);
    }
    if (is_packed(f) && type == kLengthDelimited) {
      const std::uint8_t* saved_end = nullptr;
      if (auto e = push_limit(saved_end)) return e;
      while (pos_ < end_) {
        if (auto e = number_value(m, r, f)) return e;
      }
      end_ = saved_end;
      return std::nullopt;
    }
    return number_value(m, r, f);
  }

  Error skip_group(int depth) {
    while (true) {
      if (pos_ == end_) return error(wire_error::kUnexpectedEof);
      std::uint32_t tag = 0;
      if (auto e = varint32(tag)) return e;
      const auto type = static_cast<WireType>(tag & 7);
      if ((tag >> 3) == 0 || type > kFixed32) return error(wire_error::kIncorrectTag);
      if (type == kEndGroup) return std::nullopt;
      if (auto e = skip_value(type, depth)) return e;
    }
  }

  Error skip_value(WireType type, int depth) {
    switch (type) {
      case kVarint: {
        std::uint64_t ignored = 0;
        return varint64(ignored);
      }
      case kFixed64:
      case kFixed32: {
        std::uint64_t ignored = 0;
        return fixed(&ignored, type == kFixed64 ? 8 : 4);
      }
      case kLengthDelimited: {
        size_t n = 0;
        if (auto e = length(n, wire_error::kTruncatedMessage)) return e;
        pos_ += n;
        return std::nullopt;
      }
      case kStartGroup:
        if (depth >= kMaxNestingDepth) return error(wire_error::kOverRecursionLimit);
        return skip_group(depth + 1);
      default:
        return error(wire_error::kUnexpectedWireType);
    }
  }

  Error unknown_field(UnknownFieldSet* store, int number, WireType type, int depth) {
    switch (type) {
      case kVarint: {
        std::uint64_t v = 0;
        if (auto e = varint64(v)) return e;
        store->AddVarint(number, v);
        return std::nullopt;
      }
      case kFixed64: {
        std::uint64_t v = 0;
        if (auto e = fixed(&v, 8)) return e;
        store->AddFixed64(number, v);
        return std::nullopt;
      }
      case kFixed32: {
        std::uint32_t v = 0;
        if (auto e = fixed(&v, 4)) return e;
        store->AddFixed32(number, v);
        return std::nullopt;
      }
      case kLengthDelimited: {
        size_t n = 0;
        if (auto e = length(n, wire_error::kTruncatedMessage)) return e;
        store->AddLengthDelimited(number)->assign(reinterpret_cast<const char*>(pos_), n);
        pos_ += n;
        return std::nullopt;
      }
      case kStartGroup:
        // Skipped and not kept; the group itself does not count toward the depth, the
        // groups inside it do.
        return skip_group(depth);
      default:
        return error(wire_error::kUnexpectedWireType);
    }
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
};

// What the fast paths need of one message type, with direct links to the types of its message
// fields, so that a walk over a tree looks up only its top type.
struct TypeInfo {
  const Descriptor* descriptor = nullptr;
  // The generated class of the type and its reflection, when it has one.
  const std::type_info* generated_type = nullptr;
  const Reflection* generated_reflection = nullptr;
  // Whether the generated serializer writes the records the write pass writes for this type
  // (its own fields, not the nested ones), if perhaps in another order: there is no double
  // field (the generated code writes -0.0) and the other fields are declared by number.
  bool stock_records = true;
  // Whether the generated code, writing by number, puts a oneof member before a field that the
  // write pass writes first (the write pass puts the other fields first, then each oneof's
  // member in declaration order); and whether any type reachable from this one, itself
  // included, does. Only types with one oneof are moved: others are not stock records.
  bool oneofs_moved = false;
  bool moved_in_tree = false;
  // Message fields outside oneofs (singular and repeated), with their types.
  std::vector<std::pair<const FieldDescriptor*, const TypeInfo*>> message_fields;
  // Whether any oneof has a message member.
  bool oneof_messages = false;

  // The read side: each declared field by number, as the pre-scan checks it.
  enum class Kind : std::uint8_t { None, Int32, Varint32, Varint64, Double, Text, Bytes, Message };
  // Not a wire type: the wire type of a number without a declared field.
  static constexpr std::uint8_t kNoWireType = 0xFF;
  struct ReadField {
    Kind kind = Kind::None;
    std::uint8_t wire = kNoWireType;        // the wire type of one value
    std::uint8_t stock_wire = kNoWireType;  // the wire type the generated serializer writes
    bool packable = false;        // repeated number field: the packed form is accepted too
    std::int8_t singular_bit = -1;  // singular message fields: a bit of the seen mask
    bool in_oneof = false;
    const TypeInfo* nested = nullptr;
  };
  std::vector<ReadField> by_number;
  // False when the type has too many singular message fields for the seen mask.
  bool pre_scannable = true;
};

TypeInfo::Kind read_kind(const FieldDescriptor& f) {
  using K = TypeInfo::Kind;
  switch (f.type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_ENUM:
      return K::Int32;
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_UINT32:
      return K::Varint32;
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_BOOL:
      return K::Varint64;
    case FieldDescriptor::TYPE_DOUBLE:
      return K::Double;
    case FieldDescriptor::TYPE_STRING:
      return K::Text;
    case FieldDescriptor::TYPE_BYTES:
      return K::Bytes;
    case FieldDescriptor::TYPE_MESSAGE:
      return K::Message;
    default:
      std::abort();
  }
}

void describe(const Descriptor& d, TypeInfo& info) {
  info.descriptor = &d;
  if (const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(&d)) {
    info.generated_type = &typeid(*prototype);
    info.generated_reflection = prototype->GetReflection();
  }
  int highest_number = 0;
  int last_regular = 0;
  // The write pass's order: the other fields as declared, then each oneof in turn.
  std::vector<std::pair<int, int>> write_order;  // (oneof rank, number)
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    highest_number = std::max(highest_number, f.number());
    if (f.type() == FieldDescriptor::TYPE_DOUBLE) info.stock_records = false;
    const auto* oneof = f.real_containing_oneof();
    if (!oneof) {
      if (f.number() < last_regular) info.stock_records = false;
      last_regular = f.number();
    }
    write_order.emplace_back(oneof ? oneof->index() + 1 : 0, f.number());
  }
  std::stable_sort(write_order.begin(), write_order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  info.oneofs_moved = !std::is_sorted(write_order.begin(), write_order.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
  if (info.oneofs_moved && d.real_oneof_decl_count() > 1) info.stock_records = false;
  info.by_number.resize(static_cast<size_t>(highest_number) + 1);
  int singular_messages = 0;
  for (int i = 0; i < d.field_count(); ++i) {
    const FieldDescriptor& f = *d.field(i);
    TypeInfo::ReadField& read = info.by_number[static_cast<size_t>(f.number())];
    read.kind = read_kind(f);
    read.wire = static_cast<std::uint8_t>(wire_type_of(f));
    read.packable = is_packed(f);
    read.stock_wire = read.packable ? std::uint8_t{kLengthDelimited} : read.wire;
    read.in_oneof = f.real_containing_oneof() != nullptr;
    if (read.kind == TypeInfo::Kind::Message && !f.is_repeated()) {
      if (singular_messages < 64) {
        read.singular_bit = static_cast<std::int8_t>(singular_messages);
      } else {
        info.pre_scannable = false;
      }
      ++singular_messages;
    }
  }
}

// The infos of every type met so far. Readers take the current snapshot without a lock (asking
// a message for its descriptor costs more than the rest of a small encode); a type not yet in
// it is added under the lock with every type reachable from it, into a new snapshot. The registry
// keeps every info and snapshot it made and is never destroyed: a reader may still hold an older
// snapshot.
class TypeRegistry {
 public:
  static TypeRegistry& instance() {
    static TypeRegistry* registry = new TypeRegistry;
    return *registry;
  }

  const TypeInfo& lookup(const Message& m) {
    const Snapshot* snapshot = current_.load(std::memory_order_acquire);
    if (auto it = snapshot->by_type.find(&typeid(m)); it != snapshot->by_type.end()) return *it->second;
    return of(*m.GetDescriptor());
  }

  const TypeInfo& of(const Descriptor& d) {
    const Snapshot* snapshot = current_.load(std::memory_order_acquire);
    if (auto it = snapshot->by_descriptor.find(&d); it != snapshot->by_descriptor.end()) return *it->second;
    std::lock_guard lock(mutex_);
    snapshot = current_.load(std::memory_order_relaxed);
    if (auto it = snapshot->by_descriptor.find(&d); it != snapshot->by_descriptor.end()) return *it->second;
    Snapshot* next = snapshots_.emplace_back(std::make_unique<Snapshot>(*snapshot)).get();
    add_types(*next, d);
    current_.store(next, std::memory_order_release);
    return *next->by_descriptor.at(&d);
  }

 private:
  struct Snapshot {
    std::unordered_map<const Descriptor*, const TypeInfo*> by_descriptor;
    // Generated classes by their C++ type, so that the common case needs no descriptor.
    std::unordered_map<const std::type_info*, const TypeInfo*> by_type;
  };

  TypeRegistry() : current_(snapshots_.emplace_back(std::make_unique<Snapshot>()).get()) {}

  // Adds `top` and every type reachable from it, then links them.
  void add_types(Snapshot& snapshot, const Descriptor& top) {
    std::vector<std::pair<const Descriptor*, TypeInfo*>> added;
    std::vector<const Descriptor*> pending{&top};
    while (!pending.empty()) {
      const Descriptor* d = pending.back();
      pending.pop_back();
      if (snapshot.by_descriptor.count(d)) continue;
      TypeInfo* info = infos_.emplace_back(std::make_unique<TypeInfo>()).get();
      snapshot.by_descriptor.emplace(d, info);
      added.emplace_back(d, info);
      for (int i = 0; i < d->field_count(); ++i) {
        if (d->field(i)->type() == FieldDescriptor::TYPE_MESSAGE) pending.push_back(d->field(i)->message_type());
      }
    }
    for (auto& [d, info] : added) describe(*d, *info);
    for (auto& [d, info] : added) {
      if (info->generated_type) snapshot.by_type.emplace(info->generated_type, info);
      for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor& f = *d->field(i);
        if (f.type() != FieldDescriptor::TYPE_MESSAGE) continue;
        const TypeInfo* nested = snapshot.by_descriptor.at(f.message_type());
        info->by_number[static_cast<size_t>(f.number())].nested = nested;
        if (f.real_containing_oneof()) {
          info->oneof_messages = true;
        } else {
          info->message_fields.emplace_back(&f, nested);
        }
      }
    }
    mark_tree_facts(added);
  }

  // Spreads `moved_in_tree` over the added types until it stands (types may nest in cycles; the
  // types added earlier are settled already).
  static void mark_tree_facts(const std::vector<std::pair<const Descriptor*, TypeInfo*>>& added) {
    for (auto& [d, info] : added) info->moved_in_tree = info->oneofs_moved;
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& [d, info] : added) {
        for (const auto& field : info->by_number) {
          if (field.nested && field.nested->moved_in_tree && !info->moved_in_tree) {
            info->moved_in_tree = true;
            changed = true;
          }
        }
      }
    }
  }

  std::mutex mutex_;  // guards the two lists and the making of snapshots
  std::vector<std::unique_ptr<Snapshot>> snapshots_;
  std::vector<std::unique_ptr<TypeInfo>> infos_;
  std::atomic<const Snapshot*> current_;
};

// The infos of generated classes met lately, by their C++ type. Infos are never changed after
// they are published nor destroyed, so a reader may use the one in a slot once its type matches.
std::array<std::atomic<const TypeInfo*>, 64> recent_types;

std::atomic<const TypeInfo*>& recent_slot(const std::type_info* type) {
  return recent_types[(reinterpret_cast<std::uintptr_t>(type) >> 4) % recent_types.size()];
}

[[gnu::noinline]] const TypeInfo& look_up_and_remember(const Message& m) {
  const TypeInfo& info = TypeRegistry::instance().lookup(m);
  if (info.generated_type == &typeid(m)) recent_slot(info.generated_type).store(&info, std::memory_order_release);
  return info;
}

const TypeInfo& type_info(const Message& m) {
  const std::type_info* type = &typeid(m);
  if (const TypeInfo* info = recent_slot(type).load(std::memory_order_acquire); info && info->generated_type == type) {
    return *info;
  }
  return look_up_and_remember(m);
}

// A message's reflection, without asking it when it is of the generated class of `info`.
const Reflection& reflection_of(const Message& m, const TypeInfo& info) {
  return &typeid(m) == info.generated_type ? *info.generated_reflection : *m.GetReflection();
}

// True when every message of the tree that is present has a type whose records the generated
// serializer writes as we do and holds no unknown fields.
bool stock_serializer_matches(const Message& m, const TypeInfo& info) {
  const Reflection& r = reflection_of(m, info);
  if (!info.stock_records || !r.GetUnknownFields(m).empty()) return false;
  for (const auto& [f, nested] : info.message_fields) {
    if (f->is_repeated()) {
      for (int i = 0, n = r.FieldSize(m, f); i < n; ++i) {
        if (!stock_serializer_matches(r.GetRepeatedMessage(m, f, i), *nested)) return false;
      }
    } else if (r.HasField(m, f) && !stock_serializer_matches(r.GetMessage(m, f), *nested)) {
      return false;
    }
  }
  if (!info.oneof_messages) return true;
  const Descriptor& d = *info.descriptor;
  for (int i = 0; i < d.real_oneof_decl_count(); ++i) {
    const FieldDescriptor* member = r.GetOneofFieldDescriptor(m, d.oneof_decl(i));
    if (!member || member->type() != FieldDescriptor::TYPE_MESSAGE) continue;
    const TypeInfo& nested = *info.by_number[static_cast<size_t>(member->number())].nested;
    if (!stock_serializer_matches(r.GetMessage(m, member), nested)) return false;
  }
  return true;
}

bool stock_serializer_matches(const Message& m) { return stock_serializer_matches(m, type_info(m)); }

constexpr size_t kMostBytesToReorder = 4096;

using Byte = std::uint8_t;

// A varint of bytes the generated serializer wrote, so well formed.
std::uint64_t read_own_varint(Byte*& pos) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const Byte byte = *pos++;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
}

// Most tags and lengths of small messages take one byte.
std::uint64_t read_own_short_varint(Byte*& pos) {
  if (*pos < 0x80) return *pos++;
  return read_own_varint(pos);
}

// Checks the generated serializer's output between `begin` and `end` (a message of type
// `info`, written by number) and puts its records into the write pass's order, level by level:
// a nested message keeps its length, so each level is reordered in place. The bytes are well
// formed. False, with the bytes in any order, when a level is of a type whose records are not
// ours or holds an unknown field (the write pass orders those its own way).
bool settle_records(Byte* begin, Byte* end, const TypeInfo* info) {
  // A nested message that ends a level which stays in place is entered without a call (the
  // envelope of every frame is such a level): `end` is then its end too.
  for (;;) {
    if (!info->stock_records) return false;
    // The member of the type's one oneof, where its records are moved.
    Byte* member = nullptr;
    Byte* member_end = nullptr;
    const TypeInfo* entered = nullptr;
    const size_t numbers = info->by_number.size();
    for (Byte* pos = begin; pos < end;) {
      Byte* start = pos;
      const auto tag = static_cast<std::uint32_t>(read_own_short_varint(pos));
      const size_t number = tag >> 3;
      if (number >= numbers) return false;
      const TypeInfo::ReadField& field = info->by_number[number];
      const std::uint32_t type = tag & 7;
      if (type != field.stock_wire) return false;  // an unknown field
      if (type == kVarint) {
        while (*pos++ & 0x80) {
        }
      } else if (type == kFixed64) {
        pos += 8;
      } else {  // length-delimited
        const auto length = static_cast<size_t>(read_own_short_varint(pos));
        if (field.nested && pos + length == end && !info->oneofs_moved) {
          entered = field.nested;
          begin = pos;
          break;
        }
        if (field.nested && !settle_records(pos, pos + length, field.nested)) return false;
        pos += length;
      }
      if (field.in_oneof) {
        member = start;
        member_end = pos;
      }
    }
    if (entered) {
      info = entered;
      continue;
    }
    // The fields written after the member by number come before it in our order.
    // The bytes were written just now: moving them one by one (three reversals make the
    // rotation) spares the wider loads of a block copy, which would wait for the stores to land.
    if (!info->oneofs_moved || !member || member_end == end) return true;
    std::reverse(member, member_end);
    std::reverse(member_end, end);
    std::reverse(member, end);
    return true;
  }
}

// Checks, without building anything, that the read pass would accept the input and that the
// generated parser fills the same message from it: what the read pass refuses is refused here
// too, and so is what the two read differently (a singular message given twice, which the
// generated parser merges; an unknown group, which it keeps). Messages nested deeper than the
// read pass allows are refused as well. Each step takes the position and the current limit and
// returns the position after what it read, or nullptr where it refuses.
class PreScan {
 public:
  static bool accepts(std::span<const Byte> input, const TypeInfo& info) {
    if (input.empty()) return info.pre_scannable;
    const Byte* end = input.data() + input.size();
    return message(input.data(), end, info, 0) == end;
  }

 private:
  // At most 10 bytes, the tenth 0 or 1.
  static const Byte* varint64(const Byte* pos, const Byte* end, std::uint64_t& out) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10 && pos != end; ++i) {
      const Byte byte = *pos++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        out = value;
        return i < 9 || byte <= 1 ? pos : nullptr;
      }
    }
    return nullptr;
  }

  // At most 5 bytes, the fifth at most 0x0F.
  static const Byte* varint32(const Byte* pos, const Byte* end, std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5 && pos != end; ++i) {
      const Byte byte = *pos++;
      value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        out = value;
        return i < 4 || byte <= 0x0F ? pos : nullptr;
      }
    }
    return nullptr;
  }

  static const Byte* short_varint32(const Byte* pos, const Byte* end, std::uint32_t& out) {
    if (*pos < 0x80) {  // the caller checked pos < end
      out = *pos;
      return pos + 1;
    }
    return varint32(pos, end, out);
  }

  // A length, checked against the bytes left; returns the position after the bytes it covers
  // and puts their start in `content`.
  static const Byte* length(const Byte* pos, const Byte* end, const Byte*& content) {
    std::uint32_t n = 0;
    if (pos == end || !(pos = short_varint32(pos, end, n)) || n > static_cast<size_t>(end - pos)) {
      return nullptr;
    }
    content = pos;
    return pos + n;
  }

  static const Byte* number(const Byte* pos, const Byte* end, TypeInfo::Kind kind) {
    if (pos != end && *pos < 0x80 && kind != TypeInfo::Kind::Double) return pos + 1;
    switch (kind) {
      case TypeInfo::Kind::Int32: {
        std::uint64_t raw = 0;
        pos = varint64(pos, end, raw);
        const auto value = static_cast<std::int64_t>(raw);
        return value >= std::numeric_limits<std::int32_t>::min() &&
                       value <= std::numeric_limits<std::int32_t>::max()
                   ? pos
                   : nullptr;
      }
      case TypeInfo::Kind::Varint32: {
        std::uint32_t ignored = 0;
        return varint32(pos, end, ignored);
      }
      case TypeInfo::Kind::Varint64: {
        std::uint64_t ignored = 0;
        return varint64(pos, end, ignored);
      }
      case TypeInfo::Kind::Double:
        return end - pos >= 8 ? pos + 8 : nullptr;
      default:
        return nullptr;
    }
  }

  static const Byte* packed(const Byte* pos, const Byte* end, TypeInfo::Kind kind) {
    const Byte* run = nullptr;
    const Byte* run_end = length(pos, end, run);
    if (!run_end) return nullptr;
    while (run < run_end) {
      if (!(run = number(run, run_end, kind))) return nullptr;
    }
    return run_end;
  }

  static const Byte* known(const Byte* pos, const Byte* end, const TypeInfo::ReadField& f, int depth,
                           std::uint64_t& seen) {
    const Byte* content = nullptr;
    switch (f.kind) {
      case TypeInfo::Kind::Text: {
        const Byte* after = length(pos, end, content);
        if (!after) return nullptr;
        const auto text = std::string_view(reinterpret_cast<const char*>(content),
                                           static_cast<size_t>(after - content));
        return is_valid_utf8(text) ? after : nullptr;
      }
      case TypeInfo::Kind::Bytes:
        return length(pos, end, content);
      case TypeInfo::Kind::Message: {
        if (f.singular_bit >= 0) {
          const std::uint64_t bit = std::uint64_t{1} << f.singular_bit;
          if (seen & bit) return nullptr;
          seen |= bit;
        }
        if (depth >= kMaxNestingDepth) return nullptr;
        const Byte* after = length(pos, end, content);
        if (!after) return nullptr;
        return message(content, after, *f.nested, depth + 1) == after ? after : nullptr;
      }
      default:
        return number(pos, end, f.kind);
    }
  }

  static const Byte* unknown(const Byte* pos, const Byte* end, std::uint32_t type) {
    const Byte* content = nullptr;
    switch (type) {
      case kVarint: {
        std::uint64_t ignored = 0;
        return varint64(pos, end, ignored);
      }
      case kFixed64:
        return end - pos >= 8 ? pos + 8 : nullptr;
      case kFixed32:
        return end - pos >= 4 ? pos + 4 : nullptr;
      case kLengthDelimited:
        return length(pos, end, content);
      default:
        return nullptr;  // groups: skipped by the read pass, kept by the generated parser
    }
  }

  static const Byte* message(const Byte* pos, const Byte* end, const TypeInfo& info, int depth) {
    if (!info.pre_scannable) return nullptr;
    std::uint64_t seen = 0;
    const size_t numbers = info.by_number.size();
    while (pos < end) {
      std::uint32_t tag = 0;
      if (!(pos = short_varint32(pos, end, tag))) return nullptr;
      const std::uint32_t number = tag >> 3;
      const std::uint32_t type = tag & 7;
      if (number == 0 || type > kFixed32) return nullptr;
      const TypeInfo::ReadField* f = number < numbers ? &info.by_number[number] : nullptr;
      if (f && type == f->wire) {
        pos = known(pos, end, *f, depth, seen);
      } else if (f && f->packable && type == kLengthDelimited) {
        pos = packed(pos, end, f->kind);
      } else {
        pos = unknown(pos, end, type);
      }
      if (!pos) return nullptr;
    }
    return pos;
  }
};
}  // namespace

namespace detail {

std::string encode_by_reflection(const Message& message) {
  std::vector<std::uint64_t> nested;
  const std::uint64_t size = Sizer(nested).body(message);
  std::string out(size, '\0');
  Writer writer(reinterpret_cast<std::uint8_t*>(out.data()), nested);
  writer.body(message);
  return out;
}

std::optional<std::string> parse_by_reflection(std::span<const std::uint8_t> input, Message& message) {
  message.Clear();
  auto error = Reader(input).message(message, 0);
  if (error) message.Clear();
  return error;
}

}  // namespace detail

std::uint64_t encoded_size(const Message& message) {
  if (stock_serializer_matches(message)) return message.ByteSizeLong();
  std::vector<std::uint64_t> nested;
  return Sizer(nested).body(message);
}

std::string encode(const Message& message) {
  // Generated code is an order of magnitude faster on small messages; it is used where its
  // records are ours, and they are then put into our order. Records out of our order are moved
  // after the generated serializer wrote them, which moves the bytes of a reordered level twice
  // more: past a few KiB the write pass, which copies each byte once, is the faster way.
  const TypeInfo& info = type_info(message);
  // Every path returns this one object, so it is built in place: a small string that is moved
  // is copied, and its bytes were written just now.
  std::string out;
  if (info.stock_records) {
    const size_t size = message.ByteSizeLong();
    if (!info.moved_in_tree || size <= kMostBytesToReorder) {
      out.resize(size);
      auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
      message.SerializeWithCachedSizesToArray(bytes);
      if (settle_records(bytes, bytes + size, &info)) return out;
    }
  }
  out = detail::encode_by_reflection(message);
  return out;
}

std::optional<std::string> merge(std::span<const std::uint8_t> input, Message& message) {
  return Reader(input).message(message, 0);
}

std::optional<std::string> parse_into(std::span<const std::uint8_t> input, Message& message) {
  // Generated code is several times faster on small messages; it is used only where the
  // pre-scan shows that it reads what the read pass reads. Anything else, errors included,
  // goes through the read pass.
  if (PreScan::accepts(input, type_info(message)) &&
      message.ParseFromArray(input.data(), static_cast<int>(input.size()))) {
    return std::nullopt;
  }
  return detail::parse_by_reflection(input, message);
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace base
