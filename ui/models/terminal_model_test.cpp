// test-label: ui
// The terminal model on the stand-in core: output held until the view has laid out (8192 code
// units at most), the replay written without answers, input queued until the terminal opens,
// the persistent ids handed to the window, exit codes, and one shared session per peer.

#include "ui/models/terminal_model.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

// Gives the string form in which the events below carry their output. The text becomes UTF-8
// first, so a character beyond ASCII arrives as several bytes, and Base64 itself is plain ASCII,
// which makes the way back through Latin-1 lossless.
QString b64(const QString& text) { return QString::fromLatin1(text.toUtf8().toBase64()); }

// Each test begins with a started session to "peer-1" and one model registered for terminal 1,
// neither opened nor laid out. Tests that need another state either call the helpers or put a new
// model into `model`; the replacement is not registered with the session, which is enough as long
// as events come in through event().
class TerminalModelTest : public testkit::SessionOnFakeCore {
 protected:
  // The base runs first because the context, the ffi and the session used here come from it. The
  // launch state is set before the terminal's session and model are made, so both are created in a
  // window of the terminal kind.
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    LaunchState launch;
    launch.windowType = WindowType::kTerminal;
    launch.windowId = 7;
    context.setLaunch(launch);
    terminalSession = FFI::create(ffi, session);
    StartOptions options;
    options.isTerminal = true;
    terminalSession->start("peer-1", options);
    model = std::make_shared<TerminalModel>(terminalSession, 1);
    terminalSession->registerTerminalModel(1, model);
  }
  // Disposes whichever model `model` holds at the end, which may be a replacement, or one that the
  // test has disposed already; a second dispose must therefore do no harm.
  void TearDown() override {
    model->dispose();
    terminalSession->unregisterTerminalModel(1);
    SessionOnFakeCore::TearDown();
  }

  // Hands the event straight to the model, past the session's routing, and then lets the pending
  // work finish, so checks can follow at once. The id defaults to 1; a test that passes its own
  // keeps it and so can play another terminal's event.
  void event(QVariantMap values) {
    values.insert("terminal_id", values.value("terminal_id", 1));
    model->handleTerminalResponse(values);
    fake::settle();
  }
  // The type and the success flag are put in last and win over the same keys in `extra`. A failed
  // opening therefore has to be built with event().
  void opened(QVariantMap extra = {}) {
    extra.insert("type", "opened");
    extra.insert("success", true);
    event(extra);
  }
  // Columns come first here, then rows, while the core calls checked below carry rows before
  // columns. The first resize is also what makes the view count as ready and releases the held
  // output.
  void layOut() {
    model->terminal().resize(80, 24, 8, 16);
    fake::settle();
  }
  QString line(int index) { return QString::fromStdU32String(model->terminal().buffer().lineText(index)); }
  // The text is the third argument, after the session and the terminal. Calls pile up over the
  // whole test, so a check on the size counts everything sent since the start, also by a model
  // that has been replaced since.
  std::vector<std::string> sentInput() {
    std::vector<std::string> texts;
    for (const fake::Call& call : fake::callsOf("wire_session_send_terminal_input")) texts.push_back(call.args.at(2));
    return texts;
  }

  std::shared_ptr<FFI> terminalSession;
  std::shared_ptr<TerminalModel> model;
};

TEST_F(TerminalModelTest, OutputBeforeTheViewIsHeldUpToItsLimitAndFlushedInOrder) {
  // One output of 10000 is itself cut to 8192. Three of 3000 make 9000, so the oldest goes as a
  // whole and 6000 stay, instead of the buffer being trimmed to exactly 8192. After 100 and 8192
  // only the second is left.
  struct Case {
    std::vector<int> sizes;
    qsizetype kept;
  };
  for (const Case& c : std::vector<Case>{{{10000}, 8192}, {{3000, 3000, 3000}, 6000}, {{100, 8192}, 8192}}) {
    model = std::make_shared<TerminalModel>(terminalSession, 1);
    char mark = 'a';
    // Every output gets its own letter, all ASCII, so its length in bytes, characters and code
    // units is the same and the sizes above can be compared directly.
    for (const int size : c.sizes) event({{"type", "data"}, {"data", b64(QString(size, QChar(mark++)))}});
    EXPECT_EQ(model->bufferedOutputLength(), c.kept);
    EXPECT_FALSE(model->viewReady());
  }
  // Flushed after the view laid out: the last 6000 of three outputs, oldest first.
  model = std::make_shared<TerminalModel>(terminalSession, 1);
  event({{"type", "data"}, {"data", b64("one\r\n")}});
  event({{"type", "data"}, {"data", b64("two\r\n")}});
  layOut();
  EXPECT_TRUE(model->viewReady());
  EXPECT_EQ(model->bufferedOutputLength(), 0);
  EXPECT_EQ(line(0), "one");
  EXPECT_EQ(line(1), "two");
  event({{"type", "data"}, {"data", "not base64!"}});
  EXPECT_EQ(line(2), "not base64!");
  // The other data form is a list of byte values: 104 and 105 are "hi". Nothing broke the line
  // before, so they continue it.
  event({{"type", "data"}, {"data", QVariantList{104, 105}}});
  EXPECT_EQ(line(2), "not base64!hi");
}

