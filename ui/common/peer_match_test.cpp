// test-label: ui
// What a peer list shows: sort orders, the recent tab's own order, search with notes only on the
// book and group tabs, the 1000 cap, and the address book's tag filter in both modes.
#include "ui/common/peer_match.h"

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/ab_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// Builds a peer from the fields that the sorts and the search read; the rest keep their defaults,
// so a test names only what it checks.
Peer peer(const char* id, const char* alias = "", const char* host = "", const char* user = "", bool online = false,
          const char* note = "") {
  Peer p;
  p.id = id;
  p.alias = alias;
  p.hostname = host;
  p.username = user;
  p.online = online;
  p.note = note;
  return p;
}

// Reduces a result to its ids, so that one comparison checks both which peers came back and their
// order.
std::vector<QString> ids(const std::vector<Peer>& list) {
  std::vector<QString> out;
  for (const Peer& p : list) out.push_back(p.id);
  return out;
}

TEST(PeerMatchTest, SortOrdersAndTheRecentTabsOwnOrder) {
  // The input order 3, 1, 2, 0 differs from the result of each of the four sorts, so a sort that
  // did nothing would show.
  const std::vector<Peer> peers = {peer("3", "", "beta", "Zed", true), peer("1", "b", "Alpha", "amy"),
                                   peer("2", "B", "gamma", "bob", true), peer("0", "a", "delta", "Carl")};
  struct Case {
    const char* sort;
    PeerTabIndex tab;
    std::vector<QString> order;
  };
  // With "Status" the online peers 3 and 2 come first and 1 and 0 follow, each pair in input
  // order. "Sideways" is no known order and must give the "Remote ID" result; the two recent rows
  // keep the input order whatever the sort.
  const std::vector<Case> cases = {
      // The shown name: "3", "b", "B", "a"; digits, then upper case, then lower case.
      {"Remote ID", PeerTabIndex::fav, {"3", "2", "0", "1"}},
      {"Remote Host", PeerTabIndex::lan, {"1", "3", "0", "2"}},
      {"Username", PeerTabIndex::ab, {"1", "2", "0", "3"}},
      {"Status", PeerTabIndex::group, {"3", "2", "1", "0"}},
      {"Sideways", PeerTabIndex::fav, {"3", "2", "0", "1"}},
      {"Status", PeerTabIndex::recent, {"3", "1", "2", "0"}},
      {"Remote ID", PeerTabIndex::recent, {"3", "1", "2", "0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(matchPeers("", c.sort, peers, c.tab)), c.order) << c.sort;
}

TEST(PeerMatchTest, SearchTrimsLowerCasesAndReadsNotesOnBookAndGroupTabs) {
  // Peer 1 can match by its host name on any tab, peer 2 only through its note, and peer 3 has
  // nothing that contains the text.
  const std::vector<Peer> peers = {peer("1", "", "xxABCxx"), peer("2", "", "", "", false, "abc in the note"),
                                   peer("3", "", "other")};
  struct Case {
    PeerTabIndex tab;
    std::vector<QString> matched;
  };
  const std::vector<Case> cases = {{PeerTabIndex::recent, {"1"}}, {PeerTabIndex::fav, {"1"}},
                                   {PeerTabIndex::lan, {"1"}},    {PeerTabIndex::ab, {"1", "2"}},
                                   {PeerTabIndex::group, {"1", "2"}}};
  for (const Case& c : cases)
    EXPECT_EQ(ids(matchPeers("  AbC ", "Remote ID", peers, c.tab)), c.matched) << static_cast<int>(c.tab);
  EXPECT_TRUE(matchPeers("nothing", "Remote ID", peers, PeerTabIndex::ab).empty());
  // An empty search keeps everything, so only the filter drops peer 2 here.
  EXPECT_EQ(ids(matchPeers("", "Remote ID", peers, PeerTabIndex::ab, [](const Peer& p) { return p.id != "2"; })),
            (std::vector<QString>{"1", "3"}));
}

TEST(PeerMatchTest, ShowsTheFirstThousand) {
  std::vector<Peer> many;
  // Four digits with leading zeros make text order equal number order: "0999" sorts before "1000",
  // so the one peer cut off is the last one made.
  for (int i = 0; i < 1001; ++i) many.push_back(peer(qPrintable(QString("%1").arg(i, 4, 10, QChar('0')))));
  const std::vector<Peer> shown = shownPeers(matchPeers("", "Remote ID", many, PeerTabIndex::fav));
  ASSERT_EQ(shown.size(), 1000u);
  EXPECT_EQ(shown.front().id, "0000");
  EXPECT_EQ(shown.back().id, "0999");
  EXPECT_EQ(shownPeers(std::vector<Peer>(3)).size(), 3u);
  // The limit given to matchPeers must cut at the same place as shownPeers does.
  const std::vector<Peer> capped = matchPeers("", "Remote ID", many, PeerTabIndex::fav, {}, kMaxShownPeers);
  ASSERT_EQ(capped.size(), 1000u);
  EXPECT_EQ(capped.back().id, "0999") << "the cap takes the first of the sorted list";
}

TEST(PeerMatchTest, TagFilterWithUntaggedInBothModes) {
  const QStringList none, t{"T"}, u{"U"}, tu{"T", "U"};
  struct Case {
    QStringList selected;
    bool intersection;
    std::vector<bool> passes;  // for none, t, u, tu
  };
  // With "Untagged" and "T" selected both modes agree: one real tag is left, so "all" and "any"
  // ask the same. The modes part in the last two rows, where a peer with only "T" passes for any
  // and fails for all.
  const std::vector<Case> cases = {
      {{}, false, {true, true, true, true}},
      {{"Untagged"}, false, {true, false, false, false}},
      {{"Untagged"}, true, {true, false, false, false}},
      {{"Untagged", "T"}, false, {true, true, false, true}},
      {{"Untagged", "T"}, true, {true, true, false, true}},
      {{"T", "U"}, false, {false, true, true, true}},
      {{"T", "U"}, true, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    const QStringList* tags[] = {&none, &t, &u, &tu};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(hitTag(c.selected, *tags[i], c.intersection), c.passes[i])
          << c.selected.join(",").toStdString() << " intersection " << c.intersection << " peer " << i;
  }
}

TEST(PeerMatchTest, TheBookFilterReadsTheCurrentBooksTagsAndTheSwitchAtEachCall) {
  vantor::testing::fake_core::reset();
  QApplication& app = testkit::qt_application();
  (void)app;
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  AddressBookModel book(window);
  // One filter object serves all the checks below. It is made before anything is selected, so each
  // changed answer shows that selection and switch are read at the call.
  const PeerFilter filter = addressBookTagFilter(book);
  Peer t = peer("1");
  t.tags = {"T"};
  Peer tu = peer("2");
  tu.tags = {"T", "U"};
  EXPECT_TRUE(filter(t));
  book.current().selectedTags.set({"T", "U"});
  EXPECT_TRUE(filter(t));
  book.intersectionFilterEnabled.set(true);
  EXPECT_FALSE(filter(t));
  EXPECT_TRUE(filter(tu));
  vantor::testing::fake_core::settle();
}

}  // namespace
}  // namespace vantor::ui
