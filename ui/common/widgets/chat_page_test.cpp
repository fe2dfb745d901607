// test-label: ui
// The chat page, the floating chat window with its remembered position, the blockable overlay
// and the quality monitor, offscreen on the stand-in core and a manual clock.
#include "ui/common/widgets/chat_page.h"

#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/widgets/draggable_mobile_actions.h"
#include "ui/models/ffi.h"
#include "ui/models/quality_monitor_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// The event goes straight to the given widget with no hit test, so the caller chooses the
// receiver, for example through childAt(). `at` is in the widget's own coordinates. A release
// lists no held buttons, because Qt leaves the released button out of that state.
void mouse(QWidget* widget, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}
// Both events go to the same pointer, so the press must not delete the widget.
void click(QWidget* widget, QPoint at = QPoint(2, 2)) {
  mouse(widget, QEvent::MouseButtonPress, at);
  mouse(widget, QEvent::MouseButtonRelease, at);
}
// The edit field inserts the event's text, not its key code, so a call without text types nothing.
void key(QWidget* widget, int code, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
  QApplication::sendEvent(widget, &release);
}
// The key code is simply the character's UTF-16 value: 'o' gives 0x6F, not Qt::Key_O (0x4F). That
// suffices here because the insertion goes by the text.
void type(QWidget* widget, const QString& text) {
  for (QChar c : text) key(widget, c.unicode(), {}, QString(c));
}

