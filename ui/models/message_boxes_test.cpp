// test-label: ui
// A session's boxes on the stand-in core and the manual clock: what each box type leads to, the
// automatic reconnects (1, 2, 4 s; the 30 s offline run; the restart and its 5 s retry),
// redirects, tags, toasts and the connection prompts.
#include "ui/models/message_boxes.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_recording_session_prompts.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Writes each action asked of the session into `calls` as a short string, so a test can compare
// both what happened and in which order. The answers to the queries are plain fields that a test
// sets, and nothing here closes dialogs or changes the state by itself.
struct FakeSession : MessageBoxSession {
  bool sessionAlive() const override { return alive; }
  bool sessionClosed() const override { return closed; }
  // Null for a session that is gone, as the interface promises.
  OverlayDialogManager* dialogManager() const override { return alive ? dialogs : nullptr; }
  bool peerInfoSet() const override { return peerInfo; }
  ConnType connectionType() const override { return type; }
  void disableRelativeMouseMode() override { calls.push_back("relativeMouseOff"); }
  void reconnect(bool forceRelay) override { calls.push_back(forceRelay ? "reconnect relay" : "reconnect"); }
  void reconnectWithoutBox() override { calls.push_back("reconnectWithoutBox"); }
  void closeConnection(const QString& peerId) override { calls.push_back("close " + peerId); }
  void showWaitingForImage(const QString& type, const QString&, const QString&) override {
    calls.push_back("waitingForImage " + type);
  }
  std::function<void(const ConnectionRequest&)> mainWindowConnector() override {
    // The closure holds the log and not the session, in keeping with the rule that a connector
    // must not refer to the session.
    std::vector<QString>* log = &calls;
    return [log](const ConnectionRequest& request) { log->push_back("connect " + request.id); };
  }
  QCoro::Task<> connectThroughMainWindow(ConnectionRequest request) override {
    // Of the request's flags only the file transfer one is logged, which is enough to see that the
    // kind of connection was carried over.
    calls.push_back("main connect " + request.id + (request.isFileTransfer ? " file" : ""));
    co_return;
  }
  // Forgets the calls so far and gives them.
  std::vector<QString> take() { return std::exchange(calls, {}); }

  bool alive = true;
  bool closed = false;
  bool peerInfo = false;
  ConnType type = ConnType::kDefaultConn;
  OverlayDialogManager* dialogs = nullptr;
  std::vector<QString> calls;
};

// "hasRetry" is sent as text, because the handler compares it with the string "true".
QVariantMap box(const QString& type, const QString& title, const QString& text, bool hasRetry = false) {
  return {{"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", hasRetry ? "true" : "false"}};
}

// Joins a real MessageBoxes and real dialogs with a recording session, recording prompts and a
// clock moved by hand. Since time passes only through advanceSeconds, a test can look at the
// moment just before a timer is due.
class MessageBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
    session.dialogs = &OverlayDialogManager::of(window);
    // These keys translate to themselves, so the expected texts below can be written as they are
    // sent.
    for (const char* key : {"Reconnect", "Failed again", "os error 10054", "os error 104", "Second"}) translates(key, key);
    translates("relay_hint_tip", "You can try the relay.");
  }
  // Scripts the core's reply for one key in the system's language, the pair a lookup is expected
  // to send.
  void translates(const char* key, const char* text) {
    fake::scriptSyncFor("wire_translate", {key, QLocale::system().name().toStdString()},
                        fake::list({{std::string(text)}, {true}}));
  }
  void TearDown() override { fake::settle(); }
  OverlayDialogManager& dialogs() { return OverlayDialogManager::of(window); }
  // Fractions become whole milliseconds: 0.5 advances the clock by 500.
  void advanceSeconds(double seconds) { clock.advance(Millis(static_cast<int64_t>(seconds * 1000))); }
  void inWindow(WindowType type) {
    LaunchState launch;
    launch.windowType = type;
    window.setLaunch(launch);
  }
  // Buttons of a box that was closed but not yet deleted are still children of the overlay; the
  // visibility test leaves them out.
  QStringList shownButtons() {
    QStringList names;
    for (QPushButton* button : overlay.findChildren<QPushButton*>())
      if (button->isVisible()) names << button->objectName();
    return names;
  }
  QPushButton* button(const QString& name) {
    // Closed dialogs wait for deferred deletion. Without this flush the search could return the
    // button of an earlier box with the same name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.findChild<QPushButton*>(name);
  }

  QApplication& app = testkit::qt_application();
  // Declared before the window, which is given its address.
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  FakeSession session;
  testkit::RecordingSessionPrompts prompts;
  // Declared last, so it is destroyed before the window, session and prompts it keeps references
  // to.
  MessageBoxes boxes{window, "s1", "123456789", session, prompts};
};

