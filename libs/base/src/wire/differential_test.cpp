// test-label: wire
// Random messages of every type: our encoding parses with stock protobuf into an equal value,
// and stock protobuf's encoding parses with ours into an equal value.
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/values.h"
#include "tests/fixtures/random_message.h"

#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace base {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

std::vector<const Descriptor*> all_types() {
  std::vector<const Descriptor*> types;
  for (const auto* file : {zqh::Message::descriptor()->file(),
                           zqh::RendezvousMessage::descriptor()->file()}) {
    for (int i = 0; i < file->message_type_count(); ++i) types.push_back(file->message_type(i));
  }
  return types;
}

std::unique_ptr<Message> make(const Descriptor* type) {
  return std::unique_ptr<Message>(
      MessageFactory::generated_factory()->GetPrototype(type)->New());
}

TEST(WireDifferential, EveryTypeBothDirections) {
  std::mt19937_64 rng(20261217);
  const auto types = all_types();
  ASSERT_EQ(types.size(), 113u + 30u);
  for (const Descriptor* type : types) {
    for (int round = 0; round < 40; ++round) {
      auto original = make(type);
      vantor::testkit::fill_random(*original, rng);

      // The generated-code shortcut writes what the write pass writes.
      const std::string ours = encode(*original);
      ASSERT_EQ(ours, detail::encode_by_reflection(*original)) << type->name();

      // Ours → stock.
      ASSERT_EQ(ours.size(), encoded_size(*original)) << type->name();
      auto by_stock = make(type);
      ASSERT_TRUE(by_stock->ParseFromString(detail::encode_by_reflection(*original))) << type->name();
      ASSERT_TRUE(equals(*original, *by_stock))
          << type->name() << "\n" << original->DebugString() << "---\n" << by_stock->DebugString();

      // Stock → ours.
      const std::string stock = original->SerializeAsString();
      auto by_us = make(type);
      auto error = parse_into(as_bytes(stock), *by_us);
      ASSERT_FALSE(error.has_value()) << type->name() << ": " << *error;
      ASSERT_TRUE(equals(*original, *by_us))
          << type->name() << "\n" << original->DebugString() << "---\n" << by_us->DebugString();
      auto by_read_pass = make(type);
      ASSERT_FALSE(detail::parse_by_reflection(as_bytes(stock), *by_read_pass).has_value()) << type->name();
      ASSERT_TRUE(equals(*by_read_pass, *by_us)) << type->name();

      // Both encodings carry the same fields, so they have the same length.
      EXPECT_EQ(ours.size(), stock.size()) << type->name();
    }
  }
}

// A video frame writes its display before the oneof member that comes first by number: the
// shortcut moves the records of small messages and leaves large ones to the write pass.
TEST(WireDifferential, MovedRecordsOnBothSidesOfTheReorderLimit) {
  for (size_t payload : {0u, 100u, 4000u, 4096u, 5000u, 1u << 20}) {
    zqh::Message m;
    auto* frame = m.mutable_video_frame();
    frame->set_display(3);
    auto* packet = frame->mutable_vp9s()->add_frames();
    packet->set_data(std::string(payload, '\x5a'));
    packet->set_key(true);
    frame->mutable_vp9s()->add_frames()->set_pts(7);
    const std::string ours = encode(m);
    EXPECT_EQ(ours, detail::encode_by_reflection(m)) << payload;
    zqh::Message back;
    ASSERT_FALSE(parse_into(as_bytes(ours), back).has_value()) << payload;
    EXPECT_TRUE(equals(m, back)) << payload;
  }
}

// Unknown fields, among them a known number with another wire type (which only the generated
// parser keeps), are written the write pass's way wherever they sit.
TEST(WireDifferential, UnknownFieldsAtAnyLevelAreWrittenOurWay) {
  const struct {
    const char* name;
    std::string key_event;  // the body of the message's key event
  } cases[] = {
      {"unknown number", std::string("\x08\x01\xa0\x06\x05\x20\x61", 7)},
      {"known number, fixed32", std::string("\x0d\x01\x00\x00\x00\x20\x61", 7)},
      {"known number, length-delimited", std::string("\x22\x01\x61\x08\x01", 5)},
  };
  for (const auto& c : cases) {
    std::string framed(1, static_cast<char>((zqh::Message::kKeyEventFieldNumber << 3) | 2));
    framed += static_cast<char>(c.key_event.size());
    framed += c.key_event;
    zqh::Message m;
    ASSERT_TRUE(m.ParseFromString(framed)) << c.name;
    ASSERT_FALSE(m.key_event().GetReflection()->GetUnknownFields(m.key_event()).empty()) << c.name;
    EXPECT_EQ(encode(m), detail::encode_by_reflection(m)) << c.name;
  }
}

