// test-label: api
// Peer lists of the main window: stored peers newest first with an empty "hash" even when a
// password is saved, the filtered list, favourites with LAN peers, peer options and aliases.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using zqh_common::config::PeerProfile;
using namespace std::chrono_literals;

using namespace testkit::wire_calls;

// Stores a peer whose file is `age` seconds old.
void store_peer(const std::string& id, const std::string& user, int age, const std::string& password = "") {
  PeerProfile p = PeerProfile::load(id);
  p.info = {user, user + "-host", "Linux"};
  p.password.assign(password.begin(), password.end());
  if (id == "p2") p.options["alias"] = "office";
  PeerProfile::store(p, id);
  std::filesystem::last_write_time(PeerProfile::path(id),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
}

std::vector<std::string> ids_of(const std::string& list_text) {
  std::vector<std::string> ids;
  for (auto& r : json::parse(list_text)) ids.push_back(r.at("id"));
  return ids;
}

class PeerLists : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    // Registered on this thread, so that the stream exists before the first push.
    ASSERT_TRUE(ops::start_global_event_stream(PortSink{kMain}, "main"));
  }
  void TearDown() override { reply(port_++, [](int64_t p) { wire_stop_global_event_stream(p, text("main")); }); }
  // The "peers" of the next event `name` on the main stream.
  std::optional<std::string> next_event(const std::string& name) {
    std::optional<std::string> found;
    PortCapture::instance().wait(kMain, 5s, [&](const std::vector<json>& posts) {
      for (auto& p : posts) {
        if (!p.is_array() || p.size() != 2 || !p[1].is_string()) continue;
        auto e = json::parse(p[1].get<std::string>(), nullptr, false);
        if (e.is_object() && e.value("name", "") == name) found = e.at("peers").get<std::string>();
      }
      return found.has_value();
    });
    if (!found) ADD_FAILURE() << "main stream: " << json(PortCapture::instance().posts(kMain));
    return found;
  }
  static constexpr int64_t kMain = 14000;
  int64_t port_ = 14001;
  testkit::TempConfigHome home_;
};

TEST_F(PeerLists, RecentPeersNewestFirstWithoutPasswordHashes) {
  reply(port_++, [](int64_t p) { wire_main_load_recent_peers(p); });
  EXPECT_EQ(next_event("load_recent_peers"), "") << "no stored peer: the empty text";
  PortCapture::instance().clear();

  store_peer("p1", "ann", 300, "salted-password-bytes");
  store_peer("p2", "bob", 100);
  store_peer("p3", "cyd", 200);
  reply(port_++, [](int64_t p) { wire_main_load_recent_peers(p); });
  auto peers = next_event("load_recent_peers");
  ASSERT_TRUE(peers);
  EXPECT_EQ(ids_of(*peers), (std::vector<std::string>{"p2", "p3", "p1"}));
  for (auto& r : json::parse(*peers)) EXPECT_EQ(r.at("hash"), "") << r;
  EXPECT_EQ(json::parse(*peers)[0],
            (json{{"id", "p2"}, {"username", "bob"}, {"hostname", "bob-host"}, {"platform", "Linux"},
                  {"alias", "office"}, {"hash", ""}}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_peer_has_password(p, text("p1")); }), json::array({0, true}));
  EXPECT_EQ(sync(wire_main_get_peer_sync(text("p1"))).at(0).get<std::string>().find("salted"), std::string::npos);

  struct Case {
    const char* filter;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["p1","p3","nobody"])", {"p3", "p1"}}, {"[]", {"p2", "p3", "p1"}}, {"not json", {"p2", "p3", "p1"}},
      {R"([1])", {"p2", "p3", "p1"}},
  };
  for (const auto& c : cases) {
    auto r = reply(port_++, [&](int64_t p) { wire_main_load_recent_peers_for_ab(p, text(c.filter)); });
    EXPECT_EQ(ids_of(r.at(1)), c.want) << c.filter;
  }

  reply(port_++, [](int64_t p) { wire_main_forget_password(p, text("p1")); });
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_peer_has_password(p, text("p1")); }), json::array({0, false}));
  reply(port_++, [](int64_t p) { wire_main_remove_peer(p, text("p3")); });
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_peer_exists(p, text("p3")); }), json::array({0, false}));
}

TEST_F(PeerLists, FavouritesTakeStoredPeersThenLanPeers) {
  store_peer("p1", "ann", 200);
  store_peer("p2", "bob", 100);
  zqh_common::config::LanPeers::store({{"p1", "lan-ann", "h1", "Linux"}, {"lan9", "dee", "h9", "Windows"},
                                        {"lan8", "eve", "h8", "Linux"}});
  auto* favs = new_StringList_0(3);
  favs->ptr[0] = text("lan9");
  favs->ptr[1] = text("p1");
  favs->ptr[2] = text("gone");
  reply(port_++, [&](int64_t p) { wire_main_store_fav(p, favs); });
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_fav(p); }), json::array({0, {"lan9", "p1", "gone"}}));
  reply(port_++, [](int64_t p) { wire_main_load_fav_peers(p); });
  auto peers = next_event("load_fav_peers");
  ASSERT_TRUE(peers);
  EXPECT_EQ(ids_of(*peers), (std::vector<std::string>{"p1", "lan9"}));
  EXPECT_EQ(json::parse(*peers)[0].at("username"), "ann") << "the stored profile wins over the LAN entry";
  EXPECT_EQ(json::parse(*peers)[1],
            (json{{"id", "lan9"}, {"username", "dee"}, {"hostname", "h9"}, {"platform", "Windows"}, {"alias", ""},
                  {"hash", ""}}));
}

TEST_F(PeerLists, PeerOptionsAliasesAndUiOptions) {
  reply(port_++, [](int64_t p) { wire_main_set_peer_alias(p, text("p5"), text("lab")); });
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(text("p5"), text("alias"))), json::array({"lab", true}));
  reply(port_++, [](int64_t p) { wire_main_set_peer_option(p, text("p5"), text("alias"), text("")); });
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_peer_option(p, text("p5"), text("alias")); }),
            json::array({0, ""}));
  EXPECT_FALSE(PeerProfile::load("p5").options.contains("alias"));
  EXPECT_EQ(sync(wire_main_set_peer_ui_option_sync(text("p5"), text("tab"), text("2"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_get_peer_ui_option_sync(text("p5"), text("tab"))), json::array({"2", true}));
  auto stored = json::parse(reply(port_++, [](int64_t p) { wire_main_get_new_stored_peers(p); }).at(1).get<std::string>());
  EXPECT_TRUE(std::find(stored.begin(), stored.end(), "p5") != stored.end()) << stored;
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_new_stored_peers(p); }), json::array({0, "[]"}));
}

}  // namespace
}  // namespace vantor::ui_ffi
