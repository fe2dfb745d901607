#pragma once

// One window's side of the multi-window host: the window's handler of calls from other windows,
// its listeners of window events, and the calls it makes (new windows, calls to other windows,
// the list of sub-windows). Owned by the window's `MultiWindowContext`; GUI thread.
//
// Events are dispatched to a copy of the listener list: a listener added or removed while an
// event dispatches counts from the next event, except that a listener that leaves during the
// dispatch, in its own callback or an earlier one, ends it.

#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantor::ui {

class MultiWindowHost;

// A call from another window.
struct MethodCall {
  QString method;
  QVariant arguments;
  int64_t fromWindowId = 0;
};

// The answer of a call; `error` is empty on success.
struct CallResult {
  QVariant value;
  QString error;
  bool ok() const { return error.isEmpty(); }
};

class MultiWindowListener {
 public:
  virtual ~MultiWindowListener() = default;
  virtual void onWindowEvent(const QString&) {}
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  virtual void onWindowMinimize() {}
  virtual void onWindowRestore() {}
  virtual void onWindowResize() {}
  virtual void onWindowResized() {}
  virtual void onWindowMove() {}
  virtual void onWindowMoved() {}
  virtual void onWindowEnterFullScreen() {}
  virtual void onWindowLeaveFullScreen() {}
};

// The handler is copied into each call it serves, so replacing it leaves running calls intact.
// A handler that refuses its arguments throws `MethodCallError`; the caller gets its text as the
// call's error.
struct MethodCallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
using MethodHandler = std::function<QCoro::Task<QVariant>(MethodCall)>;

// The sub-window ids of a "getAllSubWindowIds" answer: window 0 dropped, nothing for no answer.
std::vector<int64_t> subWindowIds(const QVariant& reply);

class DesktopMultiWindow {
 public:
  DesktopMultiWindow(MultiWindowHost& host, int64_t window_id) : host_(host), window_id_(window_id) {}

  // The id of the new window; nothing when the host made none.
  std::optional<int64_t> createWindow(const QString& argument);
  // Calls `method` of window `target`, queued to it; its handler's answer.
  QCoro::Task<CallResult> invokeMethod(int64_t target, const QString& method, const QVariant& arguments = {});
  std::vector<int64_t> getAllSubWindowIds();

  // Installing again replaces the handler.
  void setMethodHandler(MethodHandler handler) { handler_ = std::move(handler); }
  void addListener(MultiWindowListener* listener);
  void removeListener(MultiWindowListener* listener);

  // An incoming call as the host delivers it: "onEvent" with {"arguments": {"eventName"}}
  // dispatches a window event; any other method needs an integer "fromWindowId" and goes to the
  // handler with the call's "arguments".
  QCoro::Task<CallResult> onCall(QString method, QVariantMap call);
  void dispatchEvent(const QString& event_name);

 private:
  MultiWindowHost& host_;
  int64_t window_id_;
  MethodHandler handler_;
  std::vector<MultiWindowListener*> listeners_;
};

}  // namespace vantor::ui
