// The account user of a window: who is logged in to the API server, what the server last said
// about that user and why the last refresh failed. The login survives restarts in the core's
// local options "access_token" and "user_info"; a refresh answered 401 forgets it together with
// the address book and the device groups, 400 forgets the login alone. GUI thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/http_service.h"
#include "ui/common/zqhs/account.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class WindowContext;

// How the address book is pulled: its list of books and the current one, and so on.
enum class ForcePullAb { kNone, kListAndCurrent, kCurrent };

// What the account needs of the address book and the device groups (`AddressBookModel` in
// ui/models/ab_model.h, `DeviceGroupModel` in ui/models/group_model.h). The defaults do nothing:
// a user model without books caches nothing and its pulls and resets have no effect.
class AbModel {
 public:
  virtual ~AbModel() = default;
  virtual QCoro::Task<> loadCache() { co_return; }
  virtual QCoro::Task<> pullAb(ForcePullAb) { co_return; }
  virtual QCoro::Task<> reset() { co_return; }
  // A peer's hashed password, as another session learnt it, for the personal address book; true
  // when the book took it.
  virtual QCoro::Task<bool> changePersonalHashPassword(QString, QString) { co_return false; }
};
class GroupModel {
 public:
  virtual ~GroupModel() = default;
  virtual QCoro::Task<> loadCache() { co_return; }
  virtual QCoro::Task<> pull() { co_return; }
  virtual QCoro::Task<> reset() { co_return; }
};

// The two requests the account needs of the HTTP service. `headers` absent: the service's
// defaults ("Content-Type": "application/json" and the version headers).
struct AccountHttp {
  std::function<QCoro::Task<BridgeResult<HttpResponse>>(QString url, std::optional<HttpHeaders> headers,
                                                        std::optional<QString> body)>
      post;
  std::function<QCoro::Task<BridgeResult<HttpResponse>>(QString url)> get;
  // The window's HTTP service.
  static AccountHttp of(WindowContext& window);
};

class UserModel : public QObject {
  Q_OBJECT
 public:
  static constexpr Millis kLogoutLimit{2000};

  // Without a window the model only holds its fields: no request, nothing stored.
  UserModel();
  // `ab` and `groups` may be null (nothing to pull or reset); `http` defaults to the window's
  // HTTP service.
  explicit UserModel(WindowContext& window, AbModel* ab = nullptr, GroupModel* groups = nullptr,
                     std::optional<AccountHttp> http = std::nullopt);

  Observable<QString> userName;
  Observable<QString> displayName;
  Observable<QString> avatar;
  Observable<bool> isAdmin{false};
  // The last refresh's failure; emptied whenever the user name changes.
  Observable<QString> networkError;
  // The last refresh was answered with an error in its JSON.
  Observable<bool> refusedByServer{false};
  // A refresh request waits for the server (one per window's UI).
  Observable<bool>& isRefreshing() { return *refreshing_; }

  bool isLogin() const { return !userName.value().isEmpty(); }
  void setUserName(const QString& name) { userName.set(name); }
  QString displayNameOrUserName() const;
  // "Display (@name)" when the display name differs from the name, else the name; "" without one.
  QString accountLabelWithHandle() const;

  QCoro::Task<> refreshCurrentUser();
  // Forgets the login: the stored token and user, with `resetOthers` the address book and the
  // groups too, then the names.
  QCoro::Task<> reset(bool resetOthers = false);
  // The address-book and group pulls, together.
  QCoro::Task<> updateOtherModels();
  // The stored user, null when there is none or it does not read as an object.
  std::optional<QJsonObject> getLocalUserInfo() const;
  // A request without device info gets the core's. A login refused by the server fails with a `RequestException`, anything else with its text.
  QCoro::Task<AccountResult<LoginResponse>> login(LoginRequest request);
  // Reads the body; a token login that carries a user also sets and stores that user.
  AccountResult<LoginResponse> getLoginResponseFromAuthBody(const QJsonObject& body);
  // Logs out on `apiServer`, the core's current one when absent. Never fails towards the user:
  // the login is gone at most `kLogoutLimit` after the request was sent.
  QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);
  // The single-sign-on providers: maps of "name" and, in the "common-oidc/" form, "icon".
  QCoro::Task<AccountResult<std::vector<QVariantMap>>> queryOidcLoginOptions();

  WindowContext* window() const { return window_; }

 private:
  void parseAndUpdateUser(const UserPayload& user);
  void updateLocalUserInfo();
  QString localOption(const QString& key) const;
  QCoro::Task<> setLocalOption(QString key, QString value);
  QCoro::Task<QString> apiServer();

  WindowContext* window_ = nullptr;
  AbModel* ab_ = nullptr;
  GroupModel* groups_ = nullptr;
  AccountHttp http_;
  std::shared_ptr<Observable<bool>> refreshing_;
  Subscription nameListener_;
};

}  // namespace vantor::ui
