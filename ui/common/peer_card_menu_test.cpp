// test-label: ui
// The card menus of the recent, favourite and discovered tabs per platform and kind, and their
// actions on the stand-in core: favourites without duplicates, deletes per tab, the relay switch.
#include "ui/common/peer_card_menu.h"

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

QString same(const QString& key) { return key; }

Peer peerOn(const char* platform, const char* alias = "") {
  Peer peer;
  peer.id = "123456789";
  peer.platform = platform;
  peer.alias = alias;
  return peer;
}

std::vector<QString> labels(const std::vector<PeerMenuItem>& items) {
  std::vector<QString> out;
  for (const PeerMenuItem& item : items) out.push_back(item.action == PeerAction::divider ? "-" : item.label);
  return out;
}

TEST(PeerCardMenuTest, ConnectionEntriesPerPlatform) {
  const std::vector<QString> windows = {"Connect",      "Transfer file", "Terminal (beta)",
                                        "Terminal (Run as administrator) (beta)", "TCP tunneling", "-",
                                        "Request approval", "Always connect via relay"};
  struct Case {
    const char* platform;
    std::vector<QString> main;
    std::vector<QString> approval;
  };
  const std::vector<Case> cases = {
      {"Windows", windows,
       {"Connect", "Transfer file", "Terminal (beta)", "Terminal (Run as administrator) (beta)", "TCP tunneling"}},
      {"Android",
       {"Connect", "Transfer file", "Terminal (beta)", "-", "Request approval", "Always connect via relay"},
       {"Connect", "Transfer file", "Terminal (beta)"}},
      {"Mac OS",
       {"Connect", "Transfer file", "Terminal (beta)", "TCP tunneling", "-", "Request approval",
        "Always connect via relay"},
       {"Connect", "Transfer file", "Terminal (beta)", "TCP tunneling"}},
  };
  for (const Case& c : cases) {
    const std::vector<PeerMenuItem> items = connectionMenuItems(peerOn(c.platform), same);
    EXPECT_EQ(labels(items), c.main) << c.platform;
    const auto approval = std::find_if(items.begin(), items.end(),
                                       [](const PeerMenuItem& i) { return i.action == PeerAction::requestApproval; });
    ASSERT_NE(approval, items.end());
    EXPECT_EQ(labels(approval->children), c.approval) << c.platform;
    for (const PeerMenuItem& child : approval->children) EXPECT_EQ(child.loginMethod, "request-approval");
  }
  EXPECT_EQ(connectionMenuItems(peerOn("Linux", "Office"), same).front().label, "Connect 123456789")
      << "the ID unformatted after the alias";
  EXPECT_EQ(connectionMenuItems(peerOn("Linux", "Office"), same)[5].children.front().label, "Connect");
}