// Bad bytes are replaced one by one: the cut-off character leaves two bytes, E2 and 82, and shows
// as two replacement characters, while the text around it stays. A byte-order mark at the start
// vanishes without taking up a cell.
TEST_F(TerminalModelTest, DecodedOutputShowsAsItsTextInBothDataForms) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"ASCII", "plain text", "plain text"},
      {"two- and three-byte characters", "a\xC3\xA9\xE2\x82\xAC", QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC")},
      {"a byte that is no UTF-8", "\xFFz", QString(QChar(0xFFFD)) + "z"},
      {"a cut-off character", "ok\xE2\x82", "ok" + QString(2, QChar(0xFFFD))},
      {"a leading byte-order mark", "\xEF\xBB\xBFx", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool asText : {true, false}) {
      model = std::make_shared<TerminalModel>(terminalSession, 1);
      layOut();
      ASSERT_TRUE(model->viewReady());
      QVariantList list;
      // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xC3 would otherwise
      // enter the list as -61.
      for (const char b : c.bytes) list.push_back(static_cast<unsigned char>(b));
      event({{"type", "data"}, {"data", asText ? QVariant(QString::fromLatin1(c.bytes.toBase64())) : QVariant(list)}});
      EXPECT_EQ(line(0), c.shown) << (asText ? "Base64" : "byte list");
    }
  }
}

TEST_F(TerminalModelTest, TheReplayIsWrittenWithoutAnswersAndLaterOutputAnswers) {
  layOut();
  opened({{"replay_terminal_output", true}});
  // The sequence after "old" asks for the cursor position, which a terminal answers by sending
  // input. Answering it from a replay would type stray characters into the program now running.
  const QString query = b64("old\x1b[6n");
  event({{"type", "data"}, {"data", query}});
  EXPECT_TRUE(sentInput().empty()) << "the cursor query in the replay gets no answer";
  // The same bytes again, so the only difference is that the replay is over: the flag covers just
  // the first output after the opening.
  event({{"type", "data"}, {"data", query}});
  ASSERT_EQ(sentInput().size(), 1u);
  // Row 1, column 7: both outputs wrote "old", six characters in all, and the reported position
  // counts from one.
  EXPECT_EQ(sentInput()[0], "\x1b[1;7R");
  // The message form of a re-attach counts too; the flag holds through the view-ready buffer.
  model = std::make_shared<TerminalModel>(terminalSession, 1);
  opened({{"message", "Reconnected to existing terminal with pending output"}});
  event({{"type", "data"}, {"data", query}});
  layOut();
  // The one answer is still that of the first model. The second was laid out only after its replay
  // had arrived, so the flag must stay with the held output until it is flushed.
  EXPECT_EQ(sentInput().size(), 1u);
}

