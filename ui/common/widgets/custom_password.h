// Feedback on passwords: the strength bars under a new permanent password, and the banner the
// home page shows while this device still uses the password its build preset. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class WindowContext;

// 0 (guessed at once) to 1: the estimated guesses against 10^3, 10^6, 10^8 and 10^10, in
// quarters.
double passwordStrength(const QString& password);

enum class PasswordStrengthLevel { kNone, kWeak, kMedium, kStrong };

// Three bars and "Weak", "Medium" or "Strong", following the password as it changes.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT
 public:
  PasswordStrengthIndicator(WindowContext& window, Observable<QString>& password, double weak = 0.33,
                            double strong = 0.67, QWidget* parent = nullptr);
  // The level of a strength for these thresholds; an empty password has none.
  static PasswordStrengthLevel levelOf(bool empty, double strength, double weak, double strong);
  PasswordStrengthLevel level() const { return level_; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;

 private:
  void rebuild(const QString& password);

  WindowContext& window_;
  double weak_;
  double strong_;
  PasswordStrengthLevel level_ = PasswordStrengthLevel::kNone;
  Subscription subscription_;
};

// Asks the core once whether the preset password is in use; the banner when it is and the build
// keeps the warning ("remove-preset-password-warning" "N").
QWidget* buildPresetPasswordWarning(WindowContext& window, QWidget* parent = nullptr);

}  // namespace vantor::ui
