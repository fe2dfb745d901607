// The text chat of one session object: the controlling side's conversation with its peer (client
// mode) or, in the connection manager's window, one conversation per peer of the incoming
// connections (server mode). It keeps the conversations, the current one, the local user, the
// chat input's text and Enter rule, the floating chat window's entry in the window's blockable
// overlay, the connection manager's side page and the session's voice-call status.
//
// The owning session object holds the model; the model holds it weakly and reaches its window
// only through `ChatWindowHooks` (set by the window that shows the chat; every hook may be
// empty) and through the blockable overlay state it is bound to. Views listen to `changed()`
// and rebuild; the chat input widget registers itself with `ChatInput`. GUI thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/blockable_overlay_state.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/session_models.h"

namespace vantor::ui {

class FFI;
class WindowContext;

// The connection id of the controlling side's conversation.
inline constexpr int kClientModeId = -1;

struct ChatUser {
  QString id;
  QString name;
  bool operator==(const ChatUser&) const = default;
};

struct ChatMessage {
  ChatUser author;
  QDateTime createdAt;  // local time, taken when the message is made
  QString text;
  QString status = "none";
};

// One conversation's key. Two keys are equal when their peer ids and their directions are; the
// connection id counts only through `isOut`, so a reconnecting peer finds its conversation under
// a new connection id, and each peer has at most one conversation per direction.
struct MessageKey {
  QString peerId;
  int connId = -2;
  bool isOut() const { return connId == kClientModeId; }
  bool operator==(const MessageKey& other) const { return peerId == other.peerId && isOut() == other.isOut(); }
};

struct MessageBody {
  ChatUser chatUser;
  // Newest first; a new message goes in front without moving the others.
  std::deque<ChatMessage> messages;
  void insert(ChatMessage message) { messages.push_front(std::move(message)); }
  void clear() { messages.clear(); }
};

// One incoming connection as the connection manager lists it.
struct ChatClient {
  int id = 0;
  QString peerId;
  QString name;
  bool disconnected = false;
  int unreadChatMessageCount = 0;
};

// What the model asks of the window that shows it. Session windows set the client-mode hooks,
// the connection manager the server-mode ones.
struct ChatWindowHooks {
  // Client mode. Whether the window has a tab of the peer that is not the selected one (false
  // when there is no tab controller or no such tab).
  std::function<bool(const QString& peerId)> tabExistsAndNotSelected;
  std::function<bool()> windowMinimized;
  std::function<void()> windowOnTop;
  std::function<void(const QString& peerId)> selectTab;
  // Server mode.
  std::function<std::vector<ChatClient>()> clients;
  // The key of the connection manager's selected tab (a connection id as text).
  std::function<std::optional<QString>()> cmSelectedTabKey;
  std::function<void(int connId)> jumpTo;
  std::function<void(int connId)> addClientUnread;
  std::function<void(int connId)> clearClientUnread;
  // Shows the connection manager's window, at `size` aligned to the screen's top right when given.
  std::function<QCoro::Task<>(std::optional<QSize> size)> showCmWindow;
  std::function<void()> cmWindowOnTop;
};

// The chat input's widget, registered by the view that shows the input.
struct ChatInput {
  std::function<bool()> hasFocus;
  std::function<bool()> canFocus;  // attached and focusable
  std::function<void()> focus;
};

class SessionChatModel final : public QObject, public ChatModel {
  Q_OBJECT
 public:
  static constexpr QPointF kDefaultChatWindowPosition{20, 80};
  static constexpr double kChatWindowWidth = 250;
  static constexpr double kChatWindowHeight = 350;
  static constexpr Millis kInputFocusDelay{100};
  static constexpr QSize kCmClosedSize{300, 490};
  static constexpr QSize kCmOpenSize{700, 490};

  // The window (its clock drives the input-focus delay; its registry holds the session's
  // voice-call status) must outlive the model.
  SessionChatModel(std::weak_ptr<FFI> owner, WindowContext& window, QUuid sessionId, QString localUserName);
  ~SessionChatModel() override;

  // ChatModel.
  int clientModeId() const override { return kClientModeId; }
  void receive(int connId, const QString& text) override;
  void resetClientMode() override;
  void close() override;
  void onVoiceCallWaiting() override { voiceCallStatus_->set(VoiceCallStatus::kWaitingForResponse); }
  void onVoiceCallStarted() override { voiceCallStatus_->set(VoiceCallStatus::kConnected); }
  void onVoiceCallClosed() override { voiceCallStatus_->set(VoiceCallStatus::kNotStarted); }
  void onVoiceCallIncoming() override;
  void changeCurrentKey(const QString& peerId, int connId) override { changeCurrentKey(MessageKey{peerId, connId}); }
  void toggleChatOverlay(std::optional<QPointF> chatInitPos) override;

