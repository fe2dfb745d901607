#include "ui_multi_window/desktop_multi_window.h"

#include "ui_multi_window/multi_window_host.h"

#include <QDebug>
#include <QHash>

#include <algorithm>

namespace vantor::ui {

namespace {
using Callback = void (MultiWindowListener::*)();

Callback callbackOf(const QString& name) {
  static const QHash<QString, Callback> callbacks = {
      {"close", &MultiWindowListener::onWindowClose},
      {"focus", &MultiWindowListener::onWindowFocus},
      {"blur", &MultiWindowListener::onWindowBlur},
      {"maximize", &MultiWindowListener::onWindowMaximize},
      {"unmaximize", &MultiWindowListener::onWindowUnmaximize},
      {"minimize", &MultiWindowListener::onWindowMinimize},
      {"restore", &MultiWindowListener::onWindowRestore},
      {"resize", &MultiWindowListener::onWindowResize},
      {"resized", &MultiWindowListener::onWindowResized},
      {"move", &MultiWindowListener::onWindowMove},
      {"moved", &MultiWindowListener::onWindowMoved},
      {"enter-full-screen", &MultiWindowListener::onWindowEnterFullScreen},
      {"leave-full-screen", &MultiWindowListener::onWindowLeaveFullScreen},
  };
  return callbacks.value(name, nullptr);
}
}  // namespace

std::vector<int64_t> subWindowIds(const QVariant& reply) {
  std::vector<int64_t> ids;
  for (const QVariant& element : reply.toList()) {
    const int64_t id = element.toLongLong();
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

std::optional<int64_t> DesktopMultiWindow::createWindow(const QString& argument) {
  return host_.createWindow(argument);
}

QCoro::Task<CallResult> DesktopMultiWindow::invokeMethod(int64_t target, const QString& method,
                                                         const QVariant& arguments) {
  return host_.invokeMethod(window_id_, target, method, arguments);
}

std::vector<int64_t> DesktopMultiWindow::getAllSubWindowIds() { return subWindowIds(host_.windowIds()); }

void DesktopMultiWindow::addListener(MultiWindowListener* listener) { listeners_.push_back(listener); }

void DesktopMultiWindow::removeListener(MultiWindowListener* listener) { std::erase(listeners_, listener); }

QCoro::Task<CallResult> DesktopMultiWindow::onCall(QString method, QVariantMap call) {
  if (method == "onEvent") {
    dispatchEvent(call.value("arguments").toMap().value("eventName").toString());
    co_return CallResult{};
  }
  bool integer = false;
  const QVariant from = call.value("fromWindowId");
  const int64_t from_id = from.toLongLong(&integer);
  if (!integer || from.typeId() == QMetaType::QString) {
    co_return CallResult{{}, QStringLiteral("fromWindowId is not an integer")};
  }
  if (!handler_) co_return CallResult{{}, QStringLiteral("window %1 handles no calls").arg(window_id_)};
  const MethodHandler handler = handler_;
  MethodCall incoming{method, call.value("arguments"), from_id};
  QString refused;
  try {
    QCoro::Task<QVariant> answer = handler(std::move(incoming));
    QVariant value = co_await answer;
    co_return CallResult{std::move(value), {}};
  } catch (const MethodCallError& error) {
    refused = QString::fromUtf8(error.what());
  }
  co_return CallResult{{}, refused};
}

void DesktopMultiWindow::dispatchEvent(const QString& event_name) {
  const Callback callback = callbackOf(event_name);
  const std::vector<MultiWindowListener*> listeners = listeners_;
  auto live = [this](MultiWindowListener* listener) {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
  };
  // A listener that leaves, in its own callback or an earlier one, ends this event's dispatch.
  for (MultiWindowListener* listener : listeners) {
    if (!live(listener)) return;
    listener->onWindowEvent(event_name);
    if (callback) (listener->*callback)();
    if (!live(listener)) return;
  }
}

}  // namespace vantor::ui
