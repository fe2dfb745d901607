#include "libs/base/src/wire/render.h"

#include "libs/base/src/wire/codec.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace base {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// A rendered value before it is laid out on one line or many.
struct Node {
  enum Kind { kScalar, kRecord, kList, kMap, kWrapper } kind = kScalar;
  std::string text;                                  // scalar text, record or wrapper name
  std::vector<std::string> names;                    // member names or map keys
  std::vector<Node> children;                        // members, elements or entries

  static Node scalar(std::string text) { return {kScalar, std::move(text), {}, {}}; }
  static Node of(Kind kind, std::string name = {}) { return {kind, std::move(name), {}, {}}; }
  static Node wrapper(std::string name, Node inner) {
    Node n = of(kWrapper, std::move(name));
    n.add("", std::move(inner));
    return n;
  }
  void add(std::string name, Node child) {
    names.push_back(std::move(name));
    children.push_back(std::move(child));
  }
};

void layout(const Node& node, bool multiline, int depth, std::string& out) {
  const std::string indent(multiline ? 4 * depth : 0, ' ');
  const std::string inner_indent(multiline ? 4 * (depth + 1) : 0, ' ');
  auto items = [&](const char* open, const char* close, bool named, const char* name_sep) {
    if (node.children.empty()) {
      out += open;
      out += close;
      return;
    }
    out += open;
    out += multiline ? "\n" : (node.kind == Node::kRecord ? " " : "");
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (multiline) out += inner_indent;
      if (named) {
        out += node.names[i];
        out += name_sep;
      }
      layout(node.children[i], multiline, depth + 1, out);
      if (multiline) {
        out += ",\n";
      } else if (i + 1 < node.children.size()) {
        out += ", ";
      }
    }
    if (multiline) out += indent;
    out += node.kind == Node::kRecord && !multiline ? " " : "";
    out += close;
  };
  switch (node.kind) {
    case Node::kScalar:
      out += node.text;
      return;
    case Node::kRecord:
      out += node.text;
      out += ' ';
      items("{", "}", true, ": ");
      return;
    case Node::kList:
      items("[", "]", false, "");
      return;
    case Node::kMap:
      items("{", "}", true, ": ");
      return;
    case Node::kWrapper:
      out += node.text;
      out += '(';
      layout(node.children.front(), multiline, depth, out);
      out += ')';
      return;
  }
}

const std::set<std::string>& secret_fields() {
  static const std::set<std::string> names = {
      "zqh.LoginRequest.password",        "zqh.LoginRequest.qv_legacy_password",
      "zqh.LoginRequest.trusted_device_v2_token", "zqh.LoginResponse.trusted_device_v2_token",
      "zqh.OSLogin.password",             "zqh.ElevationRequestWithLogon.password",
      "zqh.Auth2FA.code",                 "zqh.PunchHoleRequest.licence_key",
      "zqh.PunchHoleRequest.token",       "zqh.RequestRelay.licence_key",
      "zqh.RequestRelay.token",           "zqh.HealthCheck.token",
      // A switch of sides logs in by this id alone.
      "zqh.SwitchSidesRequest.uuid",      "zqh.SwitchSidesResponse.uuid",
  };
  return names;
}

