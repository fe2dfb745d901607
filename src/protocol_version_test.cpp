// test-label: server
// What each side tells the other as its version: the protocol version, whatever the version of
// this build. Both sides gate features on it, so a build version here would make our own
// controlling side treat our controlled side as an old peer.

#include "libs/base/src/wire/values.h"
#include "libs/grabix/src/common/codec.h"
#include "src/client/login_state.h"
#include "tests/fixtures/controlled_side.h"

namespace vantor::server {
namespace {

using testing::ControlledSide;
namespace cfg = zqh_common::config;

struct Place {
  std::string name;
  std::function<void(zqh::LoginRequest&)> login_edit;
  bool screen_or_camera = false;
};

TEST_F(ControlledSide, EveryPlaceThatTellsOurVersionSendsTheProtocolVersion) {
  client::SessionLoginState controlling;
  controlling.peer_id = "123456789";
  EXPECT_EQ(controlling.build_login_request("", "", "secret").login_request().version(), "1.5.3") << "login request";

  // The controlled side's peer information, per session kind; screen and camera sessions also
  // carry the encodings this build can produce.
  cfg::Config::set_option("enable-camera", "Y");
  const std::vector<Place> places = {
      {"screen session", nullptr, true},
      {"camera session", [](zqh::LoginRequest& lr) { lr.mutable_view_camera(); }, true},
      {"file transfer", [](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); }, false},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    cfg::update_temporary_password();
    auto [peer, response] = login(place.login_edit, cfg::get_temporary_password());
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(response->has_peer_info()) << response->error();
    const auto& info = response->peer_info();
    EXPECT_EQ(info.version(), "1.5.3");
    if (place.screen_or_camera) {
      ASSERT_TRUE(info.has_encoding());
      EXPECT_TRUE(base::equals(info.encoding(), grabix::Encoder::supported_encoding()));
      EXPECT_TRUE(info.encoding().vp8());
      EXPECT_TRUE(info.encoding().av1());
    } else {
      EXPECT_FALSE(info.has_encoding());
    }
  }
}

}  // namespace
}  // namespace vantor::server