// Each case gives one event and the complete list of prompts and session calls it may cause, so a
// branch that did something extra would fail too. Prompts are logged as their name with the
// arguments joined by "|".
TEST_F(MessageBoxesTest, EachBoxTypeReachesItsPromptOrAction) {
  struct Case {
    QVariantMap event;
    QStringList prompts;
    std::vector<QString> session;
  };
  const std::vector<Case> cases = {
      {box("re-input-password", "Wrong Password", "Do you want to enter again?"),
       {"wrongPasswordDialog(s1|re-input-password|Wrong Password|Do you want to enter again?)"}, {}},
      {box("input-password", "Password Required", ""), {"enterPasswordDialog(s1)"}, {}},
      {box("input-2fa", "2FA", ""), {"enter2FaDialog(s1)"}, {}},
      {box("terminal-admin-login", "", ""), {"enterUserLoginDialog(s1|nowait)"}, {}},
      {box("terminal-admin-login-request-approval", "", ""), {"enterUserLoginDialog(s1|wait)"}, {}},
      {box("terminal-admin-login-password", "", ""), {"enterUserLoginAndPasswordDialog(s1)"}, {}},
      {box("wait-remote-accept-nook", "Prompt", "Please wait"), {"showWaitAcceptDialog(wait-remote-accept-nook|Prompt|Please wait)"}, {}},
      {box("on-uac", "Prompt", "t"), {"showOnBlockDialog(s1|on-uac|Prompt|t)"}, {}},
      {box("on-foreground-elevated", "Prompt", "t"), {"showOnBlockDialog(s1|on-foreground-elevated|Prompt|t)"}, {}},
      {box("wait-uac", "", ""), {"showWaitUacDialog(s1|wait-uac)"}, {}},
      // A prompt whose type holds "error" still turns the relative mouse mode off.
      {box("elevation-error", "Elevation", "failed"), {"showElevationError(s1|elevation-error|Elevation|failed)"}, {"relativeMouseOff"}},
      {box("success", "Successful", "Connected, waiting for image..."), {}, {"waitingForImage success"}},
      {box("restarting-show", "Restarting", ""), {}, {"reconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.value("type").toString().toStdString());
    // The prompt log is not emptied by reading it, unlike the session's, so each case clears it
    // first.
    prompts.calls.clear();
    boxes.handleMsgBox(c.event);
    EXPECT_EQ(prompts.calls, c.prompts);
    EXPECT_EQ(session.take(), c.session);
    EXPECT_EQ(dialogs().count(), 0u);  // none of these is the generic box
  }
}

// Calls the box functions directly, without MessageBoxes. The computed button list and the buttons
// really visible must both match, in order. Parts of the type change the set: "nocancel" and
// "nook" together leave none, "hasclose" adds "Close", and a link adds "JumpLink".
TEST_F(MessageBoxesTest, GenericBoxButtonsFollowTheType) {
  struct Case {
    QString type, title, link;
    bool reconnect;
    QStringList buttons;
  };
  const std::vector<Case> cases = {
      {"info", "Title", "", false, {"Cancel", "OK"}},
      {"error", "Connection Error", "", true, {"Reconnect", "OK"}},
      {"error", "Connection Error", "", false, {"OK"}},
      {"error", "Other", "", true, {"OK"}},  // the count-down only for connection errors
      {"connecting", "", "", false, {"Cancel"}},
      {"success", "", "", false, {"Cancel"}},
      {"info-nocancel-nook", "", "", false, {}},
      {"restarting", "", "", false, {"OK"}},
      {"custom-hasclose", "", "", false, {"Close", "Cancel", "OK"}},
      {"info", "", "https://example.com", false, {"JumpLink", "Cancel", "OK"}},
      {"insecure-connection", "", "", false, {"Continue", "Disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.type + " " + c.title).toStdString());
    MsgBoxRequest request;
    request.sessionId = "s1";
    request.type = c.type;
    request.title = c.title;
    request.link = c.link;
    // Whether a reconnect callback is set is what tells a retryable box from a final one.
    if (c.reconnect) {
      request.reconnect = [](bool) {};
      request.reconnectTimeout = 3;
    }
    EXPECT_EQ(msgBoxButtons(request), c.buttons);
    msgBox(window, dialogs(), request);
    EXPECT_TRUE(dialogs().existing(msgBoxTag(request)));
    EXPECT_EQ(dialogs().count(), 1u);  // it closed the box before
    EXPECT_EQ(shownButtons(), c.buttons);
  }
}

// OK dismisses the box in all three cases, but only the plain type outside a port forward window
// also closes the connection.
TEST_F(MessageBoxesTest, OkClosesTheConnectionUnlessCustomOrPortForward) {
  struct Case {
    QString type;
    WindowType window;
    bool closes;
  };
  for (const Case& c : std::vector<Case>{{"info", WindowType::kRemoteDesktop, true},
                                         {"custom-info", WindowType::kRemoteDesktop, false},
                                         {"info", WindowType::kPortForward, false}}) {
    SCOPED_TRACE(c.type.toStdString());
    inWindow(c.window);
    // The wait runs the coroutine to its end, so the box exists when the button is looked up.
    fake::waitFor(boxes.showMsgBox(c.type, "Title", "text", "", false));
    ASSERT_NE(button("OK"), nullptr);
    button("OK")->click();
    EXPECT_EQ(dialogs().count(), 0u);
    EXPECT_EQ(session.take(), c.closes ? std::vector<QString>{"close 123456789"} : std::vector<QString>{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The core waits on the answer to an unencrypted connection: Continue goes on, Disconnect (and
// Escape) refuses and closes the connection.
TEST_F(MessageBoxesTest, TheInsecureConnectionBoxAnswersTheCore) {
  struct Case {
    const char* press;  // a button, or "Escape"
    std::string answer;
    bool closes;
  };
  const QString sessionId = "6f1c2a3b-0d4e-4f5a-8b6c-7d8e9fa0b1c2";
  for (const Case& c : {Case{"Continue", "Y", false}, Case{"Disconnect", "N", true}, Case{"Escape", "N", true}}) {
    SCOPED_TRACE(c.press);
    // The core's call log runs on through the cases, so each one counts from here and expects
    // exactly one new answer.
    const size_t before = fake::callsOf("wire_session_set_common").size();
    MsgBoxRequest request;
    request.sessionId = sessionId;
    request.type = "insecure-connection-nocancel-hasclose";
    request.title = "Insecure Connection";
    request.text = "conn-e2ee-unavailable-tip";
    bool closed = false;
    request.closeConnection = [&closed] { closed = true; };
    msgBox(window, dialogs(), request);
    if (QString(c.press) == "Escape") {
      // The key goes straight to the dialog, so the test does not depend on which widget has the
      // focus.
      CustomAlertDialog* shown = overlay.findChild<CustomAlertDialog*>();
      ASSERT_NE(shown, nullptr);
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(shown, &escape);
    } else {
      ASSERT_NE(button(c.press), nullptr);
      button(c.press)->click();
    }
    const std::vector<fake::Call> answers = fake::callsOf("wire_session_set_common");
    ASSERT_EQ(answers.size(), before + 1);
    EXPECT_EQ(answers.back().args, (std::vector<std::string>{sessionId.toStdString(), "continue-insecure-connection", c.answer}));
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(dialogs().count(), 0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// No peer information arrives between the failures, so the delay keeps doubling. Each round checks
// 1 ms before the delay that nothing happened, and at the delay that there was exactly one
// reconnect.
TEST_F(MessageBoxesTest, RetryableFailuresReconnectAfterOneTwoAndFourSeconds) {
  const QVariantMap failure = box("error", "Connection Error", "Reset by the peer", true);
  for (int delay : {1, 2, 4}) {
    SCOPED_TRACE(delay);
    boxes.handleMsgBox(failure);
    EXPECT_EQ(session.take(), std::vector<QString>{"relativeMouseOff"});
    ASSERT_NE(button("Reconnect"), nullptr);
    // The count-down starts at the delay in force before the doubling: 1 s on the first box,
    // although the next delay is already 2 s.
    EXPECT_EQ(button("Reconnect")->text(), QString("Reconnect (%1s)").arg(delay));
    advanceSeconds(delay - 0.001);
    EXPECT_TRUE(session.take().empty());
    advanceSeconds(0.001);
    EXPECT_EQ(session.take(), std::vector<QString>{"reconnect"});
    EXPECT_EQ(button("Reconnect")->text(), "Reconnect (0s)");  // counted down, never pressed itself
  }
  // A box without retry starts the delays again.
  boxes.handleMsgBox(box("error", "Connection Error", "Refused", false));
  // Throws away the "relativeMouseOff" of the box without retry, so that the last check sees only
  // the final failure.
  session.take();
  EXPECT_EQ(boxes.reconnectDelaySeconds(), 1);
  boxes.handleMsgBox(failure);
  // One second is enough again; without the reset the wait would be 8 s.
  advanceSeconds(1);
  EXPECT_EQ(session.take(), (std::vector<QString>{"relativeMouseOff", "reconnect"}));
}

// A peer can send retryable failure boxes in a row, each doubling the delay: it grows until a timer
// can no longer wait longer, and never wraps round to an immediate reconnect.
TEST_F(MessageBoxesTest, ManyRetryableFailuresInARowNeverReconnectAtOnce) {
  const QVariantMap failure = box("error", "Connection Error", "Reset by the peer", true);
  int previous = 0;
  for (int shown = 1; shown <= 40; ++shown) {
    SCOPED_TRACE(shown);
    boxes.handleMsgBox(failure);
    // Not strictly greater, because the delay stays the same once it has reached its limit.
    EXPECT_GE(boxes.reconnectDelaySeconds(), previous);
    previous = boxes.reconnectDelaySeconds();
  }
  session.take();
  // The short timers of the first boxes would have fired by now had they not been replaced; only
  // the last, very long one is left.
  advanceSeconds(60);
  EXPECT_TRUE(session.take().empty());
  EXPECT_TRUE(boxes.retryPending());
}

// The first box would reconnect at 1 s. The second comes at 0.5 s with a delay of 2 s and moves
// that to 2.5 s, so nothing may happen up to 2 s.
TEST_F(MessageBoxesTest, ARetryableBoxReplacesThePendingReconnect) {
  const QVariantMap failure = box("error", "Connection Error", "Timeout", true);
  boxes.handleMsgBox(failure);
  advanceSeconds(0.5);
  boxes.handleMsgBox(failure);  // now 2 s from here
  session.take();
  advanceSeconds(1.5);
  EXPECT_TRUE(session.take().empty());
  advanceSeconds(0.5);
  EXPECT_EQ(session.take(), std::vector<QString>{"reconnect"});
  EXPECT_FALSE(boxes.retryPending());
}

// The events carry no retry permission, so a pending retry here can only come from the offline
// rule.
TEST_F(MessageBoxesTest, AnOfflinePeerIsRetriedForThirtySeconds) {
  const QVariantMap offline = box("error", "Connection Error", "Remote desktop is offline", false);
  // Before any peer information: no automatic retry.
  boxes.handleMsgBox(offline);
  EXPECT_FALSE(boxes.retryPending());
  session.peerInfo = true;
  // The 30 s count from this box. The one before did not start the run, as the peer information is
  // checked before the time is stored.
  boxes.handleMsgBox(offline);
  EXPECT_TRUE(boxes.retryPending());
  // The 1 s retry armed above fires on the way, which leaves the run itself untouched. Elapsed
  // time is cut to 29 whole seconds, still below the limit.
  advanceSeconds(29.9);
  boxes.handleMsgBox(offline);
  EXPECT_TRUE(boxes.retryPending());
  advanceSeconds(0.1);  // 30 s since the first of the run
  boxes.handleMsgBox(offline);
  // The box at 29.9 s had armed a 2 s retry that is still waiting; the box without retry stops it.
  EXPECT_FALSE(boxes.retryPending());
  EXPECT_EQ(boxes.reconnectDelaySeconds(), 1);
  // The next one starts a new run.
  boxes.handleMsgBox(offline);
  EXPECT_TRUE(boxes.retryPending());
  // Other failures are not retried on their own.
  EXPECT_FALSE(boxes.shouldAutoRetryOnOffline("error", "Connection Error", "Connection refused"));
  // Title and text match here, and the type alone rules the retry out.
  EXPECT_FALSE(boxes.shouldAutoRetryOnOffline("info", "Connection Error", "Remote desktop is offline"));
}

// Runs four restarts one after the other: one that needs the timed reconnect, one ready in time,
// one overtaken by "restarting-show" and one whose session is closed while waiting.
TEST_F(MessageBoxesTest, ARestartReconnectsAtOnceAndOnceMoreWithinFiveSeconds) {
  const QVariantMap restarting = box("restarting", "Restarting remote device", "");
  boxes.handleMsgBox(restarting);
  EXPECT_EQ(session.take(), (std::vector<QString>{"relativeMouseOff", "reconnectWithoutBox"}));
  EXPECT_EQ(dialogs().count(), 0u);
  advanceSeconds(2);
  boxes.handleMsgBox(restarting);  // already waited for
  EXPECT_EQ(session.take(), std::vector<QString>{"relativeMouseOff"});
  // This is 5 s after the first message. Had the repeated one restarted the wait, the reconnect
  // would come only at 7 s.
  advanceSeconds(3);
  EXPECT_EQ(session.take(), std::vector<QString>{"reconnect"});

  // Ready by itself: no timed reconnect.
  boxes.handleMsgBox(restarting);
  session.take();
  boxes.onConnectionReady();
  advanceSeconds(5);
  EXPECT_TRUE(session.take().empty());

  // "restarting-show" cancels the wait and reconnects at once.
  boxes.handleMsgBox(restarting);
  session.take();
  boxes.handleMsgBox(box("restarting-show", "Restarting remote device", ""));
  // There is no "relativeMouseOff" here: the mouse rule compares the type with "restarting"
  // exactly, and the title is not "Connection Error".
  EXPECT_EQ(session.take(), std::vector<QString>{"reconnect"});
  advanceSeconds(5);
  EXPECT_TRUE(session.take().empty());

  // A session closed meanwhile is not brought back.
  boxes.handleMsgBox(restarting);
  session.take();
  // The session still counts as alive, so it is the closed flag alone that holds the timer's
  // callback back.
  session.closed = true;
  advanceSeconds(5);
  EXPECT_TRUE(session.take().empty());
}

// Tries both ends of the length range: 5 digits fail, 6 and 16 pass, 19 fail. A letter among the
// digits fails as well.
TEST_F(MessageBoxesTest, RedirectsGoOnlyToIdsOfSixToSixteenDigits) {
  inWindow(WindowType::kMain);
  struct Case {
    QString text;
    bool redirects;
  };
  // The array and the plain text both read as an empty object, so they end like "{}" with no id at
  // all.
  const std::vector<Case> cases = {
      {R"({"id":"12345"})", false},
      {R"({"id":"123456"})", true},
      {R"({"id":"1234567890123456"})", true},
      {R"({"id":"1234567890123456789"})", false},
      {R"({"id":"12345a7"})", false},
      {R"(["123456"])", false},
      {"not json", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    boxes.handleMsgBox({{"type", "qv-session-redirect"}, {"text", c.text}});
    if (!c.redirects) {
      // A refused id must also leave the current session open, so not even a close may be logged.
      EXPECT_TRUE(session.take().empty());
      continue;
    }
    // The old tab closes at once, while the new session is opened only after the 300 ms delay
    // below.
    EXPECT_EQ(session.take(), std::vector<QString>{"close 123456789"});
    advanceSeconds(0.3);
    fake::settle();
    const QString id = QJsonDocument::fromJson(c.text.toUtf8()).object().value("id").toString();
    EXPECT_EQ(session.take(), std::vector<QString>{"connect " + id});
  }
}

// Covers the two ways that do not use the main window's connector: a kind that cannot be
// redirected, and a redirect in another window.
TEST_F(MessageBoxesTest, RedirectsOfOtherKindsAndWindows) {
  const QVariantMap redirect{{"type", "qv-session-redirect"}, {"text", R"({"id":"987654"})"}};
  session.type = ConnType::kPortForward;
  boxes.handleMsgBox(redirect);
  EXPECT_EQ(prompts.calls, QStringList{"qvShowSessionRedirectUnsupported(987654|123456789)"});
  // The notice alone is shown; the port forward session stays open.
  EXPECT_TRUE(session.take().empty());

  // A file transfer window asks the main window, then closes its own.
  session.type = ConnType::kFileTransfer;
  inWindow(WindowType::kFileTransfer);
  boxes.handleMsgBox(redirect);
  // The clock is not advanced, because this path has no delay between the request and the close.
  fake::settle();
  EXPECT_EQ(session.take(), (std::vector<QString>{"main connect 987654 file", "close 123456789"}));
}

// Both hints have the type "relay-hint" and so the tag "s1-relay-hint"; the second takes the place
// of the first instead of stacking on it.
TEST_F(MessageBoxesTest, RelayHintsReplaceTheBoxOfTheirTag) {
  boxes.handleMsgBox(box("relay-hint", "Connection Error", "Failed to connect via rendezvous server"));
  boxes.handleMsgBox(box("relay-hint", "Connection Error", "Failed again"));
  EXPECT_EQ(dialogs().count(), 1u);
  EXPECT_TRUE(dialogs().existing("s1-relay-hint"));
  EXPECT_EQ(shownButtons(), (QStringList{"Close", "Connect via relay", "Retry"}));
  // Removes the replaced dialog for good, so the label found next belongs to the second hint.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QLabel* text = overlay.findChild<QLabel*>("msgboxText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->text().startsWith("Failed again\n\nYou can try the relay."));
  session.take();
  button("Connect via relay")->click();
  // The hint is still there after the first click because the recording session closes no dialogs.
  // That lets one dialog serve both buttons.
  button("Retry")->click();
  EXPECT_EQ(session.take(), (std::vector<QString>{"reconnect relay", "reconnect"}));
  // Close dismisses the hint by its tag itself, besides closing the connection.
  button("Close")->click();
  EXPECT_EQ(session.take(), std::vector<QString>{"close 123456789"});
  EXPECT_EQ(dialogs().count(), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The second kind puts "Retry" before the relay; a reset connection gets no tip.
  boxes.handleMsgBox(box("relay-hint2", "Connection Error", "os error 10054"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(shownButtons(), (QStringList{"Close", "Retry", "Connect via relay"}));
  EXPECT_EQ(overlay.findChild<QLabel*>("msgboxText")->text(), "os error 10054");
  // The event names only the type; the session id is put in front to give "s1-relay-hint2".
  boxes.cancelMsgBox({{"tag", "relay-hint2"}});
  EXPECT_EQ(dialogs().count(), 0u);
}

// Two paths to the note: without a retry the prompt replaces the box, and with one it follows from
// the box's OK button.
TEST_F(MessageBoxesTest, TheEndOfConnectionNoteComesBeforeClosing) {
  prompts.allowNote = true;
  boxes.handleMsgBox(box("error", "Connection Error", "Refused"));
  fake::settle();
  EXPECT_EQ(prompts.calls.last(), "showConnEndAuditDialogCloseCanceled(s1|error|Connection Error|Refused)");
  EXPECT_EQ(session.take(), (std::vector<QString>{"relativeMouseOff", "close 123456789"}));
  // Shows that no box was opened beside the prompt.
  EXPECT_EQ(dialogs().count(), 0u);

  // With a retry the box is shown; its OK stops the retry and asks for the note.
  prompts.calls.clear();
  boxes.handleMsgBox(box("error", "Connection Error", "Timeout", true));
  session.take();
  ASSERT_NE(button("OK"), nullptr);
  button("OK")->click();
  fake::settle();
  // The 1 s retry was armed together with the box; it must not reconnect a session that is about
  // to be closed.
  EXPECT_FALSE(boxes.retryPending());
  EXPECT_EQ(prompts.calls.last(), "showConnEndAuditDialogCloseCanceled(s1|error|Connection Error|Timeout)");
  EXPECT_EQ(session.take(), std::vector<QString>{"close 123456789"});
}

// For a relay hint the note also depends on peer information having arrived, so both flags are
// set. The hint stays hidden whether the close is cancelled or not.
TEST_F(MessageBoxesTest, ARelayHintAsksForTheNoteOnceThePeerWasSeen) {
  prompts.allowNote = true;
  session.peerInfo = true;
  prompts.closeCancelled = true;
  boxes.handleMsgBox(box("relay-hint", "Connection Error", "os error 104"));
  fake::settle();
  EXPECT_EQ(prompts.calls.last(), "showConnEndAuditDialogCloseCanceled(s1|relay-hint|Connection Error|os error 104)");
  EXPECT_EQ(session.take(), std::vector<QString>{"relativeMouseOff"});  // the close was cancelled
  EXPECT_EQ(dialogs().count(), 0u);
  prompts.closeCancelled = false;
  boxes.handleMsgBox(box("relay-hint", "Connection Error", "os error 104"));
  fake::settle();
  EXPECT_EQ(session.take(), (std::vector<QString>{"relativeMouseOff", "close 123456789"}));
}

// The event is dropped before anything else is done: even a connection error does not turn the
// relative mouse mode off.
TEST_F(MessageBoxesTest, GoneSessionsShowNothing) {
  session.alive = false;
  boxes.handleMsgBox(box("input-password", "", ""));
  boxes.handleMsgBox(box("error", "Connection Error", "Timeout", true));
  EXPECT_TRUE(prompts.calls.isEmpty());
  EXPECT_TRUE(session.take().empty());
  EXPECT_FALSE(boxes.retryPending());
  // There is no dialog manager for a session that is gone, so this must return before asking for
  // one.
  boxes.cancelMsgBox({{"tag", "relay-hint"}});
  // A pending retry of a session that went is dropped.
  session.alive = true;
  boxes.handleMsgBox(box("error", "Connection Error", "Timeout", true));
  session.take();
  // The session goes while the timer is running. The callback looks at it again when it fires, 1 s
  // after the box.
  session.alive = false;
  advanceSeconds(1);
  EXPECT_TRUE(session.take().empty());
}

// The type is "error", yet the title decides the branch. After the delay the generic box is shown
// through the same path as other boxes.
TEST_F(MessageBoxesTest, PrivacyFailuresShowAfterThreeSeconds) {
  boxes.handleMsgBox(box("error", "Privacy mode", "Failed", false));
  advanceSeconds(2.9);
  EXPECT_EQ(dialogs().count(), 0u);
  advanceSeconds(0.1);
  fake::settle();
  EXPECT_EQ(dialogs().count(), 1u);
}

TEST_F(MessageBoxesTest, ToastsLastTheirTimeAndReplaceEachOther) {
  // Toasts are labels placed directly on the overlay, so labels inside dialogs are not counted.
  // The flush removes toasts already on their way out.
  auto shownToasts = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  };
  // Without a "type" the toast is an ordinary one, and without "dur_msec" the default time
  // applies.
  boxes.handleToast({{"text", "Copied"}});
  ASSERT_EQ(shownToasts().size(), 1);
  advanceSeconds(1.9);
  EXPECT_EQ(shownToasts().size(), 1);
  advanceSeconds(0.1);  // 2 s without "dur_msec"
  EXPECT_EQ(shownToasts().size(), 0);

  boxes.handleToast({{"type", "error"}, {"text", "Failed"}, {"dur_msec", 5000}});
  boxes.handleToast({{"type", "info"}, {"text", "Second"}, {"dur_msec", 5000}});
  // Both toasts have 5 s to run and no time has passed, so a count of one proves that the second
  // removed the first.
  ASSERT_EQ(shownToasts().size(), 1);
  EXPECT_EQ(shownToasts().front()->text(), "Second");
  advanceSeconds(5);
  EXPECT_EQ(shownToasts().size(), 0);

  // A click closes a toast.
  boxes.handleToast({{"text", "Second"}});
  ASSERT_EQ(shownToasts().size(), 1);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The clock has not moved since the toast appeared, so only the click can have removed it.
  QApplication::sendEvent(shownToasts().front(), &press);
  EXPECT_EQ(shownToasts().size(), 0);

  // Empty text: the loading indicator.
  boxes.handleToast({{"dur_msec", 1000}});
  // With no text there is a progress bar instead of a label, so the toast is looked for by that
  // type.
  EXPECT_EQ(overlay.findChildren<QProgressBar*>(Qt::FindDirectChildrenOnly).size(), 1);
  // The given 1000 ms apply to the loading indicator as they do to a text toast.
  advanceSeconds(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(overlay.findChildren<QProgressBar*>(Qt::FindDirectChildrenOnly).size(), 0);
}

}  // namespace
}  // namespace vantor::ui
