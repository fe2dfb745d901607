// The account login dialog: one at a time per window; opening it while it is open waits for
// that one. Until the account pages land the dialog is the one its owner shows. GUI thread.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vantor::ui {

class LoginDialog : public QObject {
  Q_OBJECT
 public:
  // `show` runs the dialog and completes when it closes.
  explicit LoginDialog(std::function<QCoro::Task<>()> show) : show_(std::move(show)) {}

  // Completes when the dialog (this call's or the one already open) has closed.
  QCoro::Task<> loginDialog();
  bool isOpen() const { return open_; }

 signals:
  void closed();

 private:
  std::function<QCoro::Task<>()> show_;
  bool open_ = false;
};

}  // namespace vantor::ui
