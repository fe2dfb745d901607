// test-label: ui
// Which peers a search keeps, per tab.
#include "ui/common/peer_search.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(PeerSearchTest, FieldsAndNotesPerTab) {
  Peer peer;
  peer.id = "123456789";
  peer.hostname = "Office-PC";
  peer.username = "Alice";
  peer.alias = "Build Box";
  peer.note = "Rack 4 in the Basement";
  const PeerTabIndex allTabs[] = {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan, PeerTabIndex::ab,
                                  PeerTabIndex::group};
  struct Case {
    const char* search;
    bool onEveryTab;
    bool onNoteTabs;  // address book and group
  };
  const Case cases[] = {
      {"", true, true},          {"456", true, true},       {"office", true, true},
      {"alice", true, true},     {"build box", true, true}, {"basement", false, true},
      {"rack 4", false, true},   {"nobody", false, false},
      // The list lower-cases the search before asking; an upper-case one matches nothing.
      {"Office", false, false},
  };
  for (const Case& c : cases) {
    for (PeerTabIndex tab : allTabs) {
      const bool noteTab = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
      EXPECT_EQ(matchPeer(c.search, peer, tab), noteTab ? c.onNoteTabs : c.onEveryTab)
          << c.search << " on tab " << static_cast<int>(tab);
    }
  }
  EXPECT_TRUE(matchPeer("", Peer{}, PeerTabIndex::recent));
  EXPECT_FALSE(matchPeer("a", Peer{}, PeerTabIndex::ab));
}

}  // namespace
}  // namespace vantor::ui
