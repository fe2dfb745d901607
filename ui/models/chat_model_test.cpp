// test-label: ui
// The chat of a session on the stand-in core: client and server mode, conversations that follow
// a reconnecting peer, the unread rules, the Enter rule, trimming, the floating window's toggle
// and focus rule, the connection manager's side page and the voice-call status.
#include "ui/models/chat_model.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/shared_state.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// An overlay that records the chat windows inserted into it and whether each is still there.
class FakeOverlay final : public ChatOverlayHost {
 public:
  struct Entry final : ChatOverlayEntry {
    explicit Entry(std::shared_ptr<bool> shown) : shown_(std::move(shown)) { *shown_ = true; }
    ~Entry() override { *shown_ = false; }
    std::shared_ptr<bool> shown_;
  };
  std::unique_ptr<ChatOverlayEntry> insertChatWindow(SessionChatModel&, QPointF position, double width,
                                                     double height) override {
    positions.push_back(position);
    EXPECT_EQ(width, 250);
    EXPECT_EQ(height, 350);
    return std::make_unique<Entry>(shown);
  }
  std::vector<QPointF> positions;
  std::shared_ptr<bool> shown = std::make_shared<bool>(false);
};

class ChatModelTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    remote->ffiModel().pi().username = "Alice";
    overlayState->setHost(&overlay);
    overlayState->applyFfi(*remote, overlayState);
    model().setInput({[this] { return inputFocused; }, [] { return true; }, [this] { ++focusRequests; }});
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  SessionChatModel& model() { return dynamic_cast<SessionChatModel&>(remote->chatModel()); }
  std::vector<QString> texts(const MessageKey& key) {
    std::vector<QString> out;
    if (const MessageBody* body = model().conversation(key)) {
      for (const ChatMessage& message : body->messages) out.push_back(message.text);
    }
    return out;
  }
  // A connection manager with these clients, recording what the model asks of it.
  void asConnectionManager() {
    model().setIsConnManager(true);
    ChatWindowHooks hooks;
    hooks.clients = [this] { return clients; };
    hooks.cmSelectedTabKey = [this] { return selectedTab; };
    hooks.jumpTo = [this](int id) { jumps.push_back(id); };
    hooks.addClientUnread = [this](int id) { unreadAdded.push_back(id); };
    hooks.clearClientUnread = [this](int id) { unreadCleared.push_back(id); };
    hooks.showCmWindow = [this](std::optional<QSize> size) -> QCoro::Task<> {
      if (size) sizes.push_back(*size);
      if (slowCmWindow) co_await clock.sleep(Millis{50});
    };
    hooks.cmWindowOnTop = [] {};
    model().setWindowHooks(hooks);
  }

  std::shared_ptr<FFI> remote;
  FakeOverlay overlay;
  std::shared_ptr<BlockableOverlayState> overlayState = std::make_shared<BlockableOverlayState>();
  bool inputFocused = false;
  int focusRequests = 0;
  std::vector<ChatClient> clients;
  std::optional<QString> selectedTab;
  std::vector<int> jumps, unreadAdded, unreadCleared;
  std::vector<QSize> sizes;
  bool slowCmWindow = false;
};

TEST_F(ChatModelTest, ClientModeMessagesJoinThePeersConversationAndOpenTheWindow) {
  model().receive(kClientModeId, "");
  EXPECT_TRUE(model().messages().empty());
  EXPECT_FALSE(model().chatOverlayShown());

  model().receive(kClientModeId, "hello");
  model().receive(kClientModeId, "again");
  const MessageKey key{"peer-1", kClientModeId};
  EXPECT_EQ(texts(key), (std::vector<QString>{"again", "hello"}));
  EXPECT_EQ(model().currentKey(), key);
  EXPECT_EQ(model().currentUser(), (ChatUser{"peer-1", "Alice"}));
  EXPECT_EQ(model().conversation(key)->messages.front().status, "none");
  EXPECT_TRUE(model().chatOverlayShown());
  EXPECT_EQ(overlay.positions, (std::vector<QPointF>{SessionChatModel::kDefaultChatWindowPosition}));

  // The session's restart empties the conversation but keeps it.
  model().resetClientMode();
  ASSERT_NE(model().conversation(key), nullptr);
  EXPECT_TRUE(texts(key).empty());
}