TEST(DraggableStoredPositionTest, StoredFormReadsBackAndMalformedTextsCountAsUnset) {
  // A whole number keeps one decimal (20 becomes "20.0"), a longer fraction stays whole (1234.25),
  // and thousands get no separator, which leaves the comma to divide x from y.
  struct Case {
    QPointF offset;
    const char* stored;
  } forms[] = {{{20, 80}, "20.0,80.0"}, {{20.5, 0.1}, "20.5,0.1"}, {{0, -3}, "0.0,-3.0"}, {{1234.25, 7}, "1234.25,7.0"}};
  for (const Case& c : forms) {
    EXPECT_EQ(DraggableKeyPosition::storedForm(c.offset), c.stored);
    EXPECT_EQ(DraggableKeyPosition::parseStored(c.stored), c.offset);
  }
  // Too few parts, too many parts, empty parts and non-numbers all give the kInvalid value, so a
  // caller compares with it and needs no error path.
  for (const char* bad : {"", "12", "1,2,3", ",", "a,b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DraggableKeyPosition::parseStored(bad), DraggableKeyPosition::kInvalid);
  }
}

// Each test gets a started session and an 800 x 600 page carrying an overlay. The overlay and the
// session share `state`, which is how a toggle on the chat model opens a window on this page.
class ChatWidgetsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    // Scripted before the session is created, so that reads made from its creation onwards already
    // find a reply.
    fake::scriptSync("wire_get_local_ui_option", fake::syncText(""));
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    remote->ffiModel().pi().username = "Alice";
    page = std::make_unique<QWidget>();
    page->resize(800, 600);
    page->show();
    // The page owns the overlay as its child, so this raw pointer is dead once the page is reset.
    overlay = new BlockableOverlay(context, state, page.get());
    state->applyFfi(*remote, state);
  }
  // The order matters: the page goes first and takes the overlay and its chat windows along, then
  // the session whose model they watch, and last the base fixture's context, which must outlive
  // the widgets.
  void TearDown() override {
    page.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  // The cast is to a reference, so a model of another type throws std::bad_cast instead of
  // yielding a null that a test would then use.
  SessionChatModel& model() { return dynamic_cast<SessionChatModel&>(remote->chatModel()); }
  // Gives null when no window is shown. Fetch it anew after each toggle, since the pointer isn't
  // owned here and closing ends that window.
  DraggableChatWindow* chatWindow() {
    const std::vector<DraggableChatWindow*> shown = overlay->chatWindows();
    return shown.empty() ? nullptr : shown.front();
  }
  // Settles first so that writes still under way are counted, then gives every write recorded so
  // far as "key=value".
  std::vector<std::string> stores() {
    fake::settle();
    std::vector<std::string> out;
    for (const fake::Call& call : fake::callsOf("wire_set_local_ui_option")) out.push_back(call.args[0] + "=" + call.args[1]);
    return out;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> page;
  std::shared_ptr<BlockableOverlayState> state = std::make_shared<BlockableOverlayState>();
  BlockableOverlay* overlay = nullptr;
};

TEST_F(ChatWidgetsTest, TheFirstOpeningUsesTheStartPositionLaterOnesTheStoredOne) {
  model().toggleChatOverlay(QPointF(120, 52));
  ASSERT_NE(chatWindow(), nullptr);
  EXPECT_EQ(chatWindow()->pos(), QPoint(120, 52));
  chatWindow()->dragBy({30, 40});
  chatWindow()->dragBy({10, 0});
  // 120 + 30 + 10 = 160 and 52 + 40 + 0 = 92. Both lie within the limits of this page (550 across,
  // 222 down for a 250 x 350 window), so no clamping blurs the sum.
  EXPECT_EQ(chatWindow()->pos(), QPoint(160, 92));
  // Written once, 500 ms after the last move.
  clock.advance(Millis{499});
  // Both drags happened at the same instant of the manual clock, so the two advances stop one
  // millisecond short of the wait and then exactly on it.
  EXPECT_TRUE(stores().empty());
  clock.advance(Millis{1});
  EXPECT_EQ(stores(), std::vector<std::string>{"draggablePositionChat=160.0,92.0"});

  model().toggleChatOverlay(std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(chatWindow(), nullptr);
  model().toggleChatOverlay(QPointF(5, 5));  // the start position no longer counts
  ASSERT_NE(chatWindow(), nullptr);
  EXPECT_EQ(chatWindow()->pos(), QPoint(160, 92));
}

TEST_F(ChatWidgetsTest, TheWindowStaysInsideItsParent) {
  // The window is 250 x 350 and starts each case at (20, 80). Dragging down by 1000 asks for y =
  // 1080 and gets 600 - 28 - 350 = 222. In the 200-wide parent the right limit would be 200 - 250
  // = -50, so the left edge wins and x is 0.
  struct Case {
    const char* name;
    QSize parent;
    QPointF drag;
    QPoint expected;
  } cases[] = {
      {"towards the bottom: 28 above it", {800, 600}, {0, 1000}, {20, 600 - 28 - 350}},
      {"past the right edge", {800, 600}, {5000, 0}, {800 - 250, 80}},
      {"past the top left", {800, 600}, {-5000, -5000}, {0, 0}},
      {"narrower than the window", {200, 600}, {0, 0}, {0, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position is shared through the context and keeps where the previous case ended, so every
    // case has to set it back.
    DraggablePositions::of(context).chat.update({20, 80});
    page->resize(c.parent);
    QApplication::processEvents();
    model().toggleChatOverlay(std::nullopt);
    ASSERT_NE(chatWindow(), nullptr);
    chatWindow()->dragBy(c.drag);
    EXPECT_EQ(chatWindow()->pos(), c.expected);
    // Closes the window again; otherwise the next pass's toggle would close it instead of opening
    // one.
    model().toggleChatOverlay(std::nullopt);
    QApplication::processEvents();
  }
}

TEST_F(ChatWidgetsTest, ThePressOutsideIsSwallowedAndFadesTheTitle) {
  int bodyPresses = 0;
  // Stands for the page's content. Its handler counts presses and leaves them accepted, so they go
  // no further up to the page.
  struct Body : QWidget {
    int* presses;
    Body(int* p, QWidget* parent) : QWidget(parent), presses(p) {}
    void mousePressEvent(QMouseEvent*) override { ++*presses; }
  };
  auto* body = new Body(&bodyPresses, page.get());
  body->setGeometry(page->rect());
  body->show();
  // A new child is stacked above its older siblings, so without this the body would cover the
  // catcher and take the first press itself.
  body->lower();
  model().toggleChatOverlay(std::nullopt);
  ASSERT_NE(chatWindow(), nullptr);
  EXPECT_TRUE(overlay->catcher()->isVisible());
  EXPECT_DOUBLE_EQ(chatWindow()->titleOpacity(), 1.0);

  // childAt() finds the topmost visible child: the catcher while the state is blocked, the body
  // afterwards. The lookup must therefore be repeated for the second click.
  click(page->childAt(700, 500));
  EXPECT_EQ(bodyPresses, 0);
  EXPECT_FALSE(state->middleBlocked().value());
  EXPECT_DOUBLE_EQ(chatWindow()->titleOpacity(), 0.4);
  click(page->childAt(700, 500));
  EXPECT_EQ(bodyPresses, 1);

  // A press on the window focuses it again.
  click(chatWindow()->titleBar(), QPoint(5, 5));
  EXPECT_DOUBLE_EQ(chatWindow()->titleOpacity(), 1.0);
  // Focusing the window also blocks the middle layer again, so the next press outside would be
  // swallowed like the first.
  EXPECT_TRUE(state->middleBlocked().value());

  // The close button hides it.
  chatWindow()->closeButton()->click();
  QApplication::processEvents();
  EXPECT_FALSE(model().chatOverlayShown());
}

TEST_F(ChatWidgetsTest, EnterSendsShiftEnterBreaksTheLine) {
  ChatPage chat(context, model());
  chat.resize(300, 400);
  chat.show();
  model().changeCurrentKey("peer-1", kClientModeId);
  QPlainTextEdit* input = chat.input();
  input->setFocus();
  // The event carries "\r", so a Return that reached the edit field unhandled would show up as a
  // line break.
  key(input, Qt::Key_Return, {}, "\r");  // empty: nothing, no line break
  EXPECT_EQ(input->toPlainText(), "");
  type(input, "one");
  // key() also sends the release of Shift, so on the next line it is the Return event's own
  // modifier that asks for a line break.
  key(input, Qt::Key_Shift, Qt::ShiftModifier);
  key(input, Qt::Key_Return, Qt::ShiftModifier, "\r");
  type(input, "two  ");
  EXPECT_EQ(input->toPlainText(), "one\ntwo  ");
  key(input, Qt::Key_Return, {}, "\r");
  EXPECT_EQ(input->toPlainText(), "");
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_session_send_chat").size(), 1u);
  // The two trailing spaces typed above are gone from the sent text, while the inner line break
  // stays.
  EXPECT_EQ(fake::callsOf("wire_session_send_chat")[0].args[1], "one\ntwo");
  ASSERT_EQ(chat.list()->model()->rowCount(), 2);  // the day, the message
  const QModelIndex message = chat.list()->model()->index(1, 0);
  EXPECT_TRUE(message.data(ChatBubbleDelegate::kMineRole).toBool());
  model().receive(kClientModeId, "reply");
  // The reply falls on the same day, so it adds one row and no second separator.
  ASSERT_EQ(chat.list()->model()->rowCount(), 3);
  EXPECT_FALSE(chat.list()->model()->index(2, 0).data(ChatBubbleDelegate::kMineRole).toBool());
  // The send button sends what is typed.
  type(input, "by button");
  chat.sendButton()->click();
  fake::settle();
  EXPECT_EQ(fake::callsOf("wire_session_send_chat").size(), 2u);
  EXPECT_EQ(input->toPlainText(), "");
  chat.list()->selectAll();
  // The day separator adds no line. Three messages give four lines because the first one holds a
  // line break.
  EXPECT_EQ(chat.selectedText(), "one\ntwo\nreply\nby button");
}

TEST_F(ChatWidgetsTest, TimesAndReadOnlyRules) {
  EXPECT_EQ(chatTimeText(QTime(9, 5)), "9:05");
  EXPECT_EQ(chatTimeText(QTime(23, 59)), "23:59");
  EXPECT_EQ(chatTimeText(QTime(0, 0)), "0:00");

  std::vector<ChatClient> clients;
  ChatWindowHooks hooks;
  // The lambda captures the local list by reference and returns a copy at each call, so assigning
  // `clients` below changes what the model sees without setting the hooks again.
  hooks.clients = [&clients] { return clients; };
  model().setWindowHooks(hooks);
  // The client's last field marks it as disconnected. On the desktopCM page the client is found by
  // the key's id, not by its peer: with key ("peer-a", 9) the disconnected record 7 of the same
  // peer doesn't count. A key with no matching client stays writable.
  struct Case {
    const char* name;
    std::vector<ChatClient> clients;
    MessageKey key;
    std::optional<ChatPageType> type;
    bool readOnly;
  } cases[] = {
      {"no type", {{7, "peer-a", "Ann", true}}, {"peer-a", 7}, std::nullopt, false},
      {"cm, disconnected", {{7, "peer-a", "Ann", true}}, {"peer-a", 7}, ChatPageType::desktopCM, true},
      {"cm, connected", {{7, "peer-a", "Ann", false}}, {"peer-a", 7}, ChatPageType::desktopCM, false},
      {"cm, no client", {}, {"peer-a", 7}, ChatPageType::desktopCM, false},
      {"reconnected under a new id", {{7, "peer-a", "Ann", true}, {9, "peer-a", "Ann"}}, {"peer-a", 9},
       ChatPageType::desktopCM, false},
      {"mobile, client key", {}, {"peer-1", kClientModeId}, ChatPageType::mobileMain, true},
      {"mobile, server key with client", {{7, "peer-a", "Ann"}}, {"peer-a", 7}, ChatPageType::mobileMain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clients = c.clients;
    model().changeCurrentKey(c.key);
    EXPECT_EQ(chatPageReadOnly(model(), c.type, clients), c.readOnly);
  }
  // A read-only page shows no input bar.
  clients = {{9, "peer-a", "Ann", true}};
  model().changeCurrentKey(MessageKey{"peer-a", 9});
  ChatPage cm(context, model(), ChatPageType::desktopCM);
  // isVisible() is false for any child of an unshown widget, so the check on the input bar means
  // something only after show().
  cm.show();
  EXPECT_TRUE(cm.readOnly());
  EXPECT_FALSE(cm.input()->isVisible());
}

// A word wider than a bubble (a long link, a pasted key) wraps inside it: nothing of it runs out
// of the bubble, off the page's edge.
TEST_F(ChatWidgetsTest, AWordWiderThanTheBubbleWrapsInsideIt) {
  // 180 characters without a space; the run of 160 x's offers no place for a word break.
  const QString word = QString("https://example.com/") + QString(160, 'x');
  model().changeCurrentKey(MessageKey{"peer-1", kClientModeId});
  model().receive(kClientModeId, word);
  model().send(ChatMessage{model().localUser(), QDateTime::currentDateTime(), word + "-mine"});
  model().hideChatWindowOverlay();
  ChatPage chat(context, model());
  chat.resize(250, 700);
  chat.show();
  QApplication::processEvents();
  const QImage shot = chat.list()->viewport()->grab().toImage();
  // Measured on the grabbed image, so the limit and the pixels found share one scale. The cast
  // rounds down: a width of 250 would allow 175.
  const int maxWidth = static_cast<int>(shot.width() * ChatBubbleDelegate::kMaxBubbleShare);
  struct Case {
    const char* name;
    QRgb fill;
  } bubbles[] = {{"the peer's", qRgb(0x5B, 0x6B, 0x7F)}, {"mine", qRgb(0x2C, 0x8C, 0xFF)}};
  for (const Case& c : bubbles) {
    SCOPED_TRACE(c.name);
    // The box starts inside out, so the first matching pixel sets all four edges, and `right`
    // stays -1 when the colour never occurs.
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        if ((shot.pixel(x, y) & 0xFFFFFF) != (c.fill & 0xFFFFFF)) continue;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, 0) << "no bubble drawn";
    EXPECT_LE(right - left + 1, maxWidth);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, shot.width() - 1);
    // A bubble taller than four text lines can only come from wrapping, which rules out a word
    // that was merely cut off at the bubble's width.
    EXPECT_GT(bottom - top, 4 * QFontMetrics(chat.list()->font()).height()) << "the word is on one line";
  }
}

// A message that arrives adds its row to the page shown: a peer's stream of n messages costs
// the page n rows, not the whole conversation again for each (n^2 / 2 rows).
TEST_F(ChatWidgetsTest, EachMessageAddsOneRow) {
  model().changeCurrentKey(MessageKey{"peer-1", kClientModeId});
  model().hideChatWindowOverlay();
  ChatPage chat(context, model());
  chat.show();
  qsizetype inserted = 0;
  QObject::connect(chat.list()->model(), &QAbstractItemModel::rowsInserted, &chat,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  constexpr int kMessages = 300;
  for (int i = 0; i < kMessages; ++i) {
    model().receive(kClientModeId, "m" + QString::number(i));
    // Settling after every message makes the page deal with each one separately rather than with a
    // batch at the end.
    fake::settle();
  }
  const QAbstractItemModel& rows = *chat.list()->model();
  ASSERT_EQ(rows.rowCount(), kMessages + 1);  // the day's separator first
  EXPECT_EQ(rows.index(1, 0).data().toString(), "m0");
  EXPECT_EQ(rows.index(kMessages, 0).data().toString(), "m" + QString::number(kMessages - 1));
  // The bound is 602 rows, twice the 301 shown, which leaves room for one extra rebuild.
  // Rebuilding at every message would insert 2 + 3 + ... + 301 = 45450.
  EXPECT_LE(inserted, 2 * (kMessages + 1));

  // Another conversation, and back: the page shows each whole.
  model().changeCurrentKey(MessageKey{"peer-2", kClientModeId});
  // A conversation without messages has no day separator either. `rows` stays valid because the
  // page refills the same item model.
  EXPECT_EQ(rows.rowCount(), 0);
  model().changeCurrentKey(MessageKey{"peer-1", kClientModeId});
  EXPECT_EQ(rows.rowCount(), kMessages + 1);
}

TEST_F(ChatWidgetsTest, QualityMonitorRows) {
  QualityMonitor monitor(remote->qualityMonitorModel(), page.get());
  EXPECT_FALSE(monitor.isVisible());
  fake::scriptReplies("wire_session_get_toggle_option", {fake::ok({true})});
  // The box appears only when the show flag arrives with the scripted reply, so the test waits for
  // the call to finish.
  fake::waitFor(remote->qualityMonitorModel().checkShowQualityMonitor(remote->sessionId()));
  ASSERT_TRUE(monitor.isVisible());
  EXPECT_EQ(monitor.valueOf("Delay"), "- ms");
  EXPECT_EQ(monitor.valueOf("Speed"), "-");
  EXPECT_EQ(monitor.valueOf("Target Bitrate"), "- kb");
  // QRect's right edge is x + width - 1, so on the 800-wide page the corner is at 800 - 1 - 10 =
  // 789.
  EXPECT_EQ(monitor.geometry().topRight(), QPoint(page->width() - 1 - QualityMonitor::kMargin, QualityMonitor::kMargin));
  EXPECT_LE(monitor.width(), QualityMonitor::kMaxWidth);

  // The frame rate text may hold several numbers. "0 0", blank and absent all count as no frames
  // and turn the delay into "0", while one non-zero part, as in "0 10", keeps 35. A missing delay
  // gives "-" whatever the frame rate.
  struct Case {
    std::optional<QString> delay, fps;
    const char* shown;
  } delays[] = {{std::nullopt, QString("30"), "-"},
                {QString("35"), QString("0 0"), "0"},
                {QString("35"), std::nullopt, "0"},
                {QString("35"), QString(" "), "0"},
                {QString("35"), QString("30"), "35"},
                {QString("35"), QString("0 10"), "35"}};
  for (const Case& c : delays) EXPECT_EQ(QualityMonitor::delayText(c.delay, c.fps), c.shown);

  remote->qualityMonitorModel().updateQualityStatus(
      {{"speed", "1.2 MB/s"}, {"fps", QVariantMap{{"0", 0}}}, {"delay", "35"}, {"codec_format", "VP9"}});
  // The reported delay is 35, but the only frame rate entry is 0, so the row shows 0.
  EXPECT_EQ(monitor.valueOf("Delay"), "0 ms");
  EXPECT_EQ(monitor.valueOf("Speed"), "1.2 MB/s");
  EXPECT_EQ(monitor.valueOf("Codec"), "VP9");
}

TEST_F(ChatWidgetsTest, ScreenshotsAndEveryControlIsNamed) {
  page->resize(800, 600);
  model().changeCurrentKey("peer-1", kClientModeId);
  model().receive(kClientModeId, "Hello from the other side, this is a longer message that wraps in its bubble.");
  model().send(ChatMessage{model().localUser(), QDateTime::currentDateTime(), "Hi! 9:05 works for me."});
  model().setInputText("typing…");
  ASSERT_NE(chatWindow(), nullptr);
  testkit::saveScreenshot(*page, "floating_chat");
  ChatPage chat(context, model(), ChatPageType::desktopCM);
  chat.resize(400, 490);
  chat.show();
  QApplication::processEvents();
  testkit::saveScreenshot(chat, "chat_page");
  // The floating window is searched as part of the page's tree; the separate chat page has no
  // parent and needs its own pass. The casts give both list entries the one type the loop's list
  // requires.
  for (QWidget* root : {static_cast<QWidget*>(page.get()), static_cast<QWidget*>(&chat)}) {
    EXPECT_TRUE(testkit::unnamedInteractiveWidgets(root).isEmpty()) << testkit::unnamedInteractiveWidgets(root).join(", ").toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
