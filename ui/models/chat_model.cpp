#include "ui/models/chat_model.h"

#include <QDebug>
#include <QUuid>

#include "ui/common/shared_state.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

void BlockableOverlayState::applyFfi(FFI& ffi, const std::shared_ptr<BlockableOverlayState>& self) {
  ffi.chatModel().setOverlayState(self);
  std::weak_ptr<BlockableOverlayState> weak = self;
  middleBlockedHandler_ = [weak] {
    if (auto state = weak.lock()) state->setMiddleBlocked(false);
  };
}

SessionChatModel::SessionChatModel(std::weak_ptr<FFI> owner, WindowContext& window, QUuid sessionId,
                                   QString localUserName)
    : owner_(std::move(owner)),
      clock_(window.clock()),
      sessionId_(sessionId),
      voiceCallStatus_(voiceCallStatusOf(window, sessionId)),
      me_{QUuid::createUuid().toString(QUuid::WithoutBraces), std::move(localUserName)} {
  setOverlayState(overlayState_);
}

SessionChatModel::~SessionChatModel() {
  *alive_ = false;
  chatWindowEntry_.reset();
}

std::pair<MessageKey, MessageBody>* SessionChatModel::find(const MessageKey& key) {
  for (auto& entry : messages_) {
    if (entry.first == key) return &entry;
  }
  return nullptr;
}

const MessageBody* SessionChatModel::conversation(const MessageKey& key) const {
  for (const auto& entry : messages_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::optional<ChatClient> SessionChatModel::clientOf(int connId) const {
  if (!hooks_.clients) return std::nullopt;
  for (const ChatClient& client : hooks_.clients()) {
    if (client.id == connId) return client;
  }
  return std::nullopt;
}

QString SessionChatModel::peerUserName() const {
  std::shared_ptr<FFI> owner = owner_.lock();
  return owner ? owner->ffiModel().pi().username : QString();
}

void SessionChatModel::receive(int connId, const QString& text) {
  pendingReceived_.emplace_back(connId, text);
  if (receiving_) return;
  QCoro::Task<> draining = drainReceived();
}

// Bringing the window up for one message can wait (the connection manager's window, its side
// page); messages behind it wait too, so that they are stored in the order they came.
QCoro::Task<> SessionChatModel::drainReceived() {
  receiving_ = true;
  std::shared_ptr<bool> alive = alive_;
  while (!pendingReceived_.empty()) {
    auto [connId, text] = std::move(pendingReceived_.front());
    pendingReceived_.pop_front();
    co_await receiveMessage(connId, std::move(text));
    if (!*alive) co_return;
  }
  receiving_ = false;
}

QCoro::Task<> SessionChatModel::receiveMessage(int connId, QString text) {
  std::shared_ptr<FFI> owner = owner_.lock();
  if (!owner) {
    qInfo().noquote() << "Failed to receive msg, session state is null";
    co_return;
  }
  if (text.isEmpty()) co_return;
  std::shared_ptr<bool> alive = alive_;
  if (isConnManager_ && hooks_.showCmWindow) {
    co_await hooks_.showCmWindow(std::nullopt);
    if (!*alive) co_return;
  }
  QString peerId;
  if (connId == kClientModeId) {
    peerId = owner->id();
  } else if (std::optional<ChatClient> client = clientOf(connId)) {
    peerId = client->peerId;
  }
  if (peerId.isEmpty()) {
    qInfo().noquote() << "Failed to receive msg, peerId is null";
    co_return;
  }
  const MessageKey key{peerId, connId};
  co_await showChatPage(key);
  if (!*alive) co_return;

  ChatUser sender;
  if (connId == kClientModeId) {
    sender = {peerId, peerUserName()};
    const bool notSelected = hooks_.tabExistsAndNotSelected && hooks_.tabExistsAndNotSelected(peerId);
    if (hooks_.windowMinimized && hooks_.windowMinimized()) {
      if (hooks_.windowOnTop) hooks_.windowOnTop();
      if (notSelected && hooks_.selectTab) hooks_.selectTab(peerId);
    } else if (notSelected) {
      if (std::shared_ptr<FFI> held = owner_.lock()) {
        if (auto unread = UnreadChatCountState::find(held->window().registry(), peerId)) {
          unread->set(unread->value() + 1);
        }
      }
    }
  } else {
    std::optional<ChatClient> client = clientOf(connId);
    if (!client) {
      qInfo().noquote() << "Failed to receive msg, client is null";
      co_return;
    }
    if (hooks_.cmWindowOnTop) hooks_.cmWindowOnTop();
    const std::optional<QString> selected = hooks_.cmSelectedTabKey ? hooks_.cmSelectedTabKey() : std::nullopt;
    const bool typing = input_.hasFocus && input_.hasFocus();
    if ((selected && *selected == QString::number(connId)) || !typing) {
      if (hooks_.jumpTo) hooks_.jumpTo(connId);
    } else if (hooks_.addClientUnread) {
      hooks_.addClientUnread(connId);
    }
    sender = {client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{sender, QDateTime::currentDateTime(), text});
  if (key.isOut() || currentKey_.peerId.isEmpty()) currentKey_ = key;
  mobileClearClientUnread();
  emit changed();
}

void SessionChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  auto* entry = find(key);
  if (!entry) {
    messages_.push_back({key, MessageBody{message.author, {}}});
    entry = &messages_.back();
  }
  entry->second.insert(std::move(message));
}

void SessionChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (it->first == key && it->first.connId != key.connId) {
      // Taken out and put back, so that the conversation ends up last under the new key.
      std::pair<MessageKey, MessageBody> moved{key, std::move(it->second)};
      messages_.erase(it);
      messages_.push_back(std::move(moved));
      break;
    }
  }
  if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void SessionChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (key.isOut()) {
    name = peerUserName();
  } else if (hooks_.clients) {
    for (const ChatClient& client : hooks_.clients()) {
      if (client.peerId == key.peerId) {
        name = client.name;
        break;
      }
    }
  }
  if (auto* entry = find(key)) {
    if (!name.isEmpty()) entry->second.chatUser.name = name;
  } else {
    messages_.push_back({key, MessageBody{ChatUser{key.peerId, name}, {}}});
  }
  currentKey_ = key;
  mobileClearClientUnread();
  emit changed();
}