TEST_F(ChatModelTest, ClientModeUnreadRules) {
  struct Case {
    const char* name;
    bool tabNotSelected;
    bool minimized;
    int unread;
    int onTop;
    int selects;
  } cases[] = {
      {"selected tab, window shown", false, false, 0, 0, 0},
      {"other tab selected", true, false, 1, 0, 0},
      {"minimized, other tab", true, true, 0, 1, 1},
      {"minimized, tab selected", false, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unread = UnreadChatCountState::init(context.registry(), "peer-1");
    unread->set(0);
    int onTop = 0, selects = 0;
    ChatWindowHooks hooks;
    hooks.tabExistsAndNotSelected = [&c](const QString& id) { return id == "peer-1" && c.tabNotSelected; };
    hooks.windowMinimized = [&c] { return c.minimized; };
    hooks.windowOnTop = [&onTop] { ++onTop; };
    hooks.selectTab = [&selects](const QString&) { ++selects; };
    model().setWindowHooks(hooks);
    model().receive(kClientModeId, "hi");
    EXPECT_EQ(unread->value(), c.unread);
    EXPECT_EQ(onTop, c.onTop);
    EXPECT_EQ(selects, c.selects);
  }
}

// A message joins its conversation without moving the ones before it: a peer's stream of n
// messages costs n insertions, not the n^2 / 2 moves of putting each new one before the others.
TEST_F(ChatModelTest, AMessageArrivingMovesNoEarlierOne) {
  const MessageKey key{"peer-1", kClientModeId};
  model().receive(kClientModeId, "first");
  const ChatMessage* oldest = &model().conversation(key)->messages.back();
  constexpr int kMessages = 1000;
  int moved = 0;
  for (int i = 0; i < kMessages; ++i) {
    model().receive(kClientModeId, "m" + QString::number(i));
    const ChatMessage* now = &model().conversation(key)->messages.back();
    if (now != oldest) ++moved;
    oldest = now;
  }
  EXPECT_EQ(moved, 0) << "the oldest message was moved by " << moved << " of " << kMessages << " arrivals";
  const auto all = texts(key);
  ASSERT_EQ(all.size(), static_cast<size_t>(kMessages + 1));
  EXPECT_EQ(all.front(), "m" + QString::number(kMessages - 1));
  EXPECT_EQ(all[kMessages - 1], "m0");
  EXPECT_EQ(all.back(), "first");
}

TEST_F(ChatModelTest, ServerModeConversationFollowsAReconnectingPeer) {
  asConnectionManager();
  clients = {{7, "peer-a", "Ann"}};
  model().receive(7, "first");
  const MessageKey old{"peer-a", 7};
  EXPECT_EQ(texts(old), std::vector<QString>{"first"});
  EXPECT_EQ(model().currentKey().connId, 7);
  // Unknown connection: dropped.
  model().receive(99, "lost");
  EXPECT_EQ(model().messages().size(), 1u);

  // The peer reconnects as connection 9: the tab moves the conversation, the new message joins it.
  clients = {{7, "peer-a", "Ann", true}, {9, "peer-a", "Ann"}};
  model().updateConnIdOfKey({"peer-a", 9});
  model().receive(9, "second");
  ASSERT_EQ(model().messages().size(), 1u);
  EXPECT_EQ(model().messages()[0].first.connId, 9);
  EXPECT_EQ(texts(old), (std::vector<QString>{"second", "first"}));
  EXPECT_EQ(model().currentKey().connId, 9);
  // A client-mode conversation with the same peer id is another conversation.
  EXPECT_EQ(model().conversation({"peer-a", kClientModeId}), nullptr);
}

// Messages that arrive while the window is still being brought up keep their order.
TEST_F(ChatModelTest, MessagesArrivingWhileTheWindowOpensKeepTheirOrder) {
  asConnectionManager();
  clients = {{7, "peer-a", "Ann"}};
  slowCmWindow = true;
  model().receive(7, "one");
  model().receive(7, "two");
  model().receive(7, "three");
  for (int step = 0; step < 10; ++step) {
    clock.advance(Millis{50});
    fake::settle();
  }
  EXPECT_EQ(texts({"peer-a", 7}), (std::vector<QString>{"three", "two", "one"}));
  EXPECT_TRUE(model().isShowCMSidePage());
  // Once the window is up, later messages still arrive in order.
  model().receive(7, "four");
  for (int step = 0; step < 4; ++step) {
    clock.advance(Millis{50});
    fake::settle();
  }
  EXPECT_EQ(texts({"peer-a", 7}), (std::vector<QString>{"four", "three", "two", "one"}));
}

TEST_F(ChatModelTest, ServerModeMessageFromAnotherClientWhileTypingCountsUnread) {
  asConnectionManager();
  clients = {{7, "peer-a", "Ann"}, {8, "peer-b", "Bob"}};
  model().changeCurrentKey(MessageKey{"peer-a", 7});
  selectedTab = "7";
  // The user types in A's conversation on the open side page.
  QCoro::Task<> opening = model().toggleCMSidePage();
  ASSERT_TRUE(model().isShowCMSidePage());
  inputFocused = true;
  model().receive(8, "from b");
  EXPECT_EQ(unreadAdded, std::vector<int>{8});
  EXPECT_TRUE(jumps.empty());
  EXPECT_EQ(model().currentKey().peerId, "peer-a");
  // Not typing: the client's tab is selected instead.
  inputFocused = false;
  model().receive(8, "again");
  EXPECT_EQ(jumps, std::vector<int>{8});
  EXPECT_EQ(unreadAdded.size(), 1u);
}

TEST_F(ChatModelTest, EnterRule) {
  struct Case {
    const char* name;
    QString input;
    bool enter;
    bool leftShift;
    bool handled;
    QString inputAfter;
    size_t sent;
  } cases[] = {
      {"not enter", "abc", false, false, false, "abc", 0},
      {"enter, empty input", "", true, false, true, "", 0},
      {"left shift and enter", "abc", true, true, false, "abc", 0},
      {"enter, blanks only", "   ", true, false, true, "", 0},
      {"enter sends trimmed", "  hi there \n", true, false, true, "", 1},
  };
  model().changeCurrentKey(MessageKey{"peer-1", kClientModeId});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = fake::callsOf("wire_session_send_chat").size();
    model().setInputText(c.input);
    EXPECT_EQ(model().handleInputKey(c.enter, c.leftShift), c.handled);
    EXPECT_EQ(model().inputText(), c.inputAfter);
    fake::settle();
    const std::vector<fake::Call> sent = fake::callsOf("wire_session_send_chat");
    ASSERT_EQ(sent.size() - before, c.sent);
    if (c.sent) {
      EXPECT_EQ(sent.back().args, (std::vector<std::string>{id, "hi there"}));
      EXPECT_EQ(texts({"peer-1", kClientModeId}).front(), "hi there");
    }
  }
  // The local user's messages carry the model's own random id.
  EXPECT_FALSE(QUuid::fromString(model().localUser().id).isNull());
  EXPECT_EQ(model().conversation({"peer-1", kClientModeId})->messages.front().author, model().localUser());
}

