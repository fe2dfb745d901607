// test-label: ui
// The connection audit notes on the stand-in core, the manual clock and a loopback API server:
// when the end of a connection asks, the dialog's buttons per message type, the one PUT of a
// note, an empty note, a failing or silent server against the 6 s limit, the ask-again choice
// and a build-fixed option, the note field's keys and length, and the in-session note.
#include "ui/common/widgets/audit_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/session_shortcut_actions.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncBool;
using fake::syncText;

void keyClick(QWidget* target, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

void keyClicks(QWidget* target, const QString& text) {
  for (const QChar c : text) keyClick(target, c.toUpper().unicode(), QString(c));
}

bool waitUntil(const std::function<bool()>& done) { return fake::settleUntil(done, std::chrono::seconds(30)); }

class AuditNoteTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    testkit::showDialogOverlay(context, overlay);
    testkit::scriptAuditNoteDue(server.url("").toStdString());
    fake::scriptSyncFor("wire_main_get_local_option", {"access_token"}, syncText("secret-token"));
    fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, syncText("N"));
  }

  // Opens the end-of-connection dialog; `message` none: the closing form.
  void open(std::optional<ConnEndMessage> message = std::nullopt) {
    result.reset();
    asking = [](AuditNoteTest* self, std::optional<ConnEndMessage> m) -> QCoro::Task<> {
      QCoro::Task<bool> shown = showConnEndAuditDialogCloseCanceled(
          self->context, self->session, std::move(m), [self](bool relay) { self->reconnects.push_back(relay); });
      const bool cancelled = co_await shown;
      self->result = cancelled;
    }(this, std::move(message));
    fake::settle();
  }
  std::vector<QString> buttons() {
    std::vector<QString> labels;
    for (QPushButton* button : overlay.findChildren<QPushButton*>())
      if (!button->objectName().isEmpty()) labels.push_back(button->objectName());
    return labels;
  }
  void press(const QString& label) {
    QPushButton* button = testkit::noteButton(overlay, label);
    ASSERT_TRUE(button) << label.toStdString();
    button->click();
  }
  void type(const QString& text) {
    NoteTextField* field = testkit::noteField(overlay);
    ASSERT_TRUE(field);
    keyClicks(field, text);
  }
  std::vector<std::pair<std::string, std::string>> storedOptions() {
    std::vector<std::pair<std::string, std::string>> stored;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option"))
      stored.emplace_back(call.args.at(0), call.args.at(1));
    return stored;
  }

  QApplication& app = testkit::qt_application();
  QWidget overlay;
  testkit::TinyHttpServer server;
  testkit::QtLogLines log;
  std::optional<bool> result;
  std::vector<bool> reconnects;
  QCoro::Task<> asking;
};

TEST_F(AuditNoteTest, TheNoteIsDueOnlyWithOptionServerGuidAndNoLastNote) {
  struct Gate {
    const char* exportName;
    std::vector<std::string> args;
    fake::Value blocking;
    bool closingOnly;
  };
  const std::vector<Gate> gates = {
      {"wire_main_get_local_option", {"allow-ask-for-note"}, syncText(""), false},
      {"wire_main_get_local_option", {"allow-ask-for-note"}, syncText("N"), false},
      {"wire_session_get_audit_server_sync", {}, syncText(""), false},
      {"wire_session_get_audit_guid", {}, syncText(""), false},
      {"wire_session_get_last_audit_note", {}, syncText("noted before"), false},
      {"wire_will_session_close_close_session", {}, syncBool(false), true},
  };
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(context, session, true));
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(context, session, false));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(static_cast<const FFI*>(nullptr), false));
  for (const Gate& gate : gates) {
    fake::reset();
    testkit::scriptAuditNoteDue(server.url("").toStdString());
    if (gate.args.empty())
      fake::scriptSync(gate.exportName, gate.blocking);
    else
      fake::scriptSyncFor(gate.exportName, gate.args, gate.blocking);
    EXPECT_FALSE(allowAskForNoteAtEndOfConnection(context, session, true)) << gate.exportName;
    EXPECT_EQ(allowAskForNoteAtEndOfConnection(context, session, false), gate.closingOnly) << gate.exportName;
    // Not due: no dialog and the close goes on.
    open();
    ASSERT_TRUE(result) << gate.exportName;
    EXPECT_FALSE(*result);
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
  }
  // The audit server asked for is the one of connections.
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_get_audit_server_sync");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().args.at(1), "conn");
}

