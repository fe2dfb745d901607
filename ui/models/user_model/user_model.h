// The account of this window: the logged-in user's name, empty while nobody is logged in.
// Stands in for the account models until they land: refreshing keeps the user, logging out
// forgets it. GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vantor::ui {

class UserModel : public QObject {
  Q_OBJECT
 public:
  const QString& userName() const { return userName_; }
  bool isLogin() const { return !userName_.isEmpty(); }
  void setUserName(const QString& name);

  QCoro::Task<> refreshCurrentUser();
  // `apiServer`: the server the user was logged in on; the core's current one when absent.
  QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);

 signals:
  void userNameChanged();

 private:
  QString userName_;
};

// The address book and the device groups; their caches load only for a logged-in user.
class AbModel {
 public:
  virtual ~AbModel() = default;
  QCoro::Task<> loadCache() { co_return; }
  // A peer's hashed password, as another session learnt it, for the personal address book.
  virtual void changePersonalHashPassword(const QString&, const QString&) {}
};
class GroupModel {
 public:
  QCoro::Task<> loadCache() { co_return; }
};

}  // namespace vantor::ui
