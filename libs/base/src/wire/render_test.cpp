// test-label: wire
#include "libs/base/src/wire/render.h"

#include "libs/base/src/wire/codec.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(DebugRendering, RecordFormAndMembers) {
  EXPECT_EQ(debug_string(zqh::ViewCamera()),
            "ViewCamera { meta: Meta { unknown_fields: {}, cached_size: 0 } }");

  zqh::Message envelope;
  EXPECT_EQ(debug_string(envelope), "Message { union: absent, meta: Meta { unknown_fields: {}, cached_size: 0 } }");
  envelope.set_cursor_id(42);
  EXPECT_NE(debug_string(envelope).find("union: present(CursorId(42))"), std::string::npos);

  zqh::KeyEvent key;
  key.set_control_key(zqh::Alt);
  key.add_modifiers(zqh::Control);
  key.add_modifiers(zqh::Shift);
  EXPECT_EQ(debug_string(key),
            "KeyEvent { down: false, press: false, modifiers: [Control, Shift], mode: Legacy, "
            "union: present(ControlKey(Alt)), meta: Meta { unknown_fields: {}, cached_size: 0 } }");

  // Declaration order, oneof members only inside union.
  const std::string login = debug_string(zqh::LoginRequest());
  EXPECT_LT(login.find("option: absent"), login.find("video_ack_required"));
  EXPECT_EQ(login.find("view_camera"), std::string::npos);
  EXPECT_NE(login.find("qv_legacy_password: \"\", union: absent"), std::string::npos);

  zqh::PunchHoleResponse punch;
  punch.set_is_local(true);
  const std::string p = debug_string(punch);
  EXPECT_NE(p.find("webrtc_sdp_answer: \"\", union: present(IsLocal(true))"), std::string::npos) << p;
}

TEST(DebugRendering, Values) {
  zqh::OptionMessage options;
  options.set_image_quality(static_cast<zqh::ImageQuality>(1));
  options.set_block_input(static_cast<zqh::OptionMessage::BoolOption>(7));
  const std::string o = debug_string(options);
  EXPECT_NE(o.find("image_quality: 1,"), std::string::npos) << o;
  EXPECT_NE(o.find("block_input: 7,"), std::string::npos) << o;
  EXPECT_EQ(enum_debug_string(static_cast<zqh::ControlKey>(100)), "CtrlAltDel");
  EXPECT_EQ(enum_debug_string(static_cast<zqh::ControlKey>(80)), "80");
  EXPECT_EQ(enum_debug_string(zqh::PunchHoleResponse::OFFLINE), "OFFLINE");

  EXPECT_EQ(debug_bytes(std::string("\x00\x22\x41\xff", 4)), R"(b"\0\"A\xff")");
  EXPECT_EQ(debug_quoted_text("a\"\\\t\n\r\x01" "e\xcc\x81" "€"), R"("a\"\\\t\n\r\u{1}e\u{301}€")");
  // Text our own code set is not checked for UTF-8: a stray byte shows as itself and takes
  // no quote, newline or character after it into the log line.
  EXPECT_EQ(debug_quoted_text("\xc3\"x"), R"("\xc3\"x")");
  EXPECT_EQ(debug_quoted_text("\xe2\x82\nA"), R"("\xe2\x82\nA")");
  EXPECT_EQ(debug_quoted_text("\x80\xff\xf0"), R"("\x80\xff\xf0")");

  const struct {
    double value;
    const char* text;
  } doubles[] = {{2, "2.0"},       {1.5, "1.5"},   {-0.0, "-0.0"}, {1e16, "1e16"},
                 {1.5e16, "1.5e16"}, {1e-5, "1e-5"}, {0.0001, "0.0001"}, {123456.25, "123456.25"}};
  for (const auto& d : doubles) EXPECT_EQ(debug_double(d.value), d.text) << d.value;

  zqh::DisplayInfo display;
  display.set_scale(2);
  EXPECT_NE(debug_string(display).find("scale: 2.0,"), std::string::npos);
}

TEST(DebugRendering, UnknownFieldsAndMultiline) {
  auto parsed = parse<zqh::Misc>(std::string("\x98\x06\x05", 3));  // field 99, varint 5
  ASSERT_TRUE(parsed);
  EXPECT_NE(debug_string(*parsed.value).find(
                "unknown_fields: {99: Unknown { fixed32: [], fixed64: [], varint: [5], length_delimited: [] }}"),
            std::string::npos)
      << debug_string(*parsed.value);

  zqh::CaptureDisplays capture;
  capture.add_set(0);
  EXPECT_EQ(debug_string(capture, true),
            "CaptureDisplays {\n"
            "    add: [],\n"
            "    sub: [],\n"
            "    set: [\n"
            "        0,\n"
            "    ],\n"
            "    meta: Meta {\n"
            "        unknown_fields: {},\n"
            "        cached_size: 0,\n"
            "    },\n"
            "}");
}

TEST(Renderings, SecretsAreRedacted) {
  zqh::LoginRequest login;
  login.set_password(std::string(32, '\x11'));
  login.set_qv_legacy_password("hunter2");
  login.mutable_os_login()->set_password("os-secret");
  login.set_my_id("123");
  zqh::Message envelope;
  *envelope.mutable_login_request() = login;
  for (const std::string& out : {debug_string(envelope), text_string(envelope), debug_string(login, true)}) {
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("os-secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("\\021"), std::string::npos) << out;
    EXPECT_EQ(out.find("\\x11"), std::string::npos) << out;
    EXPECT_NE(out.find("<redacted>"), std::string::npos) << out;
    EXPECT_NE(out.find("123"), std::string::npos) << out;
  }
  zqh::PunchHoleRequest punch;
  punch.set_licence_key("KEY-123");
  EXPECT_EQ(debug_string(punch).find("KEY-123"), std::string::npos);
}

// A switch of sides logs the new controlling side in by the switch id alone (no password), so
// the id is as much a secret as a password, wherever it travels.
TEST(Renderings, SwitchSidesIdsAreRedacted) {
  const std::string id = "switch-id-0123ab";
  zqh::Message request;
  request.mutable_misc()->mutable_switch_sides_request()->set_uuid(id);
  zqh::Message response;
  response.mutable_switch_sides_response()->set_uuid(id);
  response.mutable_switch_sides_response()->mutable_lr()->set_my_id("123");
  for (const zqh::Message* m : {&request, &response}) {
    for (const std::string& out : {debug_string(*m), debug_string(*m, true), text_string(*m)}) {
      EXPECT_EQ(out.find(id), std::string::npos) << out;
      EXPECT_NE(out.find("<redacted>"), std::string::npos) << out;
    }
  }
}

TEST(TextRendering, OnlySetFields) {
  EXPECT_EQ(text_string(zqh::DisplayInfo()), "");
  EXPECT_NE(debug_string(zqh::DisplayInfo()), "");
  zqh::DisplayInfo display;
  display.set_width(1920);
  display.set_name("HDMI-1");
  EXPECT_EQ(text_string(display), "width: 1920 name: \"HDMI-1\"");
  EXPECT_EQ(text_string(display, true), "width: 1920\nname: \"HDMI-1\"\n");
}

}  // namespace
}  // namespace base
