// test-label: ui
// The port-forward window's page and tab page offscreen on the stand-in core: the add row's
// rules (what is sent, what is refused), the whole-port fields, the list read back from the
// peer's profile with its banner and row shades, removal, the RDP variant, and the tab page's
// cross-window calls and close button.
#include "ui/desktop/pages/port_forward_page/port_forward_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLocale>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/desktop/pages/port_forward_tab_page/port_forward_tab_page.h"
#include "ui/desktop/pages/session_call_log.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/utils/multi_window_manager/multi_window_manager.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

// Types `text` into `field` key by key, as a user would: the field's validator sees each key.
void type(QLineEdit* field, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(field, &press);
  }
}

TEST(PortForwardInput, WholePortsOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0", true},     {"8080", true},  {"65535", true}, {"65536", false}, {"080", false},
               {"00", false},   {"", false},     {"-1", false},   {"1e3", false},   {" 80", false},
               {"99999", false}, {"6553", true}, {"65529", true}};
  for (const Case& c : cases) EXPECT_EQ(portPattern().match(c.text).hasMatch(), c.ok) << c.text;

  struct Row {
    const char *local, *host, *remote;
    std::optional<PortForward> sent;
  } rows[] = {
      {"8080", "", "3389", PortForward{8080, "localhost", 3389}},
      {"8080", "  db.lan \t", "5432", PortForward{8080, "db.lan", 5432}},
      {"8080", "   ", "22", std::nullopt},
      {"", "host", "22", std::nullopt},
      {"22", "host", "", std::nullopt},
      {"65536", "host", "22", std::nullopt},
      // Nothing listens on port 0, nor can the peer reach a service there.
      {"0", "host", "22", std::nullopt},
      {"22", "host", "0", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(forwardFromInput(r.local, r.host, r.remote), r.sent) << r.local << r.host;

  EXPECT_EQ(parsePortForwards(R"({"port_forwards":[[80,"a",8080],["x","b",1],[22,"c"],[443,"d",443]]})"),
            (std::vector<PortForward>{{80, "a", 8080}, {443, "d", 443}}));
  EXPECT_TRUE(parsePortForwards("not json").empty());
  EXPECT_TRUE(parsePortForwards("{}").empty());
}

TEST(PortForwardInput, HostMustBeAHostNameOrAnAddress) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"localhost", true},      {"db.lan", true},          {"build_01.corp.example.", true},
      {"10.0.0.7", true},       {"::1", true},             {"fe80::1%eth0", true},
      {"RDP", true},            {"b\u00fccher.example", true},
      {"db lan", false},        {"db.lan:5432", false},    {"db.lan/admin", false},
      {"user@db.lan", false},   {"a..b", false},           {"-oProxyCommand", false},
      {"host-.lan", false},     {"[::1]", false},          {"db\tlan", false},
      {"http://db.lan", false},
  };
  for (const Case& c : cases) {
    const QString host = QString::fromUtf8(c.host);
    EXPECT_EQ(isHostNameOrAddress(host), c.ok) << c.host;
    EXPECT_EQ(forwardFromInput("8080", host, "80").has_value(), c.ok) << c.host;
  }
  EXPECT_FALSE(isHostNameOrAddress(QString(64, 'a') + ".lan")) << "a label longer than 63";
  EXPECT_FALSE(isHostNameOrAddress((QString(63, 'a') + ".").repeated(4) + "lan")) << "a name longer than 253";
}

TEST(SessionWindowCallLog, SecretsNeverReachTheLine) {
  const QString line = sessionWindowCallLogLine(
      "[Port Forward]", "new_port_forward", R"({"id":"p1","password":"hunter2","connToken":"tok","isRDP":false})", 7);
  EXPECT_TRUE(line.startsWith("[Port Forward] call new_port_forward with args ")) << line.toStdString();
  EXPECT_TRUE(line.endsWith(" from window 7"));
  EXPECT_FALSE(line.contains("hunter2"));
  EXPECT_FALSE(line.contains("tok\""));
  EXPECT_EQ(line.count("<redacted>"), 2) << line.toStdString();
}

class PortForwardPageTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptSync("wire_main_get_local_option", fake::syncText(""));
    profile(R"({"port_forwards":[]})");
  }
  void TearDown() override {
    page.reset();
    tabs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SessionOnFakeCore::TearDown();
  }
  void profile(const std::string& json) { fake::scriptSync("wire_main_get_peer_sync", fake::syncText(json)); }
  PortForwardPage& makePage(bool rdp = false) {
    page = std::make_unique<PortForwardPage>(ffi, PortForwardPageArgs{.id = "peer-1", .password = "pw", .isRDP = rdp});
    return *page;
  }
  std::vector<fake::Call> adds() { return fake::callsOf("wire_session_add_port_forward"); }

  std::unique_ptr<PortForwardPage> page;
  std::unique_ptr<PortForwardTabPage> tabs;
};

TEST_F(PortForwardPageTest, AddSendsTheRowThenClearsItAndShowsTheList) {
  PortForwardPage& p = makePage();
  ASSERT_EQ(fake::callsOf("wire_session_add_sync").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").at(0).args.at(4), "true") << "a port-forward session";
  EXPECT_FALSE(p.banner()->isVisibleTo(&p)) << "no forward yet";
  EXPECT_EQ(p.table()->rowCount(), 2);

  type(p.localPortField(), "65536");
  EXPECT_EQ(p.localPortField()->text(), "6553") << "the field admits whole ports only";
  p.localPortField()->clear();
  type(p.localPortField(), "080");
  EXPECT_EQ(p.localPortField()->text(), "0");
  p.localPortField()->setText("8080");
  p.remotePortField()->setText("3389");
  profile(R"({"port_forwards":[[8080,"localhost",3389],[9000,"db",5432]]})");
  p.addButton()->click();
  fake::settle();
  ASSERT_EQ(adds().size(), 1u);
  const std::vector<std::string> sent = adds().at(0).args;
  EXPECT_EQ(sent.at(0), p.ffi()->sessionId().toString(QUuid::WithoutBraces).toStdString());
  EXPECT_EQ(sent.at(1), "8080");
  EXPECT_EQ(sent.at(2), "localhost");
  EXPECT_EQ(sent.at(3), "3389");
  EXPECT_TRUE(p.localPortField()->text().isEmpty());
  EXPECT_TRUE(p.remotePortField()->text().isEmpty());
  EXPECT_TRUE(p.banner()->isVisibleTo(&p));
  ASSERT_EQ(p.table()->rowCount(), 4);
  EXPECT_EQ(p.table()->item(2, 0)->text(), "8080");
  EXPECT_EQ(p.table()->item(3, 2)->text(), "db");
  EXPECT_EQ(p.table()->item(2, 0)->background().color(), QColor::fromRgba(PortForwardPage::kEvenRow));
  EXPECT_EQ(p.table()->item(3, 0)->background().color(), QColor::fromRgba(PortForwardPage::kOddRow));

  // Blanks only as the host: nothing is sent and the row stays.
  p.localPortField()->setText("1");
  p.remoteHostField()->setText("   ");
  p.remotePortField()->setText("2");
  p.addButton()->click();
  fake::settle();
  EXPECT_EQ(adds().size(), 1u);
  EXPECT_EQ(p.localPortField()->text(), "1");

  // A local port that a shown forward holds: the core would keep the old forward and drop this
  // one, so nothing is sent and the row stays as typed.
  p.localPortField()->setText("9000");
  p.remoteHostField()->setText("other");
  p.remotePortField()->setText("22");
  p.addButton()->click();
  fake::settle();
  EXPECT_EQ(adds().size(), 1u);
  EXPECT_EQ(p.localPortField()->text(), "9000");
  EXPECT_EQ(p.remoteHostField()->text(), "other");

  profile(R"({"port_forwards":[[8080,"localhost",3389]]})");
  ASSERT_NE(p.removeButton(1), nullptr);
  EXPECT_FALSE(p.removeButton(1)->accessibleName().isEmpty());
  p.removeButton(1)->click();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_remove_port_forward").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_remove_port_forward").at(0).args.at(1), "9000");
  EXPECT_EQ(p.table()->rowCount(), 3);
}

