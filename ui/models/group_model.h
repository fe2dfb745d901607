// The device groups, users and devices the signed-in account may reach (`DeviceGroupModel`): pulled
// page by page from "/api/device-group/accessible", "/api/users" and "/api/peers", cached by the
// core for the account, restored at start. Online marks of devices that stay are kept across
// pulls. One per main window. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/zqhs/account.h"
#include "ui/common/zqhs/device_group_payloads.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/peer_model.h"
#include "ui/models/peer_record.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

class PlatformFfi;

class DeviceGroupModel final : public QObject, public GroupModel {
  Q_OBJECT
 public:
  explicit DeviceGroupModel(WindowContext& window);

  void setUserModel(UserModel* user) { user_ = user; }
  // Hands an event to the window's handlers (the group peer list reloads on "load_group_peers").
  void setEventSink(std::function<QCoro::Task<>(QVariantMap)> fireEvent) { fireEvent_ = std::move(fireEvent); }
  // The window's event table: the group tab's list (`peersModel`, the model's peers) and the load
  // events go through it.
  void attach(PlatformFfi& platform);

  std::unique_ptr<Peers> peersModel;
  Observable<bool> loading{false};
  Observable<QString> pullError;
  Observable<std::vector<DeviceGroupPayload>> deviceGroups;
  Observable<std::vector<UserPayload>> users;
  Observable<std::vector<Peer>> peers;
  Observable<bool> isSelectedDeviceGroup{false};
  Observable<QString> selectedAccessibleItemName;
  Observable<QString> searchAccessibleItemNameText;
  bool initialized = false;
  bool cacheLoaded = false;
  int lastStatusCode = 200;
  std::map<QString, std::function<void()>> peerListeners;

  QCoro::Task<> pull() override { return pull(true); }
  QCoro::Task<> pull(bool force);
  QCoro::Task<> reset() override;
  QCoro::Task<> loadCache() override;
  void saveCache();

 private:
  enum class List { kGroups, kUsers, kPeers };
  // Every page of one list; the error text on failure.
  QCoro::Task<std::optional<QString>> fetch(List list, QString api, std::vector<QJsonObject>& into);
  QCoro::Task<> pullInner();
  void tryHandlePullError();
  void callbackPeerUpdate();
  // Not `tr`: the class's Q_OBJECT declares a `tr(const char*)` that text literals would take,
  // which looks in Qt's translators and leaves the key as it is.
  QString translatedText(const QString& key) const;

  WindowContext& window_;
  UserModel* user_ = nullptr;
  std::function<QCoro::Task<>(QVariantMap)> fireEvent_;
  // Counts the resets: the answers of requests made for an account that signed out since belong
  // to nobody.
  int account_ = 0;
};

}  // namespace vantor::ui
