// The state of a session page's blockable overlay: the layer above the page's content that holds
// the session's dialogs and the floating chat window and, while "middle-blocked", swallows the
// next press outside them (so a press that only takes the focus away from the chat window never
// reaches the remote image). The overlay widget registers itself as the state's host while it
// lives; the chat model inserts its window there. Shared by the page, its overlay widget and the
// session's chat model. GUI thread.
#pragma once

#include <QPointF>

#include <functional>
#include <memory>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;
class SessionChatModel;

// An element inserted into an overlay; dropping it removes the element.
class ChatOverlayEntry {
 public:
  virtual ~ChatOverlayEntry() = default;
};

// The overlay behind a state's key.
class ChatOverlayHost {
 public:
  virtual ~ChatOverlayHost() = default;
  // The floating chat window of `model` at `position`, `width` × `height`.
  virtual std::unique_ptr<ChatOverlayEntry> insertChatWindow(SessionChatModel& model, QPointF position, double width,
                                                             double height) = 0;
};

class BlockableOverlayState {
 public:
  Observable<bool>& middleBlocked() { return middleBlocked_; }
  void setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }
  [[nodiscard]] Subscription addMiddleBlockedListener(std::function<void(bool)> listener) {
    return middleBlocked_.listen([listener = std::move(listener)](const bool& value) { listener(value); });
  }
  // Runs on a press on the catcher layer while middle-blocked.
  void onMiddleBlockedPress() {
    if (middleBlockedHandler_) middleBlockedHandler_();
  }
  // The session's chat model is bound to this state and a press on the catcher clears the flag.
  // The session's dialogs are the window's overlay's (the page places them).
  void applyFfi(FFI& ffi, const std::shared_ptr<BlockableOverlayState>& self);

  ChatOverlayHost* state() const { return host_; }
  void setHost(ChatOverlayHost* host) { host_ = host; }
  // Clears the host only when it is still `host`.
  void releaseHost(ChatOverlayHost* host) {
    if (host_ == host) host_ = nullptr;
  }

 private:
  Observable<bool> middleBlocked_{false};
  std::function<void()> middleBlockedHandler_;
  ChatOverlayHost* host_ = nullptr;
};

}  // namespace vantor::ui