// Clipboard writes inside the replay are old: they neither replace what the user has on the
// clipboard now nor ask for consent again; the same write in later output goes through.
TEST_F(TerminalModelTest, TheReplayWritesNothingToTheClipboard) {
  fake::scriptSyncFor("wire_main_get_local_option", {"allow-terminal-clipboard-write"}, fake::syncText("Y"));
  std::vector<QString> blocked, succeeded;
  model->onClipboardWriteBlocked = [&](const QString& text) { blocked.push_back(text); };
  model->onClipboardWriteSucceeded = [&](const QString& text) { succeeded.push_back(text); };
  // A known content to start from, so that an overwrite by the replay would show.
  QGuiApplication::clipboard()->setText("mine");
  layOut();
  opened({{"replay_terminal_output", true}});
  // Encoded twice: the clipboard sequence carries its text as Base64, and the event then carries
  // the whole sequence as Base64 again.
  const QString write = b64(QString("\x1b]52;c;") + b64("stale") + "\x07");
  event({{"type", "data"}, {"data", write}});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "mine");
  EXPECT_TRUE(succeeded.empty());
  EXPECT_TRUE(blocked.empty());
  event({{"type", "data"}, {"data", b64(QString("\x1b]52;c;") + b64("fresh") + "\x07")}});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "fresh");
  EXPECT_EQ(succeeded, std::vector<QString>{"fresh"});
  // Also when the replay waited for the view to lay out, and with the choice still to be made.
  fake::scriptSyncFor("wire_main_get_local_option", {"allow-terminal-clipboard-write"}, fake::syncText(""));
  model->dispose();
  model = std::make_shared<TerminalModel>(terminalSession, 1);
  model->onClipboardWriteBlocked = [&](const QString& text) { blocked.push_back(text); };
  opened({{"replay_terminal_output", true}});
  // The view has no size yet, so this replay is held and its clipboard sequence runs only inside
  // layOut(). Checking before that call would prove nothing.
  event({{"type", "data"}, {"data", write}});
  layOut();
  EXPECT_TRUE(blocked.empty()) << "old output asked for consent";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "fresh");
}

TEST_F(TerminalModelTest, InputBeforeOpeningIsQueuedAndSentInOrder) {
  layOut();
  model->terminal().textInput("ls");
  model->terminal().textInput("\r");
  fake::settle();
  EXPECT_TRUE(sentInput().empty());
  // Every call of textInput is an entry of its own; the two are not joined, and they reach the
  // core as two calls.
  EXPECT_EQ(model->queuedInputCount(), 2);
  int changes = 0;
  // Connected after the typing, so the count covers the opening alone: one change signal, however
  // many entries the queue held.
  QObject::connect(model.get(), &TerminalModel::changed, [&] { ++changes; });
  opened();
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"ls", "\r"}));
  EXPECT_EQ(changes, 1);
  model->terminal().textInput("x");
  fake::settle();
  EXPECT_EQ(sentInput().back(), "x");
}

// Keys typed while the queued input is still on its way to the core go after it, not between.
TEST_F(TerminalModelTest, KeysTypedWhileTheQueueIsSentFollowIt) {
  layOut();
  for (const char* key : {"e", "c", "h", "o"}) model->terminal().textInput(key);
  fake::settle();
  // Calls the model directly because event() would settle and finish sending the queue. The space
  // and the "1" must be typed while those sends are still under way, or the test would miss the
  // case it is for.
  model->handleTerminalResponse({{"type", "opened"}, {"success", true}, {"terminal_id", 1}});
  model->terminal().textInput(" ");
  model->terminal().textInput("1");
  fake::settle();
  model->terminal().textInput("\r");
  fake::settle();
  // The order is the whole point: had a new key gone out directly as soon as the terminal counted
  // as opened, the space could have arrived in the middle of "echo".
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"e", "c", "h", "o", " ", "1", "\r"}));
  EXPECT_EQ(model->queuedInputCount(), 0);
}

TEST_F(TerminalModelTest, OpenResizeAndCloseReachTheCore) {
  fake::waitFor(model->openTerminal());
  ASSERT_EQ(fake::callsOf("wire_session_open_terminal").size(), 1u);
  // Rows come before columns. The view has not been laid out here, so 24 by 80 is the size a
  // terminal has before its first resize.
  EXPECT_EQ(fake::callsOf("wire_session_open_terminal")[0].args, (std::vector<std::string>{id, "1", "24", "80"}));
  opened();
  fake::waitFor(model->openTerminal());
  EXPECT_EQ(fake::callsOf("wire_session_open_terminal").size(), 1u) << "open already";
  // Unlike a plain openTerminal(), this sends the request even though the model already counts as
  // opened.
  terminalSession->openTerminals();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_open_terminal").size(), 2u) << "the peer's information forces it";
  model->terminal().resize(100, 30, 8, 16);
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_resize_terminal").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_resize_terminal")[0].args, (std::vector<std::string>{id, "1", "30", "100"}));
  fake::waitFor(model->closeTerminal());
  EXPECT_EQ(fake::callsOf("wire_session_close_terminal").size(), 1u);
  EXPECT_FALSE(model->terminalOpened());
  fake::waitFor(model->closeTerminal());
  EXPECT_EQ(fake::callsOf("wire_session_close_terminal").size(), 1u) << "closed already";
}