TEST_F(AuditNoteTest, ButtonsFollowTheMessageType) {
  struct Case {
    std::optional<ConnEndMessage> message;
    std::vector<QString> buttons;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"OK", "Cancel"}},
      {ConnEndMessage{"error", "Connection Error", "Refused"}, {"OK"}},
      {ConnEndMessage{"relay-hint", "Connection Error", "Timeout"}, {"OK", "Retry"}},
      {ConnEndMessage{"relay-hint2", "Connection Error", "Timeout"}, {"OK", "Retry", "Connect via relay"}},
  };
  for (const Case& c : cases) {
    const std::string label = c.message ? c.message->type.toStdString() : "closing";
    open(c.message);
    EXPECT_EQ(buttons(), c.buttons) << label;
    // The ask-again row is there while the option is not fixed.
    EXPECT_TRUE(overlay.findChild<QWidget*>("ask-again")) << label;
    OverlayDialogManager::of(context).dismissAll();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << label;
    EXPECT_FALSE(*result) << label << ": dismissed without an answer";
  }
}

TEST_F(AuditNoteTest, OkSendsOnePutWithGuidAndNoteThenCloses) {
  open();
  type("went fine");
  press("OK");
  // A second OK while the update runs sends nothing more.
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result) << "the session closes";
  ASSERT_EQ(server.heads.size(), 1u);
  const QByteArray head = server.heads[0];
  EXPECT_TRUE(head.startsWith("PUT /api/audit HTTP/1.1\r\n")) << head.data();
  EXPECT_TRUE(head.contains("\r\nAuthorization: Bearer secret-token\r\n")) << head.data();
  EXPECT_TRUE(head.contains("\r\nContent-Type: application/json\r\n")) << head.data();
  const QJsonObject body = QJsonDocument::fromJson(server.bodies[0]).object();
  EXPECT_EQ(body, (QJsonObject{{"guid", "guid-1"}, {"note", "went fine"}}));
  EXPECT_EQ(storedOptions(), (std::vector<std::pair<std::string, std::string>>{{"allow-ask-for-note", "Y"}}));
  EXPECT_EQ(log.startingWith("Successfully updated audit note for GUID: guid-1").size(), 1u);
  for (const QString& line : log.lines) EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
  EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u);
}

TEST_F(AuditNoteTest, AnEmptyNoteSendsNothingButKeepsTheAskAgainChoice) {
  open();
  QCheckBox* again = overlay.findChild<QCheckBox*>();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isChecked());
  again->click();
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server.heads.empty());
  ASSERT_EQ(storedOptions().size(), 1u);
  EXPECT_EQ(storedOptions()[0].first, "allow-ask-for-note");
  EXPECT_NE(storedOptions()[0].second, "Y") << "unticked turns the question off";
}

TEST_F(AuditNoteTest, AFailingOrSilentServerClosesWithinSixSeconds) {
  // 500: closed at once, the status and body logged.
  server.status = "500 Internal Server Error";
  server.body = "db down";
  open();
  type("note");
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_EQ(log.startingWith("Failed to update audit note. Status: "),
            std::vector<QString>{"Failed to update audit note. Status: 500, Body: db down"});

  // Silent: the dialog closes when 6 s have passed on the window's clock.
  server.silent = true;
  open();
  type("note");
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return server.heads.size() == 2; }));
  EXPECT_FALSE(testkit::noteButton(overlay, "OK")->isEnabled()) << "OK waits for the update";
  EXPECT_FALSE(testkit::noteButton(overlay, "Cancel")->isEnabled());
  clock.advance(Millis(5999));
  fake::settle();
  EXPECT_FALSE(result);
  clock.advance(Millis(1));
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_EQ(log.startingWith("updateAuditNoteByGuid timeout after 6s").size(), 1u);

  // No API server: nothing is sent, the dialog closes.
  server.silent = false;
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string()})});
  open();
  type("note");
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(server.heads.size(), 2u);
  EXPECT_EQ(log.startingWith("API server is empty, cannot update audit note").size(), 1u);
}

TEST_F(AuditNoteTest, CancelEscapeAndTheRelayButtonsKeepTheSession) {
  open();
  press("Cancel");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);

  // Escape in the note field and in the dialog.
  for (bool inField : {true, false}) {
    open();
    QWidget* target = testkit::noteField(overlay);
    ASSERT_TRUE(target);
    if (!inField) target = overlay.findChild<CustomAlertDialog*>();
    ASSERT_TRUE(target);
    keyClick(target, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << inField;
    EXPECT_TRUE(*result) << inField;
  }

  for (const char* button : {"Retry", "Connect via relay"}) {
    open(ConnEndMessage{"relay-hint2", "Connection Error", "Timeout"});
    type("flaky");
    press(button);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << button;
    EXPECT_TRUE(*result) << button;
  }
  EXPECT_EQ(reconnects, (std::vector<bool>{false, true}));
  EXPECT_EQ(server.heads.size(), 2u) << "both saved their note first";
  EXPECT_TRUE(server.heads.size() == 2 && QJsonDocument::fromJson(server.bodies[1]).object().value("note") == "flaky");
}

