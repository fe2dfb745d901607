#include "ui/common/main_window_calls.h"

#include <QDebug>

#include "ui/common/screens.h"

namespace vantor::ui {

QCoro::Task<QVariant> MainWindowCalls::handle(MethodCall call) {
  if (call.method == "connect") {
    const ConnectionRequest request = ConnectionRequest::fromConnectCall(call.arguments.toMap());
    if (request.id.isEmpty()) {
      qWarning() << "connect call without an id";
      co_return QVariant();
    }
    QCoro::Task<> open = connectMainDesktop(opener_, request);
    co_await open;
    co_return QVariant();
  }
  if (call.method == "get_screen_list") co_return screenListJson();
  if (call.method == "refresh_current_user") {
    QCoro::Task<> refresh = user_.refreshCurrentUser();
    co_await refresh;
    co_return QVariant();
  }
  if (call.method == "main_window_on_top") {
    if (hooks_.onTop) {
      QCoro::Task<> onTop = hooks_.onTop();
      co_await onTop;
    }
    co_return QVariant();
  }
  if (call.method == "rebuild") {
    if (hooks_.rebuild) hooks_.rebuild();
    co_return QVariant();
  }
  if (!hooks_.others) co_return QVariant();
  QCoro::Task<QVariant> other = hooks_.others(std::move(call));
  QVariant answer = co_await other;
  co_return answer;
}

}  // namespace vantor::ui
