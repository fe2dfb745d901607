// test-label: server
#include "src/server/connection/message_names.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

zqh::Message misc(std::function<void(zqh::Misc&)> f) {
  zqh::Message m;
  f(*m.mutable_misc());
  return m;
}

TEST(SessionScopeCheck, Table) {
  zqh::Message hash, test_delay, key, file_action, empty, pf;
  hash.mutable_hash();
  test_delay.mutable_test_delay();
  key.mutable_key_event();
  file_action.mutable_file_action();
  pf.mutable_port_forward_channel();
  auto chat = misc([](zqh::Misc& m) { m.mutable_chat_message(); });
  auto close = misc([](zqh::Misc& m) { m.set_close_reason("bye"); });
  auto refresh = misc([](zqh::Misc& m) { m.set_refresh_video(true); });
  auto switch_sides = misc([](zqh::Misc& m) { m.mutable_switch_sides_request(); });
  auto persistent = misc([](zqh::Misc& m) { m.mutable_option()->set_terminal_persistent(zqh::OptionMessage::Yes); });
  auto bad_persistent = misc([](zqh::Misc& m) { m.mutable_option()->set_terminal_persistent(zqh::OptionMessage::BoolOption(5)); });
  auto decoding_only = misc([](zqh::Misc& m) { m.mutable_option()->mutable_supported_decoding(); });
  auto decoding_fps = misc([](zqh::Misc& m) {
    m.mutable_option()->mutable_supported_decoding();
    m.mutable_option()->set_custom_fps(30);
  });
  struct Case {
    SessionScope scope;
    const zqh::Message* msg;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {SessionScope::Unknown, &hash, "session.auth_type"},
      {SessionScope::Unknown, &chat, "session.auth_type"},
      {SessionScope::Unknown, &close, std::nullopt},
      {SessionScope::Unknown, &test_delay, std::nullopt},
      {SessionScope::Remote, &file_action, std::nullopt},
      {SessionScope::Terminal, &persistent, std::nullopt},
      {SessionScope::Terminal, &bad_persistent, "misc.option"},
      {SessionScope::ViewCamera, &key, std::nullopt},
      {SessionScope::ViewCamera, &file_action, "file_action"},
      {SessionScope::PortForward, &decoding_fps, "misc.option"},
      {SessionScope::PortForward, &decoding_only, std::nullopt},
      {SessionScope::PortForward, &pf, std::nullopt},
      {SessionScope::FileTransfer, &switch_sides, "misc.switch_sides_request"},
      {SessionScope::FileTransfer, &refresh, std::nullopt},
      {SessionScope::FileTransfer, &empty, "empty"},
      {SessionScope::FileTransfer, &hash, "message.other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out_of_scope_name(c.scope, *c.msg), c.name) << scope_name(c.scope) << " " << c.msg->ShortDebugString();
  }
}

TEST(SessionScopeCheck, OptionFilters) {
  zqh::OptionMessage undefined_quality;
  undefined_quality.set_image_quality(zqh::ImageQuality(1));
  auto f = camera_option_filter(undefined_quality);
  EXPECT_FALSE(f.kept);
  EXPECT_FALSE(f.dropped);

  zqh::OptionMessage mixed;
  mixed.set_custom_fps(30);
  mixed.set_disable_keyboard(zqh::OptionMessage::Yes);
  f = camera_option_filter(mixed);
  ASSERT_TRUE(f.kept);
  EXPECT_EQ(f.kept->custom_fps(), 30);
  EXPECT_EQ(f.kept->disable_keyboard(), zqh::OptionMessage::NotSet);
  EXPECT_TRUE(f.dropped);

  f = scoped_login_option(SessionScope::FileTransfer, mixed);
  EXPECT_FALSE(f.kept);
  EXPECT_TRUE(f.dropped);
  f = scoped_login_option(SessionScope::Remote, mixed);
  EXPECT_TRUE(f.kept);
  EXPECT_FALSE(f.dropped);
  EXPECT_FALSE(scoped_runtime_option(SessionScope::FileTransfer, mixed));
}

}  // namespace
}  // namespace vantor::server
