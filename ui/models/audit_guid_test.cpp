// test-label: ui
// The audit record's id asked of a loopback audit service on the stand-in core and the manual
// clock: what keeps the query from starting, the request (percent-encoded values, headers), the
// answer handed to the core, no retry after 404, six attempts over 9 s, and a reconnect ending it.
#include "ui/models/audit_guid.h"

#include <QApplication>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;
using fake::syncBool;

// Runs the GUI loop and the core's workers until `done`, for at most a minute.
bool waitUntil(const std::function<bool()>& done) { return fake::settleUntil(done, std::chrono::seconds(60)); }

class AuditGuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    fake::scriptSync("wire_is_disable_account", syncBool(false));
    fake::scriptSync("wire_session_get_audit_server_sync", syncText(server.url("/api/audit/conn/active").toStdString()));
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-ask-for-note"}, syncText("Y"));
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, syncText("secret-token"));
    // Straight to the loopback server, not through the core.
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, syncText("N"));
    fake::scriptSync("wire_session_get_audit_guid", syncText(""));
    fake::scriptSync("wire_session_get_conn_session_id", syncText("77"));
  }
  void TearDown() override { fake::settle(); }

  void start(const QString& peerId = "123456789") { query = queryAuditGuid(window, {}, session, peerId); }
  bool finished() const { return query.isReady(); }
  // Waits for the request `count` and, unless it was the last, for the wait after it.
  void waitForRequest(size_t count) {
    ASSERT_TRUE(waitUntil([&] { return server.heads.size() >= count && (finished() || clock.pendingTimers() > 0); }))
        << count;
    EXPECT_EQ(server.heads.size(), count);
  }
  std::vector<std::string> guidsHanded() {
    std::vector<std::string> guids;
    for (const fake::Call& call : fake::callsOf("wire_session_set_audit_guid")) guids.push_back(call.args.at(1));
    return guids;
  }

  // Before the server: its socket needs the application's event loop.
  QApplication& app = testkit::qt_application();
  testkit::QtLogLines log;
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  testkit::TinyHttpServer server;
  const QUuid session = QUuid::createUuid();
  QCoro::Task<> query;
};

TEST_F(AuditGuidTest, NoQueryWhenAccountsAreOffNoServerNoNoteOrAGuidIsCached) {
  struct Gate {
    const char* exportName;
    std::vector<std::string> args;  // none: every call
    fake::Value blocking;
    fake::Value passing;
  };
  const std::string address = server.url("/api/audit/conn/active").toStdString();
  const std::vector<Gate> gates = {
      {"wire_is_disable_account", {}, syncBool(true), syncBool(false)},
      {"wire_session_get_audit_server_sync", {}, syncText(""), syncText(address)},
      {"wire_main_get_local_option", {"allow-ask-for-note"}, syncText(""), syncText("Y")},
      {"wire_session_get_audit_guid", {}, syncText("cached-guid"), syncText("")},
  };
  auto script = [](const Gate& gate, const fake::Value& value) {
    if (gate.args.empty())
      fake::scriptSync(gate.exportName, value);
    else
      fake::scriptSyncFor(gate.exportName, gate.args, value);
  };
  for (const Gate& gate : gates) {
    script(gate, gate.blocking);
    start();
    ASSERT_TRUE(waitUntil([&] { return finished(); })) << gate.exportName;
    EXPECT_TRUE(server.heads.empty()) << gate.exportName;
    EXPECT_TRUE(log.startingWith("Querying audit GUID").empty()) << gate.exportName;
    script(gate, gate.passing);
  }
  EXPECT_EQ(log.startingWith("Get cached audit GUID").size(), 1u);
}

TEST_F(AuditGuidTest, TheGuidOfA200AnswerGoesToTheCore) {
  server.body = R"("guid-1")";
  start("12 3&x=1");
  waitForRequest(1);
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  const QByteArray head = server.heads.at(0);
  const QByteArray target = head.split(' ').at(1);
  EXPECT_TRUE(target.startsWith("/api/audit/conn/active?")) << target.data();
  const QUrlQuery sent(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
  EXPECT_EQ(sent.queryItems(QUrl::FullyDecoded),
            (QList<std::pair<QString, QString>>{{"id", "12 3&x=1"}, {"session_id", "77"}, {"conn_type", "0"}}));
  EXPECT_TRUE(head.contains("\r\nAuthorization: Bearer secret-token\r\n")) << head.data();
  EXPECT_TRUE(head.contains("\r\nContent-Type: application/json\r\n")) << head.data();
  fake::settle();
  EXPECT_EQ(guidsHanded(), std::vector<std::string>{"guid-1"});
  EXPECT_EQ(log.startingWith("Successfully retrieved audit GUID").size(), 1u);
  for (const QString& line : log.lines) EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
}

TEST_F(AuditGuidTest, A404EndsTheQueryAtOnce) {
  server.status = "404 Not Found";
  server.body = "no such record";
  start();
  waitForRequest(1);
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  EXPECT_EQ(server.heads.size(), 1u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_EQ(log.startingWith("Failed to query audit GUID. Status: "),
            std::vector<QString>{"Failed to query audit GUID. Status: 404, Body: no such record"});
  EXPECT_TRUE(guidsHanded().empty());
}

TEST_F(AuditGuidTest, AnswersWithoutAGuidAreAskedSixTimesOver9Seconds) {
  // An empty text, then bodies that are no JSON or no text: all are retried.
  server.body = R"("")";
  server.replies = {{"200 OK", "not json"}, {"200 OK", "{}"}};
  start();
  const int waits[] = {1000, 1000, 2000, 2000, 3000};
  waitForRequest(1);
  for (size_t attempt = 0; attempt < 5; ++attempt) {
    clock.advance(Millis(waits[attempt] - 1));
    EXPECT_EQ(clock.pendingTimers(), 1u) << "wait " << attempt << " ended early";
    clock.advance(Millis(1));
    waitForRequest(attempt + 2);
  }
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  EXPECT_EQ(clock.now(), Millis(9000));
  EXPECT_EQ(log.startingWith("Querying audit GUID, attempt ").back(), "Querying audit GUID, attempt 6/6");
  EXPECT_EQ(log.startingWith("Error querying audit GUID (attempt 1): ").size(), 1u);
  EXPECT_EQ(log.startingWith("Failed to retrieve audit GUID after 6 attempts").size(), 1u);
  EXPECT_TRUE(guidsHanded().empty());
}

TEST_F(AuditGuidTest, AReconnectEndsTheQuery) {
  server.body = R"("")";
  start();
  waitForRequest(1);
  fake::scriptSync("wire_session_get_conn_session_id", syncText("78"));
  clock.advance(Millis(1000));
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  EXPECT_EQ(server.heads.size(), 1u);
  EXPECT_EQ(log.startingWith("connSessionId changed, stopping audit GUID query").size(), 1u);
}

}  // namespace
}  // namespace vantor::ui
