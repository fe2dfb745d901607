#include "ui/common/widgets/login.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace vantor::ui {

QCoro::Task<> LoginDialog::loginDialog() {
  QPointer<LoginDialog> guard = this;
  if (open_) {
    co_await qCoro(this, &LoginDialog::closed);
    co_return;
  }
  open_ = true;
  if (show_) {
    QCoro::Task<> shown = show_();
    co_await shown;
  }
  if (!guard) co_return;
  open_ = false;
  emit closed();
}

}  // namespace vantor::ui
