// The account login as the session windows' toolbars ask for it: every window has its own user
// model and login dialog; a login made there is handed to the main window, which refreshes its
// user.
#include <QPointer>

#include "ui/common/widgets/login_window.h"

#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"
#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

QCoro::Task<> tellMainWindow(MultiWindowHost* host, int64_t from) {
  DesktopMultiWindow windows(*host, from);
  QCoro::Task<CallResult> told = windows.invokeMethod(0, "refresh_current_user");
  co_await told;
}

}  // namespace

WindowAccount& windowAccountOf(WindowContext& window) {
  return *window.registry().findOrPut<WindowAccount>([&window] { return std::make_shared<WindowAccount>(window); });
}

QCoro::Task<bool> toolbarLoginDialog(WindowContext& window) {
  QCoro::Task<std::optional<bool>> shown = windowAccountOf(window).login.loginDialog();
  const std::optional<bool> result = co_await shown;
  co_return result == true;
}

void refreshCurrentUserInMainWindow(WindowContext& window) {
  if (MultiWindowHost* host = window.windowHost()) QCoro::Task<> telling = tellMainWindow(host, window.id());
}

}  // namespace vantor::ui
