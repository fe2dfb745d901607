// test-label: server
// The peer's options and the service subscriptions that follow from them and the permissions.

#include "libs/grabix/src/common/codec.h"
#include "src/server/connection/session_services.h"
#include "src/server/service.h"
#include "src/server/video_qos/video_qos.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/file_clipboard_stops.h"
#include "tests/fixtures/fake_privacy_platform.h"

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::ServerTestPeer;
using zqh_common::Task;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

class PeerOptions : public ControlledSide {
 protected:
  void SetUp() override {
    ControlledSide::SetUp();
    for (const char* name : {"monitor0", "monitor1", "clipboard", "file-clipboard", "mouse_cursor", "mouse_pos",
                             "window_focus", "audio"}) {
      auto service = ServiceState<ConnHandle>::create(name, false);
      services[name] = service;
      server->write([&](Server& s) { s.add_service(service); });
    }
  }
  std::set<std::string> subscribed(ConnId id) {
    std::set<std::string> names;
    for (auto& [name, service] : services) {
      if (service->is_subscribed(id)) names.insert(name);
    }
    return names;
  }
  ConnId only_connection() {
    for (int i = 0; i < 100; ++i) {
      auto ids = server->read([](const Server& s) {
        std::vector<ConnId> v;
        for (auto& [id, h] : s.connections) v.push_back(id);
        return v;
      });
      if (ids.size() == 1) return ids[0];
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::map<std::string, std::shared_ptr<ServiceState<ConnHandle>>> services;
};

TEST_F(PeerOptions, SubscriptionsFollowPermissionsAndChoices) {
  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  auto id = only_connection();
  ASSERT_NE(id, -1);
  EXPECT_EQ(subscribed(id), (std::set<std::string>{"audio", "clipboard", "monitor0", "mouse_cursor"}));

  zqh::Message option;
  auto* o = option.mutable_misc()->mutable_option();
  o->set_disable_keyboard(zqh::OptionMessage::Yes);
  o->set_follow_remote_window(zqh::OptionMessage::Yes);
  send_and_sync(*peer, option);
  EXPECT_EQ(subscribed(id), (std::set<std::string>{"audio", "monitor0", "window_focus"}));

  o->Clear();
  o->set_show_remote_cursor(zqh::OptionMessage::Yes);
  o->set_disable_audio(zqh::OptionMessage::Yes);
  send_and_sync(*peer, option);
  EXPECT_EQ(subscribed(id), (std::set<std::string>{"monitor0", "mouse_cursor", "mouse_pos", "window_focus"}));
}

TEST_F(PeerOptions, LoginOptionsApplyAndBlockInputNeedsPermission) {
  cfg::Config::set_option("enable-block-input", "N");
  cfg::update_temporary_password();
  auto [peer, response] = login(
      [](zqh::LoginRequest& lr) {
        lr.mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes);
        lr.mutable_option()->set_block_input(zqh::OptionMessage::Yes);
      },
      cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  auto id = only_connection();
  send_and_sync(*peer, zqh::Message());
  EXPECT_TRUE(subscribed(id).contains("file-clipboard"));
  bool refused = false;
  for (const auto& m : peer->seen) {
    refused |= m.has_misc() && m.misc().has_back_notification() &&
               m.misc().back_notification().block_input_state() == zqh::BackNotification::BlkOnFailed &&
               m.misc().back_notification().details() == "No permission";
  }
  EXPECT_TRUE(refused);
}

TEST_F(PeerOptions, VideoOptionsReachQualityControlAndTheCodecChoice) {
  cfg::update_temporary_password();
  auto [peer, response] = login(
      [](zqh::LoginRequest& lr) {
        auto* o = lr.mutable_option();
        o->set_image_quality(zqh::Best);
        o->set_custom_fps(60);
        o->mutable_supported_decoding()->set_ability_vp8(1);
        o->mutable_supported_decoding()->set_ability_vp9(1);
        o->mutable_supported_decoding()->set_prefer(zqh::SupportedDecoding::VP8);
      },
      cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  auto id = only_connection();
  send_and_sync(*peer, zqh::Message());
  auto user = [&] { return with_video_qos([&](VideoQoS& q) { return q.users().at(id); }); };
  ASSERT_TRUE(user().quality);
  EXPECT_EQ(user().quality->second.kind, QualityKind::Best);
  EXPECT_EQ(user().custom_fps, 60u);
  EXPECT_EQ(grabix::codec_choice().current(), grabix::VideoCodecKind::VP8);

  zqh::Message misc;
  misc.mutable_misc()->set_auto_adjust_fps(50);
  send_and_sync(*peer, misc);
  misc.mutable_misc()->set_client_record_status(true);
  send_and_sync(*peer, misc);
  zqh::Message option;
  option.mutable_misc()->mutable_option()->set_custom_fps(121);  // above 120: ignored
  option.mutable_misc()->mutable_option()->set_custom_image_quality(100 << 8);  // no named level: custom 2.0
  send_and_sync(*peer, option);
  EXPECT_EQ(user().auto_adjust_fps, 50u);
  EXPECT_TRUE(user().record);
  EXPECT_EQ(user().custom_fps, 60u);
  EXPECT_EQ(user().max_fps(), 50u);
  EXPECT_EQ(user().quality->second.kind, QualityKind::Custom);
  EXPECT_FLOAT_EQ(with_video_qos([](VideoQoS& q) { return q.ratio; }), 2.0f);

  option.mutable_misc()->mutable_option()->Clear();
  option.mutable_misc()->mutable_option()->mutable_supported_decoding()->set_ability_vp9(1);
  send_and_sync(*peer, option);
  EXPECT_EQ(grabix::codec_choice().current(), grabix::VideoCodecKind::VP9);
}

TEST_F(PeerOptions, DecodingsOfAnySessionKindLeaveTheCodecChoiceWithTheConnection) {
  cfg::Config::set_option("enable-camera", "Y");
  cfg::update_temporary_password();
  auto [peer, response] = login(
      [](zqh::LoginRequest& lr) {
        lr.mutable_view_camera();
        auto* decoding = lr.mutable_option()->mutable_supported_decoding();
        decoding->set_ability_vp8(1);
        decoding->set_ability_vp9(1);
        decoding->set_prefer(zqh::SupportedDecoding::VP8);
      },
      cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  send_and_sync(*peer, zqh::Message());
  EXPECT_EQ(grabix::codec_choice().current(), grabix::VideoCodecKind::VP8);
  peer.reset();
  for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(grabix::codec_choice().current(), grabix::VideoCodecKind::VP9);  // no connection left
}

// Turning file transfer off stops the file copy and paste of that connection alone.
TEST_F(PeerOptions, FileTransferTurnedOffStopsThatConnectionsFileClipboard) {
  vantor::testing::FileClipboardStops recorded;
  auto stops = [&] { return recorded.take(); };
  cfg::update_temporary_password();
  auto [peer, response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(response && response->has_peer_info());
  auto id = only_connection();
  cfg::update_temporary_password();
  auto [other, other_response] = login(nullptr, cfg::get_temporary_password());
  ASSERT_TRUE(other_response && other_response->has_peer_info());
  stops();

  zqh::Message option;
  option.mutable_misc()->mutable_option()->set_enable_file_transfer(zqh::OptionMessage::Yes);
  ASSERT_TRUE(send_and_sync(*peer, option));
  EXPECT_EQ(stops(), std::vector<int32_t>{});
  EXPECT_TRUE(subscribed(id).contains("file-clipboard"));
  option.mutable_misc()->mutable_option()->set_enable_file_transfer(zqh::OptionMessage::No);
  ASSERT_TRUE(send_and_sync(*peer, option));
  ASSERT_TRUE(send_and_sync(*other, zqh::Message()));
  EXPECT_EQ(stops(), std::vector<int32_t>{id});
  EXPECT_FALSE(subscribed(id).contains("file-clipboard"));
}

// Peers before 1.2.4 switch privacy mode with the option, and only with the keyboard permission;
// later peers send a toggle instead, so the option alone changes nothing.
TEST_F(PeerOptions, PrivacyModeOptionOnlyFromOlderPeersWithTheKeyboard) {
  struct Case {
    const char* version;
    const char* keyboard;
    bool switches;
  } cases[] = {{"1.2.3", "Y", true}, {"1.2.4", "Y", false}, {"1.3.0", "Y", false}, {"1.2.3", "N", false}};
  cfg::Config::set_option("enable-privacy-mode", "Y");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " keyboard " + c.keyboard);
    cfg::Config::set_option("enable-keyboard", c.keyboard);
    auto platform = testing::install_fake_privacy_platform();
    cfg::update_temporary_password();
    auto [peer, response] = login([&](zqh::LoginRequest& lr) { lr.set_version(c.version); }, cfg::get_temporary_password());
    ASSERT_TRUE(response && response->has_peer_info());
    auto privacy_states = [&] {
      std::vector<zqh::BackNotification::PrivacyModeState> states;
      for (const auto& m : peer->seen) {
        if (m.has_misc() && m.misc().has_back_notification() && m.misc().back_notification().privacy_mode_state() != 0)
          states.push_back(m.misc().back_notification().privacy_mode_state());
      }
      peer->seen.clear();
      return states;
    };
    zqh::Message option;
    option.mutable_misc()->mutable_option()->set_privacy_mode(zqh::OptionMessage::Yes);
    ASSERT_TRUE(send_and_sync(*peer, option));
    EXPECT_EQ(platform->on.load(), c.switches);
    using States = std::vector<zqh::BackNotification::PrivacyModeState>;
    EXPECT_EQ(privacy_states(), c.switches ? States{zqh::BackNotification::PrvOnSucceeded} : States{});
    option.mutable_misc()->mutable_option()->set_privacy_mode(zqh::OptionMessage::No);
    ASSERT_TRUE(send_and_sync(*peer, option));
    EXPECT_FALSE(platform->on.load());
    EXPECT_EQ(privacy_states(), c.switches ? States{zqh::BackNotification::PrvOffSucceeded} : States{});
    peer.reset();
    for (int i = 0; i < 200 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  privacy_mode::set_backend(nullptr);
}

}  // namespace
}  // namespace vantor::server