TEST(PeerCardMenuTest, MenusPerTab) {
  const std::vector<QString> head = {"Connect", "Transfer file", "Terminal (beta)", "TCP tunneling", "-",
                                     "Request approval", "Always connect via relay", "-"};
  const auto with = [&](std::vector<QString> tail) {
    std::vector<QString> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    PeerTabIndex tab;
    PeerMenuFacts facts;
    std::vector<QString> menu;
  };
  const std::vector<Case> cases = {
      {PeerTabIndex::recent, {false, false, false}, with({"Rename", "Add to Favorites", "-", "Delete"})},
      {PeerTabIndex::recent,
       {true, true, true},
       with({"Rename", "Forget Password", "Remove from Favorites", "Add to address book", "-", "Delete"})},
      {PeerTabIndex::fav, {false, false, true}, with({"Rename", "Remove from Favorites", "Add to address book", "-", "Delete"})},
      {PeerTabIndex::lan, {false, true, false}, with({"WOL", "Add to Favorites", "-", "Delete"})},
      {PeerTabIndex::lan, {true, false, true}, with({"WOL", "Remove from Favorites", "Add to address book", "-", "Delete"})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(labels(peerCardMenu(c.tab, peerOn("Linux"), c.facts, same)), c.menu) << static_cast<int>(c.tab);
}

TEST(PeerCardMenuTest, PasswordsACardConnectsWith) {
  Peer stored = peerOn("Linux");
  stored.password = "kept";
  const Peer bare = peerOn("Linux");
  struct Case {
    const char* name;
    PeerTabIndex tab;
    const Peer* peer;
    CardBook book;
    QString password;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"recent tab", PeerTabIndex::recent, &stored, {false, QString("dflt")}, "", false},
      {"personal book", PeerTabIndex::ab, &stored, {true, QString("dflt")}, "", false},
      {"shared, stored", PeerTabIndex::ab, &stored, {false, QString("dflt")}, "kept", true},
      {"shared, default", PeerTabIndex::ab, &bare, {false, QString("dflt")}, "dflt", true},
      {"shared, none", PeerTabIndex::ab, &bare, {false, std::nullopt}, "", false},
  };
  for (const Case& c : cases) {
    ConnectionRequest request;
    choosePassword(request, c.tab, *c.peer, c.book);
    EXPECT_EQ(request.password.value_or("?"), c.password) << c.name;
    EXPECT_EQ(request.isSharedPassword.value_or(true), c.shared) << c.name;
  }
}

class PeerCardActionsTest : public ::testing::Test {
 protected:
  PeerCardActionsTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
  }
  ~PeerCardActionsTest() override { fake::settle(); }
  void favs(std::vector<fake::Value> ids) {
    fake::scriptReplies("wire_main_get_fav", {fake::ok(fake::list(std::move(ids)))});
  }
  std::shared_ptr<PeerCardActions> actions(PeerTabIndex tab) {
    return std::make_shared<PeerCardActions>(window, tab, peerOn("Linux"), PeerCardHooks{});
  }
  std::vector<std::vector<std::string>> calls(const char* name) {
    fake::settle();
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf(name)) out.push_back(call.args);
    return out;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST_F(PeerCardActionsTest, FavouritesAreNeverDuplicatedAndRemovalKeepsTheOthersInOrder) {
  favs({{std::string("1")}, {std::string("123456789")}});
  fake::waitFor(actions(PeerTabIndex::recent)->addFav());
  EXPECT_TRUE(calls("wire_main_store_fav").empty()) << "already a favourite";
  favs({{std::string("1")}, {std::string("2")}});
  fake::waitFor(actions(PeerTabIndex::recent)->addFav());
  favs({{std::string("1")}, {std::string("123456789")}, {std::string("2")}});
  fake::waitFor(actions(PeerTabIndex::fav)->removeFav());
  const auto stored = calls("wire_main_store_fav");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].back(), "[1, 2, 123456789]");
  EXPECT_EQ(stored[1].back(), "[1, 2]");
  EXPECT_EQ(calls("wire_main_load_fav_peers").size(), 1u) << "the favourites tab reloads";
}

// A favourites list the core could not read is not stored back: the others would be lost.
TEST_F(PeerCardActionsTest, AFavouritesListThatCannotBeReadIsNotReplaced) {
  fake::scriptReplies("wire_main_get_fav", {fake::error("BRIDGE", "busy")});
  fake::waitFor(actions(PeerTabIndex::recent)->addFav());
  fake::waitFor(actions(PeerTabIndex::fav)->removeFav());
  fake::waitFor(actions(PeerTabIndex::fav)->removePeer());
  EXPECT_TRUE(calls("wire_main_store_fav").empty());
}

TEST_F(PeerCardActionsTest, DeletePerTab) {
  fake::waitFor(actions(PeerTabIndex::recent)->removePeer());
  EXPECT_EQ(calls("wire_main_remove_peer").size(), 1u);
  EXPECT_EQ(calls("wire_main_load_recent_peers").size(), 1u);
  fake::waitFor(actions(PeerTabIndex::lan)->removePeer());
  EXPECT_EQ(calls("wire_main_remove_discovered").size(), 1u);
  EXPECT_EQ(calls("wire_main_load_lan_peers").size(), 1u);
  favs({{std::string("9")}});
  fake::waitFor(actions(PeerTabIndex::fav)->removePeer());
  EXPECT_TRUE(calls("wire_main_store_fav").empty()) << "not a favourite: nothing stored";
  fake::waitFor(actions(PeerTabIndex::group)->removePeer());
  EXPECT_EQ(calls("wire_main_remove_peer").size(), 1u) << "the group tab deletes nothing";
  EXPECT_EQ(calls("wire_main_remove_discovered").size(), 1u);
}

TEST_F(PeerCardActionsTest, RelaySwitchIsOnOnlyForY) {
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"", false}, {"N", false}, {"Y", true}}) {
    fake::scriptReplies("wire_main_get_peer_option", {fake::ok({value})});
    EXPECT_EQ(fake::waitFor(actions(PeerTabIndex::recent)->alwaysRelay()), on) << value;
  }
  fake::waitFor(actions(PeerTabIndex::recent)->setAlwaysRelay(true));
  const auto set = calls("wire_main_set_peer_option");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], (std::vector<std::string>{"123456789", "force-always-relay", "Y"}));
}

}  // namespace
}  // namespace vantor::ui