TEST_F(PortForwardPageTest, RdpPageShowsTheBannerAndAsksForANewRdpOnly) {
  PortForwardPage& p = makePage(true);
  EXPECT_TRUE(p.banner()->isVisibleTo(&p));
  EXPECT_TRUE(fake::callsOf("wire_main_get_peer_sync").empty()) << "the RDP page never reads the list";
  EXPECT_EQ(p.localPortField(), nullptr);
  EXPECT_EQ(p.table()->item(1, 2)->text(), "localhost");
  EXPECT_EQ(p.table()->item(1, 3)->text(), "RDP");
  ASSERT_NE(p.newRdpButton(), nullptr);
  p.newRdpButton()->click();
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_new_rdp").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").at(0).args.at(5), "true") << "the session's RDP flag";
}

TEST_F(PortForwardPageTest, TabPageAddsPeersOnceAndItsCloseButtonEndsEverySession) {
  tabs = std::make_unique<PortForwardTabPage>(ffi, QVariantMap{{"windowId", 3}, {"id", "peer-1"}, {"isRDP", false}});
  int closes = 0;
  tabs->closeWindow = [&closes] { ++closes; };
  ASSERT_EQ(tabs->controller().length(), 1);
  ASSERT_NE(tabs->page("peer-1"), nullptr);
  EXPECT_EQ(tabs->windowId(), 3);
  const auto call = [this](const QString& method, const QVariant& args = {}) {
    return fake::waitFor(tabs->handleCall({method, args, 0}));
  };
  call("new_port_forward", R"({"id":"peer-2","isRDP":true,"password":"x"})");
  ASSERT_EQ(tabs->controller().length(), 2);
  EXPECT_TRUE(tabs->page("peer-2")->isRDP());
  call("new_port_forward", R"({"id":"peer-2","isRDP":false})");
  EXPECT_EQ(tabs->controller().length(), 2) << "a second request for a peer only brings the window up";
  EXPECT_TRUE(call("unknown").isNull());

  tabs->controller().remove(0);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(fake::waitFor(tabs->handleWindowCloseButton()));
  EXPECT_EQ(tabs->controller().length(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_close").size(), 2u) << "every tab's session ends";
}

// The bar's "New Connection" button speaks the window's language, as the tabs do.
TEST_F(PortForwardPageTest, TheNewConnectionButtonIsShownTranslated) {
  fake::scriptSyncFor("wire_translate", {"New Connection", QLocale::system().name().toStdString()},
                      fake::list({{std::string("Neue Verbindung")}, {true}}));
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget mainWidget;
  host.adoptMainWindow(&mainWidget, {});
  ASSERT_TRUE(host.createWindow("{}").has_value());
  MultiWindowManager manager(*host.context(1), {});
  tabs = std::make_unique<PortForwardTabPage>(ffi, QVariantMap{{"windowId", 3}, {"id", "peer-1"}, {"isRDP", false}},
                                              &manager);
  tabs->closeWindow = [] {};
  QStringList tips;
  for (ActionIcon* icon : tabs->findChildren<ActionIcon*>()) tips << icon->toolTip();
  EXPECT_TRUE(tips.contains("Neue Verbindung")) << tips.join(" | ").toStdString();
  EXPECT_FALSE(tips.contains("New Connection"));
  tabs.reset();  // before its manager
}

TEST_F(PortForwardPageTest, WindowScreenshotAndEveryControlNamed) {
  profile(R"({"port_forwards":[[8080,"localhost",3389],[2222,"build.lan",22],[5900,"10.0.0.7",5900]]})");
  tabs = std::make_unique<PortForwardTabPage>(ffi, QVariantMap{{"windowId", 3}, {"id", "123456789"}, {"isRDP", false}});
  tabs->closeWindow = [] {};
  fake::waitFor(tabs->handleCall({"new_port_forward", R"({"id":"987654321","isRDP":true})", 0}));
  tabs->controller().jumpTo(0);
  clock.advance(std::chrono::milliseconds(200));
  tabs->resize(900, 520);
  tabs->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(tabs.get()), QStringList());
  const QImage shot = testkit::saveScreenshot(*tabs, "port_forward_window");
  EXPECT_EQ(shot.size(), QSize(900, 520));
  tabs->controller().jumpTo(1);
  clock.advance(std::chrono::milliseconds(200));
  QCoreApplication::processEvents();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(tabs.get()), QStringList());
  testkit::saveScreenshot(*tabs, "port_forward_window_rdp");
}

}  // namespace
}  // namespace vantor::ui
