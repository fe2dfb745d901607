// The account of a window other than the main one: its own user model and login dialog, made on
// first use in the window's registry. GUI thread.
#pragma once

#include "ui/common/widgets/login.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

class WindowContext;

struct WindowAccount {
  explicit WindowAccount(WindowContext& window) : user(window), login(window, user) {}
  UserModel user;
  LoginDialog login;
};

WindowAccount& windowAccountOf(WindowContext& window);

}  // namespace vantor::ui