TEST_F(AuditNoteTest, AFixedOptionHidesTheRowAndIsNeverWritten) {
  fake::scriptSync("wire_main_is_option_fixed", syncBool(true));
  open();
  EXPECT_FALSE(overlay.findChild<QWidget*>("ask-again"));
  press("OK");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(storedOptions().empty());
}

TEST_F(AuditNoteTest, TheNoteFieldAddsLinesOnEnterAndHoldsAtMost256Characters) {
  open();
  NoteTextField* field = testkit::noteField(overlay);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->placeholderText(), "input note here");
  keyClicks(field, "ab");
  QTextCursor cursor = field->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  field->setTextCursor(cursor);
  keyClick(field, Qt::Key_Return);
  keyClick(field, Qt::Key_Enter);
  EXPECT_EQ(field->toPlainText(), "a\n\nb") << "a line break at the selection's start, nothing submitted";
  EXPECT_EQ(field->textCursor().position(), 3);
  fake::settle();
  EXPECT_FALSE(result);
  field->clear();
  keyClicks(field, QString(300, 'x'));
  EXPECT_EQ(field->toPlainText().size(), kAuditNoteMaxLength);
  field->setPlainText(QString(250, 'y') + QString(10, 'z'));
  EXPECT_EQ(field->toPlainText().size(), kAuditNoteMaxLength);
  OverlayDialogManager::of(context).dismissAll();
}

TEST_F(AuditNoteTest, TheInSessionNoteStartsWithTheLastOneAndGoesToTheCore) {
  fake::scriptSync("wire_session_get_last_audit_note", syncText("earlier"));
  std::shared_ptr<FFI> remote = FFI::create(ffi, session);
  for (const char* action : {"OK", "Cancel"}) {
    showAuditDialog(*remote);
    fake::settle();
    NoteTextField* field = testkit::noteField(overlay);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), "earlier");
    keyClicks(field, " and now");
    press(action);
    fake::settle();
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u) << action;
  }
  const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_note");
  ASSERT_EQ(sent.size(), 1u) << "Cancel sends nothing";
  EXPECT_EQ(sent[0].args, (std::vector<std::string>{id, "earlier and now"}));
  EXPECT_TRUE(server.heads.empty());
}

TEST_F(AuditNoteTest, AClosingSessionPageAsksTheNoteOrConfirmsTheClose) {
  auto tabs = context.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
  for (const char* key : {"peer-0", "peer-1"}) tabs->add({.key = key, .label = key, .page = new QWidget});
  std::shared_ptr<FFI> remote = startUiInputSession();
  testkit::scriptAuditNoteDue(server.url("").toStdString());
  auto left = [&] {
    std::vector<QString> keys;
    for (const TabInfo& tab : tabs->tabs()) keys.push_back(tab.key);
    return keys;
  };
  // Due: the note, whose Cancel keeps the tab and whose OK closes it.
  for (const char* answer : {"Cancel", "OK"}) {
    QCoro::Task<> closing = clientClose(session, remote);
    fake::settle();
    ASSERT_TRUE(testkit::noteField(overlay)) << answer;
    press(answer);
    ASSERT_TRUE(waitUntil([&] { return closing.isReady(); })) << answer;
  }
  EXPECT_EQ(left(), std::vector<QString>{"peer-0"});
  // Not due (no audit GUID): the plain confirmation, whose OK closes.
  tabs->add({.key = "peer-1", .label = "peer-1", .page = new QWidget});
  fake::scriptSync("wire_session_get_audit_guid", syncText(""));
  QCoro::Task<> confirming = clientClose(session, remote);
  fake::settle();
  EXPECT_FALSE(testkit::noteField(overlay));
  EXPECT_EQ(buttons(), (std::vector<QString>{"Cancel", "OK"}));
  press("OK");
  fake::settle();
  EXPECT_EQ(left(), std::vector<QString>{"peer-0"});
}

TEST_F(AuditNoteTest, ATabWithoutASessionClosesWithoutANote) {
  DesktopTabController tabs(DesktopTabType::kRemoteScreen, clock);
  tabs.add({.key = "peer-0", .label = "peer-0", .page = new QWidget});
  for (const char* key : {"peer-0", "nope"}) {
    EXPECT_FALSE(fake::waitFor(desktopTryShowTabAuditDialogCloseCancelled(key, tabs))) << key;
    EXPECT_EQ(OverlayDialogManager::of(context).count(), 0u) << key;
  }
  const std::vector<QString> failures = log.startingWith("Failed to show audit dialog: ");
  EXPECT_EQ(failures.size(), 2u);
}

}  // namespace
}  // namespace vantor::ui
