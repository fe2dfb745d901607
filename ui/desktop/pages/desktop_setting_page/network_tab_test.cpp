// test-label: ui
// The Network settings tab on the stand-in core: which rows a build and its server show, the
// lock of an installed application, and the proxy dialog's test and store.
#include "ui/desktop/pages/desktop_setting_page/network_tab.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

TEST(ProxyAddressTest, TheCoreChecksTheAddressWithoutItsScheme) {
  EXPECT_EQ(proxyAddressToTest("socks5://10.0.0.1:1080"), "10.0.0.1:1080");
  EXPECT_EQ(proxyAddressToTest("http://a:1://b"), "a:1");
  EXPECT_EQ(proxyAddressToTest("proxy.example.org:3128"), "proxy.example.org:3128");
}

class NetworkTabTest : public testkit::WindowOnFakeCore {
 protected:
  void TearDown() override {
    tab.reset();
    WindowOnFakeCore::TearDown();
  }
  void open() {
    tab = std::make_unique<NetworkTab>(context, nullptr);
    settle();
  }
  static void builtIn(const std::string& key) {
    fake::scriptSyncFor("wire_main_get_buildin_option", {key}, fake::syncText("Y"));
  }
  // The card's rows by name, top to bottom.
  QStringList rows() const {
    QStringList names;
    for (const char* name : {"idRelayServer", "proxy", "allow-websocket", "allow-insecure-tls-fallback", "disable-udp"}) {
      QWidget* row = tab->findChild<QWidget*>(name);
      if (row && row->isVisibleTo(tab.get())) names << name;
    }
    return names;
  }

  std::unique_ptr<NetworkTab> tab;
};

TEST_F(NetworkTabTest, TheRowsFollowTheBuildAndTheServerInUse) {
  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  open();
  EXPECT_EQ(rows(), (QStringList{"idRelayServer", "proxy", "allow-websocket", "allow-insecure-tls-fallback", "disable-udp"}));

  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({true})});
  builtIn("hide-server-settings");
  open();
  EXPECT_EQ(rows(), (QStringList{"proxy", "allow-websocket"})) << "the public server: no TLS or UDP rows";

  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  fake::scriptSync("wire_is_outgoing_only", fake::syncBool(true));
  open();
  EXPECT_EQ(rows(), (QStringList{"proxy", "allow-websocket", "allow-insecure-tls-fallback"}));

  builtIn("hide-proxy-settings");
  builtIn("hide-websocket-settings");
  open();
  EXPECT_EQ(rows(), QStringList{});
}

TEST_F(NetworkTabTest, AnInstalledApplicationStartsLockedUntilUnlocked) {
  fake::scriptSync("wire_main_is_installed", fake::syncBool(true));
  fake::scriptReplies("wire_main_check_super_user_permission", {fake::ok({true})});
  open();
  ASSERT_TRUE(tab->locked());
  auto* websocket = tab->findChild<QCheckBox*>("allow-websocket-switch");
  ASSERT_TRUE(websocket);
  EXPECT_FALSE(websocket->isEnabled());
  tab->findChild<QPushButton*>("unlock")->click();
  settle();
  EXPECT_FALSE(tab->locked());
  EXPECT_FALSE(tab->findChild<QPushButton*>("unlock"));
  websocket = tab->findChild<QCheckBox*>("allow-websocket-switch");
  ASSERT_TRUE(websocket);
  EXPECT_TRUE(websocket->isEnabled());
  websocket->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_option").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_option")[0].args, (std::vector<std::string>{"allow-websocket", "Y"}));
}

// The core takes a switch's write on a worker; the switch is drawn again from what it holds
// once it answered, not from what it held before the write reached it.
TEST_F(NetworkTabTest, ASwitchShowsWhatTheCoreHoldsOnceItAnswered) {
  fake::scriptReplies("wire_main_is_using_public_server", {fake::ok({false})});
  open();
  for (const std::string key : {"allow-websocket", "allow-insecure-tls-fallback"}) {
    SCOPED_TRACE(key);
    const QString name = QString::fromStdString(key) + "-switch";
    fake::scriptSyncFor("wire_main_get_option_sync", {key}, fake::syncText(""));
    fake::scriptRepliesFor("wire_main_set_option", {key, "Y"}, {});  // answered below
    ASSERT_TRUE(tab->findChild<QCheckBox*>(name));
    tab->findChild<QCheckBox*>(name)->click();
    settle();
    const std::vector<fake::Call> writes = fake::callsOf("wire_main_set_option");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().args, (std::vector<std::string>{key, "Y"}));
    // The core holds the value as it answers.
    fake::scriptSyncFor("wire_main_get_option_sync", {key}, fake::syncText("Y"));
    fake::post(writes.back().port, fake::ok({}));
    settle();
    ASSERT_TRUE(tab->findChild<QCheckBox*>(name));
    EXPECT_TRUE(tab->findChild<QCheckBox*>(name)->isChecked());
  }
}

