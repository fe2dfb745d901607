// test-label: ui
// The peer tab model on the stand-in core: what it restores from the stored options, the build's
// switches, hiding, showing and reordering tabs and what they store, the deferred list of the
// current tab, and the multi-selection with Shift ranges.
#include "ui/models/peer_tab_model.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

struct Stored {
  std::string visible, order, index;
  bool discoveryOff = false, abOff = false, groupOff = false, accountOff = false;
};

class PeerTabModelTest : public ::testing::Test {
 protected:
  PeerTabModelTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
  }
  ~PeerTabModelTest() override { fake::settle(); }
  std::unique_ptr<PeerTabModel> make(const Stored& s) {
    fake::scriptSyncFor("wire_get_local_ui_option", {"peer-tab-visible"}, fake::syncText(s.visible));
    fake::scriptSyncFor("wire_get_local_ui_option", {"peer-tab-order"}, fake::syncText(s.order));
    fake::scriptSyncFor("wire_get_local_ui_option", {"peer-tab-index"}, fake::syncText(s.index));
    fake::scriptSyncFor("wire_main_get_local_option", {"disable-discovery-panel"},
                        fake::syncText(s.discoveryOff ? "Y" : ""));
    fake::scriptSync("wire_is_disable_ab", fake::syncBool(s.abOff));
    fake::scriptSync("wire_is_disable_group_panel", fake::syncBool(s.groupOff));
    fake::scriptSync("wire_is_disable_account", fake::syncBool(s.accountOff));
    auto model = std::make_unique<PeerTabModel>(window);
    QObject::connect(model.get(), &PeerTabModel::changed, [this] { ++changes; });
    return model;
  }
  // The last value stored under `key`.
  std::string lastStored(const std::string& key) {
    fake::settle();
    std::string value;
    for (const fake::Call& call : fake::callsOf("wire_set_local_ui_option"))
      if (call.args.size() == 2 && call.args[0] == key) value = call.args[1];
    return value;
  }
  static std::vector<Peer> peers(int count) {
    std::vector<Peer> list(count);
    for (int i = 0; i < count; ++i) list[i].id = QString::number(i + 1);
    return list;
  }
  static std::vector<QString> ids(const std::vector<Peer>& list) {
    std::vector<QString> out;
    for (const Peer& p : list) out.push_back(p.id);
    return out;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  int changes = 0;
};

TEST_F(PeerTabModelTest, RestoresStoredChoicesAndFallsBack) {
  struct Case {
    const char* name;
    Stored stored;
    std::vector<int> shown;
    int current;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, {0, 1, 2, 3, 4}, 0},
      {"reverse order", {"", "[4,3,2,1,0]", "2"}, {4, 3, 2, 1, 0}, 2},
      {"a repeated index", {"", "[0,1,2,3,3]", "1"}, {0, 1, 2, 3, 4}, 1},
      {"four elements", {"", "[3,2,1,0]", ""}, {0, 1, 2, 3, 4}, 0},
      {"order not json", {"", "[4,3", ""}, {0, 1, 2, 3, 4}, 0},
      {"fractions", {"", "[0.5,1,2,3,4]", ""}, {0, 1, 2, 3, 4}, 0},
      {"flags by position", {"[true,false,\"x\",null,false]", "", ""}, {0, 2, 3}, 0},
      {"six flags", {"[false,false,false,false,false,false]", "", ""}, {0, 1, 2, 3, 4}, 0},
      {"hidden current moves", {"[false,true,true,true,true]", "[2,1,0,3,4]", "0"}, {2, 1, 3, 4}, 2},
      {"bad index", {"", "", "x"}, {0, 1, 2, 3, 4}, 0},
      {"index out of range", {"", "", "5"}, {0, 1, 2, 3, 4}, 0},
      {"book disabled", {"[true,true,true,true,true]", "", "3", false, true}, {0, 1, 2, 4}, 0},
      {"no account", {"", "[3,4,1,0,2]", "4", false, false, false, true}, {1, 0, 2}, 1},
      {"group panel off", {"", "", "4", false, false, true}, {0, 1, 2, 3}, 0},
      {"discovery off", {"", "", "2", true}, {0, 1, 3, 4}, 0},
      {"all hidden", {"[false,false,false,false,false]", "", "3"}, {}, 3},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PeerTabModel> model = make(c.stored);
    EXPECT_EQ(model->visibleEnabledOrderedIndexs(), c.shown) << c.name;
    EXPECT_EQ(model->currentTab(), c.current) << c.name;
  }
}

