// test-label: ui
// The connection manager window offscreen on the stand-in core and the manual clock: waiting
// view, the card's panel per approve mode and state, the permission board per kind of session
// and privacy-mode support, the 120 ms guard against the remote user's clicks, and the column
// widths.
#include "ui/desktop/pages/server_page.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

QString clientText(int id, const QString& peer, bool authorized, QJsonObject more = {}) {
  QJsonObject json{{"id", id},          {"authorized", authorized}, {"is_file_transfer", false},
                   {"is_view_camera", false}, {"port_forward", ""}, {"name", "User " + peer},
                   {"peer_id", peer},   {"keyboard", true},         {"clipboard", false},
                   {"audio", true},     {"file", true},             {"restart", true},
                   {"recording", false}, {"block_input", false},    {"disconnected", false},
                   {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
  for (auto it = more.begin(); it != more.end(); ++it) json.insert(it.key(), it.value());
  return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

class ServerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::waitFor(ffi.init());
    fake::scriptReplies("wire_cm_get_clients_state", {fake::ok({std::string("[]")})});
    fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[\"privacy_mode_impl_virtual_display\"]"));
    fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
    fake::scriptSync("wire_main_get_buildin_option", fake::syncText(""));
  }
  void TearDown() override {
    page.reset();
    fake::settle();
  }
  void open() {
    page = std::make_unique<DesktopServerPage>(context);
    page->resize(300, 490);
    page->show();
    fake::settle();
  }
  void add(const QString& client) {
    ServerModel::of(context).addConnection({{"name", "add_connection"}, {"client", client}});
    fake::settle();
  }
  template <class W>
  W* find(const QString& name) {
    return page->findChild<W*>(name);
  }
  bool shown(const QString& name) {
    QWidget* w = find<QWidget>(name);
    return w && w->isVisibleTo(page.get());
  }

  testkit::ManualUiClock clock;
  WindowContext context{9, AppType::kCm, {}, bridge::processSymbols(), &clock};
  PlatformFfi ffi{context, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
  std::unique_ptr<DesktopServerPage> page;
};

TEST(CmWidths, CardKeepsThreeHundredAndTheSideTakesTheRest) {
  struct Case {
    int available, card, side;
  };
  for (const Case& c : std::vector<Case>{{690, 290, 400}, {700, 300, 400}, {300, 300, 0}, {280, 280, 0},
                                         {260, 260, 0}, {240, 300, 0}, {1000, 300, 700}, {660, 260, 400}}) {
    const CmWidths w = cmWidths(c.available);
    EXPECT_EQ(w.card, c.card) << c.available;
    EXPECT_EQ(w.side, c.side) << c.available;
  }
  EXPECT_EQ(ConnectionCard::elapsedText(0), "00:00:00");
  EXPECT_EQ(ConnectionCard::elapsedText(90061), "25:01:01");
}

TEST_F(ServerPageTest, WaitingUntilAClientThenItsCardWithTheRightButtons) {
  struct Case {
    std::string approve;
    QJsonObject more;
    bool authorized;
    std::vector<QString> buttons;
  };
  const std::vector<Case> cases = {
      {"", {}, false, {"cm_accept", "cm_cancel"}},
      {"password", {}, false, {"cm_cancel"}},
      {"click", {}, true, {"cm_disconnect"}},
      {"", {{"gone", true}}, true, {"cm_close"}},
      {"", {{"from_switch", true}, {"incoming_voice_call", true}}, true,
       {"cm_accept_voice_call", "cm_dismiss_voice_call", "cm_switch_sides", "cm_disconnect"}},
  };
  const std::vector<QString> all = {"cm_accept", "cm_cancel", "cm_disconnect", "cm_close", "cm_accept_voice_call",
                                    "cm_dismiss_voice_call", "cm_switch_sides", "cm_stop_voice_call"};
  int id = 1;
  for (const Case& c : cases) {
    fake::scriptRepliesFor("wire_main_get_option", {"approve-mode"}, {fake::ok({c.approve})});
    open();
    EXPECT_TRUE(shown("cm_waiting"));
    fake::waitFor(ServerModel::of(context).updatePasswordModel());
    add(clientText(id, "peer-" + QString::number(id), c.authorized, c.more));
    if (c.more.contains("gone")) ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "false"}});
    ASSERT_EQ(ServerModel::of(context).clients().size(), 1u);
    ASSERT_EQ(ServerModel::of(context).tabController().length(), 1);
    EXPECT_FALSE(shown("cm_waiting"));
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    ASSERT_NE(card, nullptr);
    for (const QString& name : all) {
      const bool expected = std::find(c.buttons.begin(), c.buttons.end(), name) != c.buttons.end();
      EXPECT_EQ(card->findChild<QPushButton*>(name) != nullptr, expected) << c.approve << " " << name.toStdString();
    }
    ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "true"}});
    page.reset();
    ++id;
  }
}