TEST_F(NetworkTabTest, TheProxyIsTestedBareStoredWithItsSchemeAndTrimmed) {
  fake::scriptReplies("wire_main_get_socks", {fake::ok({fake::list({{std::string("a")}, {std::string("b")}})})});
  QCoro::Task<> first = changeSocks5Proxy(context);
  settle();
  QWidget* dialog = overlay->findChild<QWidget*>("socks5Proxy");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("proxyServer")->text(), "") << "two entries: empty fields";
  dialog->findChild<QPushButton*>("Cancel")->click();
  settle();

  fake::scriptReplies("wire_main_get_socks", {fake::ok({fake::list({})})});
  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("Invalid server")})});
  QCoro::Task<> asking = changeSocks5Proxy(context);
  settle();
  dialog = overlay->findChild<QWidget*>("socks5Proxy");
  ASSERT_TRUE(dialog);
  dialog->findChild<QLineEdit*>("proxyServer")->setText(" socks5://10.0.0.1:1080 ");
  dialog->findChild<QLineEdit*>("proxyUsername")->setText("me");
  dialog->findChild<QLineEdit*>("proxyPassword")->setText("  secret  ");
  dialog->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_test_if_valid_server").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_test_if_valid_server")[0].args, (std::vector<std::string>{"10.0.0.1:1080", "false"}));
  EXPECT_TRUE(fake::callsOf("wire_main_set_socks").empty()) << "an unusable address stores nothing";
  EXPECT_EQ(dialog->findChild<QLabel*>("proxyMessage")->text(), "Invalid server");

  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("")})});
  dialog->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_socks").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_socks")[0].args,
            (std::vector<std::string>{"socks5://10.0.0.1:1080", "me", "secret"}));
  EXPECT_FALSE(overlay->findChild<QWidget*>("socks5Proxy")) << "closed once stored";
}

// The core seals proxy passwords longer than the typing limit (access tokens); saving the
// dialog again, say for a new server, keeps such a password whole.
TEST_F(NetworkTabTest, AStoredPasswordLongerThanTheTypingLimitIsKeptWhole) {
  const std::string token(600, 't');
  fake::scriptSync("wire_main_max_encrypt_len", fake::syncValue({int64_t{128}}));
  fake::scriptReplies("wire_main_get_socks",
                      {fake::ok({fake::list({{std::string("10.0.0.1:1080")}, {std::string("me")}, {token}})})});
  QCoro::Task<> asking = changeSocks5Proxy(context);
  settle();
  QWidget* dialog = overlay->findChild<QWidget*>("socks5Proxy");
  ASSERT_TRUE(dialog);
  dialog->findChild<QLineEdit*>("proxyServer")->setText("10.0.0.2:1080");
  dialog->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_socks").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_socks")[0].args, (std::vector<std::string>{"10.0.0.2:1080", "me", token}));

  // A password typed into an empty field still stops at the limit.
  fake::scriptReplies("wire_main_get_socks", {fake::ok({fake::list({})})});
  QCoro::Task<> again = changeSocks5Proxy(context);
  settle();
  dialog = overlay->findChild<QWidget*>("socks5Proxy");
  ASSERT_TRUE(dialog);
  auto* password = dialog->findChild<QLineEdit*>("proxyPassword");
  password->insert(QString(200, 'p'));
  EXPECT_EQ(password->text().size(), 128);
}

TEST_F(NetworkTabTest, AProxyTheCoreDidNotStoreKeepsTheDialogOpen) {
  fake::scriptReplies("wire_main_get_socks", {fake::ok({fake::list({})})});
  QCoro::Task<> asking = changeSocks5Proxy(context);
  settle();
  QWidget* dialog = overlay->findChild<QWidget*>("socks5Proxy");
  ASSERT_TRUE(dialog);
  dialog->findChild<QLineEdit*>("proxyServer")->setText("socks5://10.0.0.1:1080");
  fake::scriptReplies("wire_main_set_socks", {fake::error("RESULT_ERROR", "the service is not running")});
  dialog->findChild<QPushButton*>("OK")->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_socks").size(), 1u);
  ASSERT_TRUE(overlay->findChild<QWidget*>("socks5Proxy")) << "not stored: still open";
  auto* message = dialog->findChild<QLabel*>("proxyMessage");
  EXPECT_TRUE(message->isVisibleTo(dialog));
  EXPECT_EQ(message->text(), "the service is not running");

  fake::scriptReplies("wire_main_set_socks", {fake::ok(fake::Value{})});
  dialog->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_set_socks").size(), 2u) << "the second try is not held up by the first";
  EXPECT_FALSE(overlay->findChild<QWidget*>("socks5Proxy")) << "stored on the second try";
}

}  // namespace
}  // namespace vantor::ui