// The peer keeps a re-attached terminal at the size it had (say, in a window closed yesterday):
// the tab tells it its own size once the terminal is back, so programs draw for this view.
TEST_F(TerminalModelTest, AReattachedTerminalTakesThisViewsSize) {
  model->terminal().resize(100, 30, 8, 16);
  fake::settle();
  opened({{"message", "Terminal opened"}});
  EXPECT_TRUE(fake::callsOf("wire_session_resize_terminal").empty()) << "a new terminal was opened at this size";
  // Recorded calls add up over the loop, so each re-attach must add exactly one. The second sends
  // the same 30 by 100 again: the size is not skipped for having been sent before.
  size_t sent = 0;
  for (const char* message : {"Reconnected to existing terminal", "Reconnected to existing terminal with pending output"}) {
    SCOPED_TRACE(message);
    opened({{"message", message}});
    const auto resizes = fake::callsOf("wire_session_resize_terminal");
    ASSERT_EQ(resizes.size(), ++sent);
    EXPECT_EQ(resizes.back().args, (std::vector<std::string>{id, "1", "30", "100"}));
  }
}

// The view may lay out or change size between the open request and the peer's answer; a resize
// in that time cannot be sent yet, so the answer brings the size the view has then.
TEST_F(TerminalModelTest, AResizeWhileOpeningReachesThePeerOnceOpened) {
  // What decides is the size at the answer compared with the one requested. 100 by 30 against a
  // request for 80 by 24 needs a resize; laying out at 80 by 24 needs none.
  struct Case {
    const char* name;
    int columns, rows;
    bool resized;
  } cases[] = {{"laid out after the request", 100, 30, true}, {"same size as requested", 80, 24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls recorded for the case before, so the counts of one and the empty checks hold
    // for each case alone.
    fake::reset();
    model = std::make_shared<TerminalModel>(terminalSession, 1);
    fake::waitFor(model->openTerminal());
    ASSERT_EQ(fake::callsOf("wire_session_open_terminal").size(), 1u);
    EXPECT_EQ(fake::callsOf("wire_session_open_terminal")[0].args, (std::vector<std::string>{id, "1", "24", "80"}));
    model->terminal().resize(c.columns, c.rows, 8, 16);
    fake::settle();
    EXPECT_TRUE(fake::callsOf("wire_session_resize_terminal").empty()) << "not open yet";
    opened({{"message", "Terminal opened"}});
    const auto resizes = fake::callsOf("wire_session_resize_terminal");
    if (!c.resized) {
      EXPECT_TRUE(resizes.empty());
      continue;
    }
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].args, (std::vector<std::string>{id, "1", std::to_string(c.rows), std::to_string(c.columns)}));
  }
}

TEST_F(TerminalModelTest, AnOpenRequestWithoutAnswerTimesOutIntoTheTerminal) {
  layOut();
  fake::scriptReplies("wire_session_open_terminal", {});
  std::optional<bool> done;
  // The task is held in a variable so that the waiting coroutine lives on while the clock is
  // moved; `done` gets its value when it ends.
  QCoro::Task<> keeper = testkit::keepResult(model->openTerminal(), &done);
  fake::settle();
  EXPECT_FALSE(done);
  // Moves the test's own clock, so the five seconds pass without a real wait.
  clock.advance(Millis(5000));
  fake::settle();
  // Asks whether the optional holds a value, that is, whether the task has ended, and not what the
  // value is.
  EXPECT_TRUE(done);
  EXPECT_EQ(line(0), "Failed to open terminal: Connection timeout");
}

TEST_F(TerminalModelTest, OpenedClosedAndErrorEventsWriteTheirLines) {
  layOut();
  event({{"type", "opened"}, {"success", "false"}, {"message", "no shell"}});
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_EQ(line(0), "Failed to open terminal: no shell");
  // The flag may come as text and in any case: "false" above counted as a failure, "TRUE" counts
  // as success.
  event({{"type", "opened"}, {"success", "TRUE"}});
  EXPECT_TRUE(model->terminalOpened());
  int closed = 0;
  model->onTerminalClosed = [&] { ++closed; };
  struct Case {
    QVariant code;
    QString shown;
  };
  // Notices land two rows apart. The failed opening took row 0, so the four closings go to rows 2,
  // 4, 6 and 8, and the two errors after them to 10 and 12.
  int row = 2;
  // A code is taken as a number or as digits in a string. Text that is no number and a missing
  // code both show as 0; the invalid QVariant stands for the missing one and is left out of the
  // event.
  for (const Case& c : std::vector<Case>{{7, "7"}, {"12", "12"}, {"x", "0"}, {QVariant(), "0"}}) {
    QVariantMap closing{{"type", "closed"}};
    if (c.code.isValid()) closing.insert("exit_code", c.code);
    event(closing);
    EXPECT_EQ(line(row), "Terminal closed with exit code: " + c.shown);
    row += 2;
  }
  // The hook runs for each closed event, also for the three that came when the terminal was closed
  // already.
  EXPECT_EQ(closed, 4);
  EXPECT_FALSE(model->terminalOpened());
  event({{"type", "error"}, {"message", "gone"}});
  EXPECT_EQ(line(row), "Terminal error: gone");
  event({{"type", "error"}});
  EXPECT_EQ(line(row + 2), "Terminal error: Unknown error");
  // Another terminal's events change nothing.
  event({{"type", "opened"}, {"success", true}, {"terminal_id", "2"}});
  EXPECT_FALSE(model->terminalOpened());
}