// Inputs that the generated parser reads differently from the read pass, or not at all, next to
// near forms that both read alike: the parse shortcut must give the read pass's answer for each.
TEST(WireDifferential, ShortcutParseAgreesWithReadPassOnEdgeForms) {
  const auto bytes = [](std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
  };
  // A record of the envelope (field 10 is the mouse event, 15 the key event) around `body`.
  const auto framed = [](char tag, const std::string& body) {
    return std::string{tag, static_cast<char>(body.size())} + body;
  };
  const auto mouse = [&](const std::string& body) { return framed(0x52, body); };
  const auto key = [&](const std::string& body) { return framed(0x7a, body); };
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty input", ""},
      {"empty nested message", mouse("")},
      {"int32 at its limits", mouse(bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x07, 0x10, 0x01}))},
      {"int32 beyond its range", mouse(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x08}))},
      {"negative int32 in ten bytes",
       mouse(bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}))},
      {"uint32 in five bytes", key(bytes({0x20, 0xff, 0xff, 0xff, 0xff, 0x0f}))},
      {"uint32 past 32 bits", key(bytes({0x20, 0xff, 0xff, 0xff, 0xff, 0x1f}))},
      {"bool in eleven bytes",
       key(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}))},
      {"bool with a tenth byte of 2",
       key(bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}))},
      {"packed enums", key(bytes({0x42, 0x03, 0x01, 0x02, 0x03}))},
      {"packed enum beyond int32", key(bytes({0x42, 0x05, 0x80, 0x80, 0x80, 0x80, 0x08}))},
      {"packed run past its message", key(bytes({0x42, 0x05, 0x01}))},
      {"unpacked enums", key(bytes({0x40, 0x01, 0x40, 0x02}))},
      {"valid UTF-8 oneof text", key(bytes({0x32, 0x02, 0xc3, 0xa9}))},
      {"overlong UTF-8 oneof text", key(bytes({0x32, 0x02, 0xc0, 0x80}))},
      {"oneof member after the fields that follow it by number",
       key(bytes({0x08, 0x01, 0x48, 0x01, 0x20, 0x61}))},
      {"the same message member twice", mouse(bytes({0x08, 0x01})) + mouse(bytes({0x10, 0x02}))},
      {"two members of the envelope", mouse(bytes({0x08, 0x01})) + key(bytes({0x20, 0x61}))},
      {"unknown varint and length-delimited fields", mouse(bytes({0xa0, 0x06, 0x05, 0xaa, 0x06, 0x01, 0x00}))},
      {"unknown group", mouse(bytes({0xa3, 0x06, 0x08, 0x01, 0xa4, 0x06}))},
      {"known number with another wire type", mouse(bytes({0x0d, 0x01, 0x00, 0x00, 0x00}))},
      {"tag of field zero", mouse(bytes({0x00, 0x01}))},
      {"length past the input", bytes({0x52, 0x05, 0x08, 0x01})},
  };
  for (const auto& c : cases) {
    zqh::Message by_shortcut;
    zqh::Message by_read_pass;
    const auto error = parse_into(as_bytes(c.input), by_shortcut);
    const auto read_pass_error = detail::parse_by_reflection(as_bytes(c.input), by_read_pass);
    ASSERT_EQ(error, read_pass_error) << c.name;
    EXPECT_TRUE(equals(by_shortcut, by_read_pass))
        << c.name << "\n" << by_shortcut.DebugString() << "---\n" << by_read_pass.DebugString();
    EXPECT_EQ(encode(by_shortcut), encode(by_read_pass)) << c.name;
  }
}

// Damaged encodings either fail with one of the fixed texts or parse into a message whose
// encoding is stable; the generated-code shortcut of parsing gives the read pass's answer.
TEST(WireDifferential, DamagedInputFailsCleanlyOrRoundTrips) {
  const std::vector<std::string> known_errors = {
      "Unexpected EOF", "Unexpected wire type", "Incorrect tag", "Incorrect varint",
      "Invalid UTF-8 sequence", "Over recursion limit", "Truncated message",
      "New limit must not be greater than current limit"};
  std::mt19937_64 rng(7);
  for (const Descriptor* type : all_types()) {
    for (int round = 0; round < 20; ++round) {
      auto original = make(type);
      vantor::testkit::fill_random(*original, rng);
      std::string bytes = encode(*original);
      if (bytes.empty()) continue;
      for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
      }
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      auto damaged = make(type);
      auto error = parse_into(as_bytes(bytes), *damaged);
      auto by_read_pass = make(type);
      auto read_pass_error = detail::parse_by_reflection(as_bytes(bytes), *by_read_pass);
      ASSERT_EQ(error, read_pass_error) << type->name();
      ASSERT_EQ(encode(*damaged), encode(*by_read_pass)) << type->name();
      if (error) {
        const bool known = std::find(known_errors.begin(), known_errors.end(), *error) != known_errors.end() ||
                           error->rfind("Value too large for i32: ", 0) == 0;
        EXPECT_TRUE(known) << type->name() << ": " << *error;
        continue;
      }
      const std::string again = encode(*damaged);
      auto reparsed = make(type);
      ASSERT_FALSE(parse_into(as_bytes(again), *reparsed).has_value()) << type->name();
      EXPECT_EQ(encode(*reparsed), again) << type->name();
    }
  }
}

}  // namespace
}  // namespace base