TEST_F(ChatModelTest, ServerModeSendGoesThroughTheConnectionManager) {
  asConnectionManager();
  clients = {{7, "peer-a", "Ann"}};
  model().changeCurrentKey(MessageKey{"peer-a", 7});
  model().send(ChatMessage{model().localUser(), QDateTime::currentDateTime(), " ok "});
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_cm_send_chat").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_cm_send_chat")[0].args, (std::vector<std::string>{"7", "ok"}));
  EXPECT_TRUE(fake::callsOf("wire_session_send_chat").empty());
  // The input takes the focus 100 ms later.
  const int before = focusRequests;
  clock.advance(Millis{99});
  EXPECT_EQ(focusRequests, before);
  clock.advance(Millis{1});
  EXPECT_EQ(focusRequests, before + 1);
}

TEST_F(ChatModelTest, ToggleAndFocusRuleOfTheFloatingWindow) {
  model().toggleChatOverlay(QPointF(100, 52));
  EXPECT_TRUE(*overlay.shown);
  EXPECT_TRUE(overlayState->middleBlocked().value());
  EXPECT_TRUE(model().isWindowFocus().value());
  // A press outside clears the block; the window loses its focus.
  overlayState->onMiddleBlockedPress();
  EXPECT_FALSE(overlayState->middleBlocked().value());
  EXPECT_FALSE(model().isWindowFocus().value());
  // A press on the window takes it back and blocks again.
  model().onChatWindowPressed();
  EXPECT_TRUE(model().isWindowFocus().value());
  EXPECT_TRUE(overlayState->middleBlocked().value());

  model().setChatWindowPosition(QPointF(300, 200));  // dragged
  model().toggleChatOverlay(std::nullopt);
  EXPECT_FALSE(*overlay.shown);
  EXPECT_FALSE(overlayState->middleBlocked().value());
  model().toggleChatOverlay(std::nullopt);
  EXPECT_TRUE(*overlay.shown);
  EXPECT_EQ(overlay.positions, (std::vector<QPointF>{QPointF(100, 52), QPointF(300, 200)}));
  // Closing the session hides it.
  model().close();
  EXPECT_FALSE(*overlay.shown);
}