// The peer answers an action on a service it no longer has (or never gave this login) with an
// error for terminal 0: no tab has that id, and every tab of the session shows it.
TEST_F(TerminalModelTest, AnErrorOfTheWholeServiceShowsInEveryTab) {
  layOut();
  auto second = std::make_shared<TerminalModel>(terminalSession, 2);
  terminalSession->registerTerminalModel(2, second);
  second->terminal().resize(80, 24, 8, 16);
  fake::settle();
  // Goes through the session and not through event(), since finding the tabs for an id is what is
  // tested here.
  terminalSession->routeTerminalResponse(
      {{"type", "error"}, {"terminal_id", 0}, {"message", "Terminal service ts_1 not found"}});
  fake::settle();
  for (TerminalModel* m : {model.get(), second.get()}) {
    EXPECT_EQ(QString::fromStdU32String(m->terminal().buffer().lineText(1)),
              "Terminal error: Terminal service ts_1 not found")
        << m->terminalId();
  }
  // Other events of terminal 0, and events of a terminal without a tab, reach nobody.
  terminalSession->routeTerminalResponse({{"type", "data"}, {"terminal_id", 0}, {"data", b64("zero")}});
  terminalSession->routeTerminalResponse({{"type", "error"}, {"terminal_id", 9}, {"message", "nine"}});
  fake::settle();
  for (TerminalModel* m : {model.get(), second.get()}) {
    EXPECT_EQ(QString::fromStdU32String(m->terminal().buffer().lineText(2)), "") << m->terminalId();
  }
  // TearDown knows only terminal 1, so further tabs are taken down by the test itself.
  second->dispose();
  terminalSession->unregisterTerminalModel(2);
}

TEST_F(TerminalModelTest, PersistentIdsWithoutTabsGoToTheWindow) {
  std::vector<QString> calls;
  model->callOwnWindow = [&](const QString& method, const QString& json) { calls.push_back(method + " " + json); };
  auto second = std::make_shared<TerminalModel>(terminalSession, 2);
  terminalSession->registerTerminalModel(2, second);
  opened({{"persistent_sessions", QVariantList{1, 2, 3, "x"}}});
  ASSERT_EQ(calls.size(), 1u);
  // Ids 1 and 2 have tabs and "x" is no number, which leaves 3 as the only one to restore.
  EXPECT_EQ(calls[0], R"(restore_terminal_sessions {"peer_id":"peer-1","persistent_sessions":[3]})");
  auto third = std::make_shared<TerminalModel>(terminalSession, 3);
  terminalSession->registerTerminalModel(3, third);
  opened({{"persistent_sessions", QVariantList{1, 2, 3}}});
  // Now all three ids have tabs. The window is not called with an empty list; it is not called at
  // all.
  EXPECT_EQ(calls.size(), 1u);
  terminalSession->unregisterTerminalModel(2);
  terminalSession->unregisterTerminalModel(3);
}

TEST_F(TerminalModelTest, DisposeDropsHooksAndBuffersAndStopsInput) {
  // Neither opened nor laid out, so the input waits in one buffer and the output in the other, and
  // dispose has something to drop in both.
  model->terminal().textInput("queued");
  event({{"type", "data"}, {"data", b64("held")}});
  model->onTerminalClosed = [] { FAIL() << "cleared by dispose"; };
  model->dispose();
  model->dispose();
  EXPECT_EQ(model->bufferedOutputLength(), 0);
  EXPECT_EQ(model->queuedInputCount(), 0);
  // Events may still arrive after dispose: the closing must not reach the old hook, and the
  // opening must not send "queued" after all.
  event({{"type", "closed"}, {"exit_code", 0}});
  opened();
  EXPECT_TRUE(sentInput().empty());
}

