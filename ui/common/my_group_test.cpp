// test-label: ui
// The accessible-devices tab offscreen on the stand-in core: row naming (shared display names get
// the login name), searching, tapping rows (the kind switches, the name alone decides a clear),
// the group list's filter, what the view shows logged out and while the first pull runs, the
// error banner over kept lists, a picture and the widget walker.
#include "ui/common/my_group.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/zqhs/account.h"
#include "ui/common/zqhs/device_group_payloads.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

UserPayload user(const QString& name, const QString& display = {}) {
  UserPayload out;
  out.name = name;
  out.displayName = display;
  return out;
}
DeviceGroupPayload group(const QString& name) {
  DeviceGroupPayload out;
  out.name = name;
  return out;
}
Peer peer(const QString& id, const QString& login, const QString& deviceGroup) {
  Peer out;
  out.id = id;
  out.loginName = login;
  out.deviceGroupName = deviceGroup;
  return out;
}

std::vector<QString> shown(const std::vector<GroupRow>& rows) {
  std::vector<QString> out;
  for (const GroupRow& row : rows) out.push_back(row.shown);
  return out;
}

TEST(MyGroupRulesTest, RowNamesAndSearch) {
  const std::vector<DeviceGroupPayload> groups{group("Lab"), group("Office")};
  const std::vector<UserPayload> users{user("me", "Me Myself"), user("a1", "Ann"), user("a2", "Ann"),
                                       user("solo", " "), user("a3", "ann")};
  struct Case {
    QString search;
    std::vector<QString> rows;
  };
  const Case cases[] = {
      {"", {"Lab", "Office", "Me Myself", "Ann (@a1)", "Ann (@a2)", "solo", "ann"}},
      {"lab", {"Lab"}},
      {"A2", {"Ann"}},  // one shown user keeps the plain name
      {"sol", {"solo"}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(groupRows(groups, users, c.search, "", false, "me")), c.rows) << c.search.toStdString();
  }
  const std::vector<GroupRow> rows = groupRows(groups, users, "", "Lab", true, "me");
  EXPECT_TRUE(rows[0].selected && rows[0].deviceGroup);
  EXPECT_TRUE(rows[2].me);
  EXPECT_FALSE(rows[3].me || rows[1].selected);
  EXPECT_EQ(avatarLetter("ann"), "A");
  EXPECT_EQ(avatarLetter("e\u0301x"), "E\u0301");
}

class MyGroupTest : public ::testing::Test {
 protected:
  MyGroupTest() {
    fake::reset();
    EXPECT_TRUE(window.createBridge());
  }
  ~MyGroupTest() override {
    view.reset();
    fake::settle();
  }
  void fill() {
    model.deviceGroups.set({group("Lab"), group("same")});
    model.users.set({user("alice"), user("same"), user("bob", "Bobby")});
    model.peers.set({peer("1", "alice", "Lab"), peer("2", "bob", ""), peer("3", "same", "same"), peer("4", "", "Lab")});
  }
  QStringList passing() {
    const PeerFilter filter = myGroupFilter(model);
    QStringList ids;
    for (const Peer& each : model.peers.value()) {
      if (filter(each)) ids.append(each.id);
    }
    return ids;
  }
  GroupRow row(const QString& key, bool deviceGroup) {
    for (const GroupRow& each : groupRows(model.deviceGroups.value(), model.users.value(), "", "", false, "alice")) {
      if (each.key == key && each.deviceGroup == deviceGroup) return each;
    }
    ADD_FAILURE() << key.toStdString();
    return {};
  }
  void make(QString name = "alice") {
    userName = std::move(name);
    MyGroupView::Hooks hooks;
    hooks.userName = [this] { return userName; };
    view = std::make_unique<MyGroupView>(window, model, nullptr, hooks);
    view->resize(500, 300);
    view->show();
    settle();
  }
  void settle() { fake::settleViews(); }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kMain, {}, bridge::processSymbols(), &clock};
  DeviceGroupModel model{window};
  QString userName;
  std::unique_ptr<MyGroupView> view;
};

TEST_F(MyGroupTest, TappingRowsSelectsAndClearsByName) {
  fill();
  tapGroupRow(model, row("alice", false));
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "alice");
  EXPECT_EQ(passing(), QStringList{"1"});
  tapGroupRow(model, row("alice", false));
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "");
  EXPECT_EQ(passing().size(), 4);

  tapGroupRow(model, row("Lab", true));
  EXPECT_TRUE(model.isSelectedDeviceGroup.value());
  EXPECT_EQ(passing(), (QStringList{"1", "4"}));

  // A group and a user of the same name: the user's tap clears instead of selecting.
  tapGroupRow(model, row("same", true));
  tapGroupRow(model, row("same", false));
  EXPECT_FALSE(model.isSelectedDeviceGroup.value());
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "");
}

TEST_F(MyGroupTest, SearchNarrowsRowsAndPeersAndClearsTheSelection) {
  fill();
  tapGroupRow(model, row("Lab", true));
  searchGroupRows(model, "LA");
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "");
  EXPECT_TRUE(model.isSelectedDeviceGroup.value());
  EXPECT_EQ(shown(groupRows(model.deviceGroups.value(), model.users.value(), "LA", "", true, "alice")),
            (std::vector<QString>{"Lab"}));
  EXPECT_EQ(passing(), (QStringList{"1", "4"}));
  searchGroupRows(model, "bobby");
  EXPECT_EQ(passing(), QStringList{"2"});
}

TEST_F(MyGroupTest, WhatTheViewShows) {
  make("");
  EXPECT_NE(view->findChild<QPushButton*>("groupLogin"), nullptr);
  view.reset();

  model.loading.set(true);
  make();
  EXPECT_NE(view->findChild<QProgressBar*>("groupProgress"), nullptr);
  EXPECT_EQ(view->findChild<QWidget*>("groupSidePanel"), nullptr);

  fill();
  model.pullError.set("Failed to pull");
  settle();
  EXPECT_EQ(view->findChild<QProgressBar*>("groupProgress"), nullptr);
  auto banner = [&] { return view->findChild<QWidget*>("groupPullError"); };
  ASSERT_NE(banner(), nullptr);
  EXPECT_FALSE(banner()->isVisibleTo(view.get())) << "hidden while loading";
  model.loading.set(false);
  settle();
  ASSERT_NE(banner(), nullptr);
  EXPECT_TRUE(banner()->isVisibleTo(view.get()));
  auto* list = view->findChild<QListWidget*>("groupList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 5);
  EXPECT_TRUE(list->item(2)->text().contains(translated(window, "Me")));

  // A tap on a row selects through the model; the view follows.
  list->itemClicked(list->item(0));
  settle();
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "Lab");
  auto* search = view->findChild<QLineEdit*>("groupSearch");
  ASSERT_NE(search, nullptr);
  search->setText("bob");
  settle();
  EXPECT_EQ(model.selectedAccessibleItemName.value(), "");
  EXPECT_EQ(view->findChild<QListWidget*>("groupList")->count(), 1);
  EXPECT_EQ(view->findChild<QLineEdit*>("groupSearch")->text(), "bob");
}

TEST_F(MyGroupTest, PictureAndEveryControlNamed) {
  fill();
  model.selectedAccessibleItemName.set("Lab");
  model.isSelectedDeviceGroup.set(true);
  make();
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    MyTheme::of(window).setAppMode(mode);
    settle();
    const QImage shot = view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(testkit::saveScreenshot(shot, QString("my_group_%1").arg(mode == ThemeMode::kDark ? "dark" : "light")));
  }
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(view.get()), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