TEST_F(ServerPageTest, PermissionBoardPerKindAndPrivacySupport) {
  struct Case {
    QJsonObject more;
    bool board;
    int icons;
  };
  const std::vector<Case> cases = {
      {{}, true, 5},
      {{{"is_view_camera", true}}, true, 0},
      {{{"is_terminal", true}}, false, 0},
      {{{"is_file_transfer", true}}, false, 0},
      {{{"port_forward", "host:22"}}, false, 0},
      {{{"gone", true}}, false, 0},
  };
  open();
  int id = 1;
  for (const Case& c : cases) {
    add(clientText(id, "peer-" + QString::number(id), true, c.more));
    if (c.more.contains("gone")) ServerModel::of(context).onClientRemove({{"id", QString::number(id)}, {"close", "false"}});
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QWidget*>("cm_permissions") != nullptr, c.board) << id;
    int icons = 0;
    for (QToolButton* b : card->findChildren<QToolButton*>())
      if (b->objectName().startsWith("cm_perm_")) ++icons;
    EXPECT_EQ(icons, c.icons) << id;
    ++id;
  }
  // Without a privacy-mode implementation the fifth icon is missing.
  fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText("[]"));
  add(clientText(50, "peer-50", true));
  QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_privacy_mode"), nullptr);
  EXPECT_NE(card->findChild<QToolButton*>("cm_perm_keyboard"), nullptr);
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_keyboard")->toolTip(), "Enable keyboard/mouse: ON");
  EXPECT_EQ(card->findChild<QToolButton*>("cm_perm_clipboard")->toolTip(), "Enable clipboard: OFF");
}

TEST_F(ServerPageTest, AButtonPressedJustAfterTheRemoteUsersClickDoesNothing) {
  struct Case {
    double remoteBeforeMs;  // the remote user's last click, before the local one
    std::string allowRemote;
    bool accepted;
  };
  const std::vector<Case> cases = {{50, "", false}, {0, "", false}, {500, "", true}, {50, "Y", true}};
  int id = 1;
  open();
  for (const Case& c : cases) {
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-remote-cm-modification"}, fake::syncText(c.allowRemote));
    add(clientText(id, "peer-" + QString::number(id), false));
    const double remote = static_cast<double>(clock.unixMillis()) - c.remoteBeforeMs;
    fake::scriptReplies("wire_cm_get_click_time", {fake::ok({remote})});
    QWidget* card = ServerModel::of(context).tabController().tabs().back().page;
    card->findChild<QPushButton*>("cm_accept")->click();
    fake::settle();
    clock.advance(Millis{120});
    fake::settle();
    bool answered = false;
    for (const fake::Call& call : fake::callsOf("wire_cm_login_res"))
      if (call.args.front() == std::to_string(id)) answered = true;
    EXPECT_EQ(answered, c.accepted) << c.remoteBeforeMs << " " << c.allowRemote;
    EXPECT_EQ(ServerModel::of(context).client(id)->authorized, c.accepted);
    ++id;
  }
}

TEST_F(ServerPageTest, SidePageOnlyWhenWide) {
  open();
  add(clientText(1, "peer-1", true));
  for (int width : {690, 300}) {
    page->resize(width, 490);
    fake::settle();
    const CmWidths w = page->manager()->widths();
    EXPECT_EQ(w.card, width == 690 ? 290 : 300);
    EXPECT_EQ(page->manager()->sidePage()->isVisibleTo(page.get()), width == 690);
  }
}

TEST_F(ServerPageTest, WaitingAndAuthorisedWindowsAreNamedForScreenReaders) {
  open();
  page->resize(300, 490);
  fake::settle();
  EXPECT_TRUE(page->grab().save("cm_waiting.png"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});

  add(clientText(1, "peer-1", false));
  EXPECT_TRUE(page->grab().save("cm_request.png"));
  ServerModel::of(context).addConnection(
      {{"name", "add_connection"}, {"client", clientText(1, "peer-1", true)}});
  clock.advance(Millis{3000});
  fake::settle();
  page->resize(690, 490);
  fake::settle();
  EXPECT_TRUE(page->grab().save("cm_authorised.png"));
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(page.get()), QStringList{});
}

}  // namespace
}  // namespace vantor::ui