TEST_F(TerminalModelTest, TabsOfOnePeerShareOneSessionUntilTheLastIsReleased) {
  fake::reset();
  TerminalConnectionManager::Credentials credentials;
  credentials.password = "secret";
  std::shared_ptr<FFI> first = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  std::shared_ptr<FFI> second = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  EXPECT_EQ(first, second);
  // Two tabs, but only one session added to the core: the second call finds the first one's and
  // raises the count.
  EXPECT_EQ(fake::callsOf("wire_session_add_sync").size(), 1u);
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-2"), 2);
  EXPECT_EQ(context.registry().find<FFI>("terminal_peer-2"), first);
  fake::waitFor(TerminalConnectionManager::releaseConnection(ffi, "peer-2"));
  // The first release only lowers the count from 2 to 1. The core sees a close when the count
  // reaches 0, and the registry entry goes with it.
  EXPECT_TRUE(TerminalConnectionManager::hasConnection(ffi, "peer-2"));
  EXPECT_TRUE(fake::callsOf("wire_session_close").empty());
  fake::waitFor(TerminalConnectionManager::releaseConnection(ffi, "peer-2"));
  EXPECT_FALSE(TerminalConnectionManager::hasConnection(ffi, "peer-2"));
  EXPECT_EQ(fake::callsOf("wire_session_close").size(), 1u);
  EXPECT_EQ(context.registry().find<FFI>("terminal_peer-2"), nullptr);
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-2"), 0);
  // A session that closed under its tabs is not reused.
  std::shared_ptr<FFI> third = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  fake::waitFor(third->close());
  EXPECT_FALSE(TerminalConnectionManager::hasConnection(ffi, "peer-2"));
  std::shared_ptr<FFI> fourth = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  EXPECT_NE(third, fourth);
  // The count starts anew with the new session; the tab that held the closed one is not carried
  // over, or the single release below would not end it.
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-2"), 1);
  fake::waitFor(TerminalConnectionManager::releaseConnection(ffi, "peer-2"));
}

// Two tabs held a session that then closed; a third tab started a fresh one. The old tabs going
// must leave the fresh session, and only its own holder closes it.
TEST_F(TerminalModelTest, TabsOfAClosedSessionLeaveTheSessionThatReplacedIt) {
  fake::reset();
  TerminalConnectionManager::Credentials credentials;
  std::shared_ptr<FFI> old = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  ASSERT_EQ(TerminalConnectionManager::getConnection(ffi, "peer-2", credentials), old);
  fake::waitFor(old->close());
  // Taken after the old session's own close, so the later comparison shows only closes caused by
  // the releases.
  const size_t closes = fake::callsOf("wire_session_close").size();
  std::shared_ptr<FFI> fresh = TerminalConnectionManager::getConnection(ffi, "peer-2", credentials);
  ASSERT_NE(fresh, old);
  for (int tab = 0; tab < 2; ++tab) {
    // The third argument names the session this tab held. As it is no longer the current one, the
    // release leaves the count of the fresh session at 1; without that comparison the first old
    // tab would have closed it.
    fake::waitFor(TerminalConnectionManager::releaseConnection(ffi, "peer-2", old.get()));
    EXPECT_TRUE(TerminalConnectionManager::hasConnection(ffi, "peer-2")) << "old tab " << tab;
    EXPECT_EQ(TerminalConnectionManager::getExistingConnection(ffi, "peer-2"), fresh);
    EXPECT_EQ(TerminalConnectionManager::getTerminalCount(ffi, "peer-2"), 1);
  }
  EXPECT_FALSE(fresh->closed());
  EXPECT_EQ(fake::callsOf("wire_session_close").size(), closes);
  // The holder's pointer matches the current session, so the count drops from 1 to 0 and the
  // session closes. `fresh` still keeps the object, so its state can be asked afterwards.
  fake::waitFor(TerminalConnectionManager::releaseConnection(ffi, "peer-2", fresh.get()));
  EXPECT_TRUE(fresh->closed());
  EXPECT_FALSE(TerminalConnectionManager::hasConnection(ffi, "peer-2"));
  EXPECT_EQ(context.registry().find<FFI>("terminal_peer-2"), nullptr);
}

}  // namespace
}  // namespace vantor::ui