std::optional<ChatUser> SessionChatModel::currentUser() const {
  if (const MessageBody* body = conversation(currentKey_)) return body->chatUser;
  return std::nullopt;
}

void SessionChatModel::send(ChatMessage message) {
  message.text = message.text.trimmed();
  if (message.text.isEmpty()) return;
  const QString text = message.text;
  insertMessage(currentKey_, std::move(message));
  if (std::shared_ptr<FFI> owner = owner_.lock()) {
    if (bridge::Bridge* core = owner->window().bridge()) {
      if (currentKey_.connId != kClientModeId) {
        QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = core->cmSendChat(currentKey_.connId, text);
      } else {
        QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending =
            core->sessionSendChat(sessionId_, text);
      }
    }
  }
  emit changed();
  requestChatInputFocus();
}

bool SessionChatModel::handleInputKey(bool enter, bool leftShift) {
  if (!enter) return false;
  if (inputText_.isEmpty()) return true;
  if (leftShift) return false;
  send(ChatMessage{me_, QDateTime::currentDateTime(), inputText_});
  setInputText(QString());
  return true;
}

void SessionChatModel::setInputText(const QString& text) {
  if (inputText_ == text) return;
  inputText_ = text;
  emit inputTextChanged(text);
}

QCoro::Task<> SessionChatModel::showChatPage(MessageKey key) {
  if (isConnManager_) {
    if (!isShowCMSidePage_) co_await toggleCMChatPage(key);
  } else if (!chatOverlayShown()) {
    toggleChatOverlay(std::nullopt);
  }
}

void SessionChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!chatOverlayShown()) {
    showChatWindowOverlay(chatInitPos);
  } else {
    hideChatWindowOverlay();
  }
}

void SessionChatModel::showChatWindowOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindowEntry_) return;
  isWindowFocus_.set(true);
  overlayState_->setMiddleBlocked(true);
  ChatOverlayHost* host = overlayState_->state();
  if (!host) return;
  chatWindowEntry_ = host->insertChatWindow(*this, chatInitPos.value_or(chatWindowPosition_), kChatWindowWidth,
                                            kChatWindowHeight);
  requestChatInputFocus();
  emit changed();
}

void SessionChatModel::onChatWindowPressed() {
  const bool wasFocused = isWindowFocus_.value();
  isWindowFocus_.set(true);
  if (!wasFocused) overlayState_->setMiddleBlocked(true);
  mobileClearClientUnread();
}

void SessionChatModel::hideChatWindowOverlay() {
  if (!chatWindowEntry_) return;
  overlayState_->setMiddleBlocked(false);
  chatWindowEntry_.reset();
  showVirtualKeyboard_.set(false);
  restoreChatInputControl();
  emit changed();
}

void SessionChatModel::restoreChatInputControl() {
  // The platform's text input control is never replaced on this platform; the flag stays for a
  // platform that does.
  inputControlReplaced_ = false;
}

void SessionChatModel::requestChatInputFocus() {
  std::shared_ptr<bool> alive = alive_;
  focusTimer_ = clock_.startTimer(kInputFocusDelay, false, [this, alive] {
    if (!*alive) return;
    if (input_.canFocus && input_.canFocus() && input_.focus) input_.focus();
  });
}

void SessionChatModel::setChatWindowPosition(QPointF position) {
  chatWindowPosition_ = position;
  emit changed();
}

void SessionChatModel::setOverlayState(std::shared_ptr<BlockableOverlayState> state) {
  if (!state) return;
  overlayState_ = std::move(state);
  overlayStateListener_ = overlayState_->addMiddleBlockedListener([this](bool blocked) {
    if (!blocked) isWindowFocus_.set(false);
  });
}

QCoro::Task<> SessionChatModel::toggleCMSidePage() {
  if (sidePageBusy_) co_return;
  sidePageBusy_ = true;
  std::shared_ptr<bool> alive = alive_;
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    emit changed();
    if (hooks_.showCmWindow) co_await hooks_.showCmWindow(kCmClosedSize);
  } else {
    const std::optional<QString> selected = hooks_.cmSelectedTabKey ? hooks_.cmSelectedTabKey() : std::nullopt;
    if (selected && hooks_.clients && hooks_.clearClientUnread) {
      for (const ChatClient& client : hooks_.clients()) {
        if (QString::number(client.id) == *selected) hooks_.clearClientUnread(client.id);
      }
    }
    requestChatInputFocus();
    if (hooks_.showCmWindow) co_await hooks_.showCmWindow(kCmOpenSize);
    if (!*alive) co_return;
    isShowCMSidePage_ = true;
    emit changed();
  }
  if (*alive) sidePageBusy_ = false;
}

QCoro::Task<> SessionChatModel::toggleCMChatPage(MessageKey key) {
  if (!(currentKey_ == key)) changeCurrentKey(key);
  co_await toggleCMSidePage();
}

void SessionChatModel::onVoiceCallIncoming() {
  if (isConnManager_) voiceCallStatus_->set(VoiceCallStatus::kIncoming);
}

void SessionChatModel::resetClientMode() {
  for (auto& entry : messages_) {
    if (entry.first.isOut()) entry.second.clear();
  }
}

void SessionChatModel::close() {
  hideChatWindowOverlay();
  emit changed();
}

}  // namespace vantor::ui