std::string hex_lower(std::uint32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

bool is_combining_mark(std::uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Control, format and separator characters that print as nothing.
bool is_unprintable(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000;
}

// Not a code point: a byte that starts no valid UTF-8 sequence.
constexpr std::uint32_t kInvalidByte = 0xFFFFFFFF;

// Decodes one code point. Parsed strings are valid UTF-8, but text set by our own code is not
// checked: a byte that starts no valid sequence is taken alone as kInvalidByte, so that it
// cannot swallow a quote or a newline after it.
std::uint32_t next_code_point(std::string_view s, size_t& i) {
  const auto c = static_cast<std::uint8_t>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (len > 1 && (i + len > s.size() || !is_valid_utf8(s.substr(i, static_cast<size_t>(len))))) {
    ++i;
    return kInvalidByte;
  }
  std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

class DebugRenderer {
 public:
  Node message(const Message& m) {
    const auto& d = *m.GetDescriptor();
    const Reflection& r = *m.GetReflection();
    Node node = Node::of(Node::kRecord, d.name());
    for (int i = 0; i < d.field_count(); ++i) {
      const FieldDescriptor& f = *d.field(i);
      if (f.real_containing_oneof()) continue;
      node.add(f.name(), field(m, r, f));
    }
    for (int i = 0; i < d.real_oneof_decl_count(); ++i) {
      const FieldDescriptor* member = r.GetOneofFieldDescriptor(m, d.oneof_decl(i));
      node.add(d.oneof_decl(i)->name(),
                              member ? Node::wrapper("present", Node::wrapper(capitalised(member->name()),
                                                                               value(m, r, *member, -1)))
                                     : Node::scalar("absent"));
    }
    node.add("meta", meta(m, r));
    return node;
  }

 private:
  static std::string capitalised(const std::string& snake) {
    std::string out;
    bool upper = true;
    for (char c : snake) {
      if (c == '_') {
        upper = true;
        continue;
      }
      out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
    return out;
  }

  Node field(const Message& m, const Reflection& r, const FieldDescriptor& f) {
    if (f.is_repeated()) {
      Node list = Node::of(Node::kList, "");
      for (int i = 0, n = r.FieldSize(m, &f); i < n; ++i) list.add("", value(m, r, f, i));
      return list;
    }
    if (f.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      return r.HasField(m, &f) ? Node::wrapper("present", value(m, r, f, -1)) : Node::scalar("absent");
    }
    return value(m, r, f, -1);
  }

  // One value; `index` -1 for a singular field or oneof member.
  Node value(const Message& m, const Reflection& r, const FieldDescriptor& f, int index) {
    const bool rep = index >= 0;
    switch (f.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return Node::scalar(std::to_string(rep ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f)));
      case FieldDescriptor::CPPTYPE_INT64:
        return Node::scalar(std::to_string(rep ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f)));
      case FieldDescriptor::CPPTYPE_UINT32:
        return Node::scalar(std::to_string(rep ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f)));
      case FieldDescriptor::CPPTYPE_UINT64:
        return Node::scalar(std::to_string(rep ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f)));
      case FieldDescriptor::CPPTYPE_BOOL:
        return Node::scalar((rep ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f)) ? "true" : "false");
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return Node::scalar(debug_double(rep ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f)));
      case FieldDescriptor::CPPTYPE_ENUM:
        return Node::scalar(enum_debug_string(
            *f.enum_type(), rep ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f)));
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = rep ? r.GetRepeatedStringReference(m, &f, index, &scratch)
                                   : r.GetStringReference(m, &f, &scratch);
        if (is_secret_field(f) && !s.empty()) return Node::scalar(std::string(kRedacted));
        return Node::scalar(f.type() == FieldDescriptor::TYPE_BYTES ? debug_bytes(s) : debug_quoted_text(s));
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return message(rep ? r.GetRepeatedMessage(m, &f, index) : r.GetMessage(m, &f));
      default:
        return Node::scalar("?");
    }
  }

  static Node numbers(const std::vector<std::uint64_t>& values) {
    Node list = Node::of(Node::kList, "");
    for (auto v : values) list.add("", Node::scalar(std::to_string(v)));
    return list;
  }

  Node meta(const Message& m, const Reflection& r) {
    const UnknownFieldSet& set = r.GetUnknownFields(m);
    Node store = Node::of(Node::kMap, "");
    std::vector<int> order;
    for (int i = 0; i < set.field_count(); ++i) {
      const int number = set.field(i).number();
      if (std::find(order.begin(), order.end(), number) == order.end()) order.push_back(number);
    }
    for (int number : order) {
      std::vector<std::uint64_t> fixed32, fixed64, varint;
      Node delimited = Node::of(Node::kList, "");
      for (int i = 0; i < set.field_count(); ++i) {
        const UnknownField& u = set.field(i);
        if (u.number() != number) continue;
        switch (u.type()) {
          case UnknownField::TYPE_FIXED32: fixed32.push_back(u.fixed32()); break;
          case UnknownField::TYPE_FIXED64: fixed64.push_back(u.fixed64()); break;
          case UnknownField::TYPE_VARINT: varint.push_back(u.varint()); break;
          case UnknownField::TYPE_LENGTH_DELIMITED: {
            std::vector<std::uint64_t> bytes(u.length_delimited().begin(), u.length_delimited().end());
            for (auto& b : bytes) b &= 0xFF;
            delimited.add("", numbers(bytes));
            break;
          }
          default: break;
        }
      }
      Node entry = Node::of(Node::kRecord, "Unknown");
      entry.add("fixed32", numbers(fixed32));
      entry.add("fixed64", numbers(fixed64));
      entry.add("varint", numbers(varint));
      entry.add("length_delimited", std::move(delimited));
      store.add(std::to_string(number), std::move(entry));
    }
    Node node = Node::of(Node::kRecord, "Meta");
    node.add("unknown_fields", std::move(store));
    node.add("cached_size", Node::scalar(std::to_string(m.GetCachedSize())));
    return node;
  }
};

