// The dialog that sets, changes or removes this machine's permanent password: the password with
// its strength, a confirmation, and three rules shown as chips that follow the typing. The core
// stores the password; the inputs start empty every time, so a stored password is never shown.
// GUI thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace vantor::ui {

class WindowContext;

// One rule of the permanent password, tested on the trimmed password; the label is shown as is.
struct QvPasswordRule {
  QString label;
  std::function<bool(const QString& trimmed)> test;
};
// "At least 8 characters", "Letters", "Digits", in this order.
const std::vector<QvPasswordRule>& permanentPasswordRules();

// Reads the password state from the core, shows the dialog on the window's dialog manager and
// completes at once, without waiting for the dialog. `notEmptyCallback` runs after a non-empty
// password was stored (not after a removal or a cancel).
QCoro::Task<> setPasswordDialog(WindowContext& window, std::function<void()> notEmptyCallback = {});

}  // namespace vantor::ui
