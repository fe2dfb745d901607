// The main window's answers to calls from the other windows: "connect" opens the session
// through the window manager, "get_screen_list" answers the screens, "refresh_current_user"
// refreshes the account, "main_window_on_top" and "rebuild" go to the window; every other call
// goes to `others` (the window manager's own methods). GUI thread of the main window.
#pragma once

#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ui/common/connection_request.h"
#include "ui/models/user_model/user_model.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

// A call's arguments as the main window's log shows them: maps and lists as compact JSON with
// "password" and "connToken" replaced by "<redacted>", texts as they are, nothing as "null".
QString describeCallArguments(const QVariant& arguments);

// Every call but "bump_mouse" is logged first as "[Main] call <method> with args <arguments> from
// window <id>". A "connect" whose "id" is not a text or whose five session flags are not all
// booleans opens nothing and fails back to the caller with the type error.
class MainWindowCalls {
 public:
  struct Hooks {
    std::function<QCoro::Task<>()> onTop;
    std::function<void()> rebuild;
    MethodHandler others;
  };
  MainWindowCalls(SessionOpener& opener, UserModel& user, Hooks hooks)
      : opener_(opener), user_(user), hooks_(std::move(hooks)) {}

  QCoro::Task<QVariant> handle(MethodCall call);
  // The handler to install on the main window's channel; `this` outlives the channel's use.
  MethodHandler handler() {
    return [this](MethodCall call) { return handle(std::move(call)); };
  }

 private:
  SessionOpener& opener_;
  UserModel& user_;
  Hooks hooks_;
};

}  // namespace vantor::ui