// Text-format printer for a secret field: the value is replaced, never printed.
class RedactedValuePrinter : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& value,
                   google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(value.empty() ? "\"\"" : "\"" + std::string(kRedacted) + "\"");
  }
  void PrintBytes(const std::string& value,
                  google::protobuf::TextFormat::BaseTextGenerator* generator) const override {
    PrintString(value, generator);
  }
};

}  // namespace

bool is_secret_field(const FieldDescriptor& field) {
  return secret_fields().count(field.full_name()) > 0;
}

std::string debug_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(v);
  char buf[64];
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);  // e.g. 1.5e+16, 1e-05
    const size_t e = s.find('e');
    std::string exponent = s.substr(e + 1);
    const bool negative = exponent.front() == '-';
    exponent.erase(0, exponent.front() == '-' || exponent.front() == '+' ? 1 : 0);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_quoted_text(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const std::uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp == kInvalidByte) {
      out += "\\x" + std::string(static_cast<std::uint8_t>(s[start]) < 0x10 ? "0" : "") +
             hex_lower(static_cast<std::uint8_t>(s[start]));
    } else if (is_unprintable(cp) || is_combining_mark(cp)) {
      out += "\\u{" + hex_lower(cp) + "}";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out + "\"";
}

std::string debug_bytes(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out = "b\"";
  for (char ch : bytes) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "\\x";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        }
    }
  }
  return out + "\"";
}

std::string enum_debug_string(const google::protobuf::EnumDescriptor& type, int number) {
  const auto* value = type.FindValueByNumber(number);
  return value ? value->name() : std::to_string(number);
}

std::string debug_string(const Message& message, bool multiline) {
  std::string out;
  layout(DebugRenderer().message(message), multiline, 0, out);
  return out;
}

std::string text_string(const Message& message, bool multiline) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(!multiline);
  // One printer per secret field of the types that can appear below this message.
  std::vector<const FieldDescriptor*> secrets;
  std::vector<const google::protobuf::Descriptor*> pending = {message.GetDescriptor()};
  std::set<const google::protobuf::Descriptor*> seen;
  while (!pending.empty()) {
    const auto* d = pending.back();
    pending.pop_back();
    if (!seen.insert(d).second) continue;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (is_secret_field(*f)) secrets.push_back(f);
      if (f->message_type()) pending.push_back(f->message_type());
    }
  }
  for (const FieldDescriptor* f : secrets) {
    printer.RegisterFieldValuePrinter(f, new RedactedValuePrinter);
  }
  std::string out;
  printer.PrintToString(message, &out);
  if (!multiline && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace base