  // The whole of one incoming message, for callers that wait for it. `receive` goes through a
  // queue instead: a message that arrives while an earlier one still waits for its window is
  // stored after it.
  QCoro::Task<> receiveMessage(int connId, QString text);
  void send(ChatMessage message);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void changeCurrentKey(const MessageKey& key);
  void updateConnIdOfKey(const MessageKey& key);
  std::optional<ChatUser> currentUser() const;
  QCoro::Task<> showChatPage(MessageKey key);
  void showChatWindowOverlay(std::optional<QPointF> chatInitPos);
  void hideChatWindowOverlay();
  bool chatOverlayShown() const { return chatWindowEntry_ != nullptr; }
  void requestChatInputFocus();
  void setChatWindowPosition(QPointF position);
  void setOverlayState(std::shared_ptr<BlockableOverlayState> state);
  QCoro::Task<> toggleCMSidePage();
  QCoro::Task<> toggleCMChatPage(MessageKey key);
  QCoro::Task<> toggleCMFilePage() { return toggleCMSidePage(); }
  // A press anywhere on the floating chat window.
  void onChatWindowPressed();
  void mobileClearClientUnread() {}

  // The Enter rule of the chat input: true when the key event is handled (the field must not
  // see it). `leftShift`: the left Shift key is held.
  bool handleInputKey(bool enter, bool leftShift);

  void setWindowHooks(ChatWindowHooks hooks) { hooks_ = std::move(hooks); }
  // The connection manager's clients (none in a session window).
  std::vector<ChatClient> clients() const { return hooks_.clients ? hooks_.clients() : std::vector<ChatClient>{}; }
  // Clears the input's registration when it is still `owner`'s.
  void setInput(ChatInput input, const void* owner) {
    input_ = std::move(input);
    inputOwner_ = owner;
  }
  void releaseInput(const void* owner) {
    if (inputOwner_ != owner) return;
    input_ = {};
    inputOwner_ = nullptr;
  }
  void setInput(ChatInput input) { input_ = std::move(input); }
  void setIsConnManager(bool on) { isConnManager_ = on; }
  bool isConnManager() const { return isConnManager_; }

  const ChatUser& localUser() const { return me_; }
  const QString& inputText() const { return inputText_; }
  void setInputText(const QString& text);
  const MessageKey& currentKey() const { return currentKey_; }
  // The conversations in the order they were added.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return messages_; }
  const MessageBody* conversation(const MessageKey& key) const;
  QPointF chatWindowPosition() const { return chatWindowPosition_; }
  bool isShowCMSidePage() const { return isShowCMSidePage_; }
  const std::shared_ptr<BlockableOverlayState>& overlayState() const { return overlayState_; }

  Observable<bool>& isWindowFocus() { return isWindowFocus_; }
  Observable<VoiceCallStatus>& voiceCallStatus() { return *voiceCallStatus_; }
  Observable<bool>& showVirtualKeyboard() { return showVirtualKeyboard_; }
  Observable<int>& headerUnread() { return headerUnread_; }

 signals:
  void changed();
  void inputTextChanged(const QString& text);

 private:
  QCoro::Task<> drainReceived();
  std::pair<MessageKey, MessageBody>* find(const MessageKey& key);
  std::optional<ChatClient> clientOf(int connId) const;
  QString peerUserName() const;
  void restoreChatInputControl();

  std::weak_ptr<FFI> owner_;
  UiClock& clock_;
  QUuid sessionId_;
  std::unique_ptr<ChatOverlayEntry> chatWindowEntry_;
  bool isConnManager_ = false;
  Observable<bool> isWindowFocus_{true};
  std::shared_ptr<BlockableOverlayState> overlayState_ = std::make_shared<BlockableOverlayState>();
  Subscription overlayStateListener_;
  std::shared_ptr<Observable<VoiceCallStatus>> voiceCallStatus_;
  Observable<bool> showVirtualKeyboard_{false};
  bool inputControlReplaced_ = false;
  QString inputText_;
  Observable<int> headerUnread_{0};
  QPointF chatWindowPosition_ = kDefaultChatWindowPosition;
  ChatUser me_;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  MessageKey currentKey_{QString(), -2};
  bool isShowCMSidePage_ = false;
  bool sidePageBusy_ = false;
  std::deque<std::pair<int, QString>> pendingReceived_;
  bool receiving_ = false;
  ChatWindowHooks hooks_;
  ChatInput input_;
  const void* inputOwner_ = nullptr;
  UiTimer focusTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