TEST_F(ChatModelTest, WithoutAnOverlayTheWindowStaysHiddenButTheFlagsAreSet) {
  overlayState->releaseHost(&overlay);
  overlayState->setMiddleBlocked(false);
  model().toggleChatOverlay(std::nullopt);
  EXPECT_FALSE(model().chatOverlayShown());
  EXPECT_TRUE(overlayState->middleBlocked().value());
}

TEST_F(ChatModelTest, SidePageTogglesOnceAtATimeAndSizesTheWindow) {
  asConnectionManager();
  clients = {{7, "peer-a", "Ann"}};
  selectedTab = "7";
  slowCmWindow = true;
  QCoro::Task<> first = model().toggleCMSidePage();
  QCoro::Task<> second = model().toggleCMSidePage();  // busy: returns at once
  clock.advance(Millis{50});
  fake::settle();
  EXPECT_TRUE(model().isShowCMSidePage());
  EXPECT_EQ(sizes, std::vector<QSize>{SessionChatModel::kCmOpenSize});
  EXPECT_EQ(unreadCleared, std::vector<int>{7});
  QCoro::Task<> third = model().toggleCMChatPage(MessageKey{"peer-a", 7});
  clock.advance(Millis{50});
  fake::settle();
  EXPECT_FALSE(model().isShowCMSidePage());
  EXPECT_EQ(sizes.back(), SessionChatModel::kCmClosedSize);
}

TEST_F(ChatModelTest, VoiceCallStatus) {
  model().onVoiceCallWaiting();
  EXPECT_EQ(model().voiceCallStatus().value(), VoiceCallStatus::kWaitingForResponse);
  model().onVoiceCallStarted();
  EXPECT_EQ(model().voiceCallStatus().value(), VoiceCallStatus::kConnected);
  model().onVoiceCallIncoming();  // a session window ignores it
  EXPECT_EQ(model().voiceCallStatus().value(), VoiceCallStatus::kConnected);
  model().onVoiceCallClosed();
  EXPECT_EQ(model().voiceCallStatus().value(), VoiceCallStatus::kNotStarted);
  model().setIsConnManager(true);
  model().onVoiceCallIncoming();
  EXPECT_EQ(model().voiceCallStatus().value(), VoiceCallStatus::kIncoming);
}

}  // namespace
}  // namespace vantor::ui
