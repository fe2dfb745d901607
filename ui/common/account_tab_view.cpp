#include "ui/common/account_tab_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"

namespace vantor::ui {

AccountTabView::AccountTabView(WindowContext& window, QWidget* peers, QWidget* parent)
    : QWidget(parent), window_(window), peers_(peers) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The view owns the list from here on, even while no layout holds it, as under the Login view.
  if (peers_) peers_->setParent(this);
}

void AccountTabView::clear() { clearLayoutKeeping(*column_, peers_, *this); }

bool AccountTabView::addAccountNotice(const QString& userName, const AccountTabHooks& hooks,
                                      const QString& namePrefix, bool selectableError) {
  if (userName.isEmpty()) {
    auto* login = new QPushButton(translated(window_, "Login"));
    login->setObjectName(namePrefix + "Login");
    // The handler keeps its own copy of the hook, so the caller's hooks need not live until the
    // click; an empty hook does nothing.
    connect(login, &QPushButton::clicked, this, [login = hooks.login] {
      if (login) login();
    });
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->addWidget(login, 0, Qt::AlignCenter);
    column_->addWidget(holder, 1);
    return true;
  }
  if (!hooks.networkError || hooks.networkError().isEmpty()) return false;
  auto* holder = new QWidget;
  holder->setObjectName(namePrefix + "NetworkError");
  auto* box = new QVBoxLayout(holder);
  box->addStretch();
  box->addWidget(new QLabel(translated(window_, "network_error_tip")), 0, Qt::AlignCenter);
  auto* error = new QLabel(hooks.networkError());
  error->setTextFormat(Qt::PlainText);  // the server's text
  if (selectableError) error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(error, 0, Qt::AlignCenter);
  auto* retry = new QPushButton(translated(window_, "Retry"));
  connect(retry, &QPushButton::clicked, this, [retry = hooks.retry] {
    if (retry) retry();
  });
  box->addWidget(retry, 0, Qt::AlignCenter);
  box->addStretch();
  column_->addWidget(holder, 1);
  return true;
}

void AccountTabView::addBody(QWidget* side) {
  auto* body = new QWidget;
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  if (side) row->addWidget(side);
  if (peers_) {
    // The layout makes the list a child of this body, so clear() has to take it out before the
    // body is deleted, or the list would go with it.
    row->addWidget(peers_, 1);
    peers_->show();
  } else {
    row->addStretch(1);
  }
  column_->addWidget(body, 1);
}

}  // namespace vantor::ui
