#include "ui/models/user_model/user_model.h"

#include <QDebug>

namespace vantor::ui {

void UserModel::setUserName(const QString& name) {
  if (name == userName_) return;
  userName_ = name;
  emit userNameChanged();
}

QCoro::Task<> UserModel::refreshCurrentUser() { co_return; }

QCoro::Task<> UserModel::logOut(std::optional<QString> apiServer) {
  qInfo().noquote() << "log out" + (apiServer ? " from " + *apiServer : QString());
  setUserName({});
  co_return;
}

}  // namespace vantor::ui