TEST_F(PeerTabModelTest, HidingShowingAndReorderingStoreTheirLists) {
  std::unique_ptr<PeerTabModel> model = make({"", "", "1"});
  model->setTabVisible(1, false);
  EXPECT_EQ(model->currentTab(), 0) << "the first visible enabled tab in order";
  EXPECT_EQ(lastStored("peer-tab-visible"), "[true,false,true,true,true]");
  EXPECT_EQ(changes, 1);
  model->setTabVisible(1, false);
  model->setTabVisible(7, true);
  EXPECT_EQ(changes, 1) << "unchanged and out-of-range values change nothing";
  for (int i : {0, 2, 3, 4}) model->setTabVisible(i, false);
  EXPECT_TRUE(model->visibleEnabledOrderedIndexs().empty());
  model->setTabVisible(3, true);
  EXPECT_EQ(model->currentTab(), 3) << "the only visible tab becomes current";
  EXPECT_EQ(lastStored("peer-tab-visible"), "[false,false,false,true,false]");
  EXPECT_TRUE(fake::callsOf("wire_set_local_ui_option").size() >= 6);
  for (const fake::Call& call : fake::callsOf("wire_set_local_ui_option")) EXPECT_NE(call.args[0], "peer-tab-index");

  std::unique_ptr<PeerTabModel> three = make({"[true,false,true,false,true]", "", ""});
  // Dragging the first of the three visible tabs to the end: the drop position counts the tab at
  // its old place, so the end is 3.
  three->reorder(0, 3);
  EXPECT_EQ(three->visibleEnabledOrderedIndexs(), (std::vector<int>{2, 4, 0}));
  EXPECT_EQ(lastStored("peer-tab-order"), "[1,2,3,4,0]") << "hidden tabs keep their relative places";
  three->reorder(2, 0);
  EXPECT_EQ(three->visibleEnabledOrderedIndexs(), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(lastStored("peer-tab-order"), "[1,0,2,3,4]") << "the tab takes the place of the one it lands on";
  const int before = changes;
  three->reorder(3, 0);
  three->reorder(-1, 0);
  three->reorder(0, 4);
  EXPECT_EQ(changes, before) << "positions outside the visible tabs change nothing";
}

TEST_F(PeerTabModelTest, CurrentListLandsAfterTheFrameAndNotifiesOnEmptinessOnly) {
  std::unique_ptr<PeerTabModel> model = make({});
  model->setCurrentTabCachedPeers(peers(3));
  EXPECT_TRUE(model->currentTabCachedPeers().empty()) << "deferred";
  QCoreApplication::processEvents();
  EXPECT_EQ(model->currentTabCachedPeers().size(), 3u);
  EXPECT_EQ(changes, 1);
  model->setCurrentTabCachedPeers(peers(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 1);
  model->setCurrentTabCachedPeers({});
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 2);
}

TEST_F(PeerTabModelTest, SelectionWithShiftRanges) {
  std::unique_ptr<PeerTabModel> model = make({});
  model->setCurrentTabCachedPeers(peers(8));
  QCoreApplication::processEvents();
  const std::vector<Peer> shown = model->currentTabCachedPeers();
  model->select(shown[1]);
  EXPECT_TRUE(model->selectedPeers().empty()) << "nothing outside the mode";
  model->setMultiSelectionMode(true);
  changes = 0;
  model->setShiftDown(true);
  model->setShiftDown(false);
  EXPECT_EQ(changes, 2) << "Shift notifies in the mode";
  model->select(shown[1]);  // peer 2
  model->setShiftDown(true);
  model->select(shown[4]);  // peer 5
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"2", "3", "4", "5"}));
  model->select(shown[2]);  // peer 3 is selected: 3 to 5 go
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"2"}));
  model->setShiftDown(false);
  model->select(shown[6]);
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"2", "7"}));
  model->select(shown[6]);
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"2"}));
  // The anchor is no longer displayed: a Shift-click toggles only the clicked peer.
  Peer gone;
  gone.id = "99";
  model->select(gone);
  model->setShiftDown(true);
  model->select(shown[5]);
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"2", "99", "6"}));
  model->selectAll();
  EXPECT_EQ(model->selectedPeers().size(), 8u);
  model->setMultiSelectionMode(false);
  EXPECT_TRUE(model->selectedPeers().empty());
  EXPECT_TRUE(model->lastSelectedId().isEmpty());
  model->setMultiSelectionMode(true);
  model->select(shown[3]);
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"4"})) << "no anchor after leaving the mode";
  changes = 0;
  model->setMultiSelectionMode(false);
  model->setShiftDown(false);
  EXPECT_EQ(changes, 1) << "Shift outside the mode tells nobody";
}

// A search or a tag filter shows fewer peers: the pick keeps only the peers still shown, so that
// Delete or Edit Tag never act on peers the user no longer sees. Peers shown again are not picked
// again by themselves.
TEST_F(PeerTabModelTest, APickKeepsOnlyThePeersStillShown) {
  std::unique_ptr<PeerTabModel> model = make({});
  model->setCurrentTabCachedPeers(peers(5));
  QCoreApplication::processEvents();
  model->setMultiSelectionMode(true);
  model->selectAll();
  ASSERT_EQ(model->selectedPeers().size(), 5u);
  std::vector<Peer> narrowed = peers(5);
  narrowed.erase(narrowed.begin(), narrowed.begin() + 3);  // "4" and "5" still match
  changes = 0;
  model->setCurrentTabCachedPeers(narrowed);
  QCoreApplication::processEvents();
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"4", "5"}));
  EXPECT_EQ(changes, 1) << "the selection bar's count follows";
  EXPECT_TRUE(model->multiSelectionMode());

  model->setCurrentTabCachedPeers(peers(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(ids(model->selectedPeers()), (std::vector<QString>{"4", "5"}));
  model->setCurrentTabCachedPeers({});
  QCoreApplication::processEvents();
  EXPECT_TRUE(model->selectedPeers().empty()) << "nothing shown, nothing picked";
}

}  // namespace
}  // namespace vantor::ui
