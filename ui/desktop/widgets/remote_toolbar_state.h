// The remote toolbar's per-page state: pinned (kept across sessions in the local UI option
// "remoteMenubarState" as {"pin": bool}), collapsed and hidden (the session toggle options
// "collapse_toolbar" and "hide-toolbar", read from the session once by `init`). One per remote or
// camera page, made with the page; the toolbar views, the tab menu and the shortcut actions share
// it. GUI thread; the window context outlives the state.
#pragma once

#include <QUuid>

#include <memory>

#include <qcoro/qcorotask.h>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class WindowContext;

class ToolbarState : public std::enable_shared_from_this<ToolbarState> {
 public:
  static std::shared_ptr<ToolbarState> create(WindowContext& window);

  bool pin() const { return pin_.value(); }
  Observable<bool>& pinObservable() { return pin_; }
  Observable<bool> collapse{false};
  Observable<bool> hide{false};
  Observable<bool> initialized{false};

  // Reads collapse and hide from the session; nothing when already read or while a read runs.
  // An error still counts as read, and is passed on.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> init(QUuid sessionId);
  // Flips the pin and stores it for every later session.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switchPin();
  // Flip the local flag and store the new value in the session's option (toggled only when it
  // holds the other value: an automatic collapse is not stored).
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switchHide(QUuid sessionId);
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switchCollapse(QUuid sessionId);

 private:
  explicit ToolbarState(WindowContext& window);
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> savePin();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> switchOption(QUuid sessionId, QString option,
                                                               Observable<bool>& flag);

  WindowContext& window_;
  Observable<bool> pin_{false};
  bool initializing_ = false;
};

}  // namespace vantor::ui
