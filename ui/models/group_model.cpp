#include "ui/models/group_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <set>

#include "ui/common/http_headers.h"
#include "ui/common/http_service.h"
#include "ui/common/shell_helpers.h"
#include "ui/models/ab_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

bool isInteger(const QJsonValue& value) {
  return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

QString keyOf(const QJsonObject& element, bool byId) {
  return element.value(byId ? "id" : "name").toString();
}

}  // namespace

DeviceGroupModel::DeviceGroupModel(WindowContext& window) : window_(window) {}

void DeviceGroupModel::attach(PlatformFfi& platform) {
  const PeersNames names = peersNamesOf(PeerTabIndex::group);
  peersModel = std::make_unique<Peers>(
      platform, [this]() -> std::optional<std::vector<Peer>> { return peers.value(); }, names.loadEventName,
      names.handlerName);
  fireEvent_ = [&platform](QVariantMap event) -> QCoro::Task<> {
    QCoro::Task<bool> handling = platform.tryHandle(std::move(event));
    co_await handling;
  };
}

QString DeviceGroupModel::translatedText(const QString& key) const { return translated(window_, key); }

void DeviceGroupModel::callbackPeerUpdate() {
  std::map<QString, std::function<void()>> listeners = peerListeners;
  for (auto& [name, callback] : listeners) {
    if (callback) callback();
  }
}

QCoro::Task<std::optional<QString>> DeviceGroupModel::fetch(List list, QString api, std::vector<QJsonObject>& into) {
  static const char* const paths[] = {"/api/device-group/accessible", "/api/users", "/api/peers"};
  QPointer<DeviceGroupModel> guard = this;
  const int account = account_;
  int page = 1;
  qint64 total = 0;
  while (true) {
    QUrl url(api + paths[int(list)]);
    QUrlQuery query;
    query.addQueryItem("current", QString::number(page));
    query.addQueryItem("pageSize", "100");
    if (list != List::kGroups) {
      query.addQueryItem("accessible", "");
      query.addQueryItem("status", "1");
    }
    url.setQuery(query);
    BridgeResult<HttpHeaders> headers = getHttpHeaders(window_);
    if (!headers) co_return headers.error().message;
    QCoro::Task<BridgeResult<HttpResponse>> asking = http::get(window_, url.toString(), headers.value());
    const BridgeResult<HttpResponse> reply = co_await asking;
    if (!guard || account != account_) co_return QString("closed");
    if (!reply) co_return reply.error().message;
    lastStatusCode = reply.value().statusCode;
    QJsonObject object;
    if (std::optional<QString> bad = decodeReplyObject(reply.value().body, lastStatusCode, object)) co_return bad;
    if (object.contains("error")) {
      const QString error = object.value("error").toVariant().toString();
      if (list == List::kUsers &&
          (error == "Admin required!" || error.contains("ambiguous column name: status"))) {
        co_return translatedText("upgrade_lumeo_kestrel_to_{1.1.10}_tip");
      }
      co_return error;
    }
    if (lastStatusCode != 200) co_return "HTTP " + QString::number(lastStatusCode);
    if (object.contains("total") && total == 0) {
      if (!isInteger(object.value("total"))) co_return QString("\"total\" is not an integer");
      total = object.value("total").toInteger();
    }
    const size_t before = into.size();
    if (object.value("data").isArray()) {
      for (const QJsonValue& value : object.value("data").toArray()) {
        if (!value.isObject()) co_return QString("an entry of the reply is not an object");
        const QJsonObject element = value.toObject();
        const QString key = keyOf(element, list == List::kPeers);
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](const QJsonObject& e) { return keyOf(e, list == List::kPeers) == key; });
        if (same != into.end()) {
          *same = element;
        } else {
          into.push_back(element);
        }
      }
    }
    // A page that brings nothing new ends the fetch, whatever the total promised.
    if (qint64(page) * 100 >= total || into.size() == before) co_return std::nullopt;
    ++page;
  }
}

QCoro::Task<> DeviceGroupModel::pull(bool force) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  BridgeResult<bool> disabled = core->isDisableGroupPanel();
  if (disabled && disabled.value()) co_return;
  if (!user_ || user_->userName.value().isEmpty()) co_return;
  if (loading.value() || !user_->networkError.value().isEmpty()) co_return;
  if (!force && initialized) co_return;
  QPointer<DeviceGroupModel> guard = this;
  const int account = account_;
  loading.set(true);
  pullError.set({});
  // The status is this pull's: one whose requests never got an answer must not sign the user out
  // for a 401 of an earlier pull.
  lastStatusCode = 200;
  QCoro::Task<> pulling = pullInner();
  co_await pulling;
  // After a sign-out the lists, the flags and the cache are the next account's.
  if (!guard || account != account_) co_return;
  tryHandlePullError();
  loading.set(false);
  initialized = true;
  if (fireEvent_) {
    QCoro::Task<> firing = fireEvent_({{"name", "load_group_peers"}});
    co_await firing;
    if (!guard) co_return;
  }
  if (lastStatusCode == 401) {
    if (user_) QCoro::Task<> resetting = user_->reset(true);
  } else {
    saveCache();
  }
}

QCoro::Task<> DeviceGroupModel::pullInner() {
  QPointer<DeviceGroupModel> guard = this;
  const int account = account_;
  const auto gone = [&] { return !guard || account != account_; };
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
  const BridgeResult<QString> api = co_await asking;
  if (gone()) co_return;
  const QString base = api ? api.value() : QString();

  std::vector<QJsonObject> groupObjects;
  QCoro::Task<std::optional<QString>> fetchingGroups = fetch(List::kGroups, base, groupObjects);
  const std::optional<QString> groupsFailed = co_await fetchingGroups;
  if (groupsFailed) qWarning().noquote() << "get accessible device groups: " + *groupsFailed;
  if (gone()) co_return;
  std::vector<DeviceGroupPayload> groups;
  for (const QJsonObject& object : groupObjects) groups.push_back(DeviceGroupPayload::fromJson(object));
  std::stable_sort(groups.begin(), groups.end(),
                   [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });

  std::vector<QJsonObject> userObjects;
  QCoro::Task<std::optional<QString>> fetchingUsers = fetch(List::kUsers, base, userObjects);
  std::optional<QString> usersFailed = co_await fetchingUsers;
  if (gone()) co_return;
  std::vector<UserPayload> fetchedUsers;
  for (const QJsonObject& object : userObjects) {
    if (usersFailed) break;
    std::variant<UserPayload, QString> read = UserPayload::fromJson(object);
    if (auto* error = std::get_if<QString>(&read)) {
      usersFailed = *error;
    } else {
      fetchedUsers.push_back(std::get<UserPayload>(read));
    }
  }
  if (usersFailed) {
    qWarning().noquote() << "get accessible users: " + *usersFailed;
    pullError.set(translatedText("pull_group_failed_tip") + ": " + translatedText(*usersFailed));
    co_return;
  }

  std::vector<QJsonObject> peerObjects;
  QCoro::Task<std::optional<QString>> fetchingPeers = fetch(List::kPeers, base, peerObjects);
  std::optional<QString> peersFailed = co_await fetchingPeers;
  if (gone()) co_return;
  std::vector<Peer> fetchedPeers;
  for (const QJsonObject& object : peerObjects) {
    if (peersFailed) break;
    std::optional<PeerPayload> read = PeerPayload::fromJson(object);
    if (!read) {
      peersFailed = QString("a device of the reply is malformed");
    } else {
      fetchedPeers.push_back(read->toPeer());
    }
  }
  if (peersFailed) {
    qWarning().noquote() << "get accessible peers: " + *peersFailed;
    pullError.set(translatedText("pull_group_failed_tip") + ": " + translatedText(*peersFailed));
    co_return;
  }

  // The groups of a fetch that failed part way would be only some, or none: the panel would lose
  // the others, and a selected group with them, until the next pull.
  if (!groupsFailed) deviceGroups.set(std::move(groups));
  const QString me = user_ ? user_->userName.value() : QString();
  auto mine = std::find_if(fetchedUsers.begin(), fetchedUsers.end(), [&](const UserPayload& u) { return u.name == me; });
  if (mine != fetchedUsers.end()) std::rotate(fetchedUsers.begin(), mine, mine + 1);
  users.set(std::move(fetchedUsers));
  const QString selected = selectedAccessibleItemName.value();
  const bool held =
      std::any_of(users.value().begin(), users.value().end(), [&](const UserPayload& u) { return u.name == selected; }) ||
      std::any_of(deviceGroups.value().begin(), deviceGroups.value().end(),
                  [&](const DeviceGroupPayload& g) { return g.name == selected; });
  if (!held) selectedAccessibleItemName.set({});
  std::set<QString> online;
  for (const Peer& peer : peers.value()) {
    if (peer.online) online.insert(peer.id);
  }
  for (Peer& peer : fetchedPeers) peer.online = online.count(peer.id) > 0;
  peers.set(std::move(fetchedPeers));
  pullError.set({});
  callbackPeerUpdate();
}

void DeviceGroupModel::tryHandlePullError() {
  if (!pullError.value().toLower().contains("disabled")) return;
  users.set({});
  peers.set({});
  deviceGroups.set({});
}

QCoro::Task<> DeviceGroupModel::reset() {
  ++account_;
  loading.set(false);
  initialized = false;
  pullError.set({});
  selectedAccessibleItemName.set({});
  deviceGroups.set({});
  users.set({});
  peers.set({});
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> clearing = core->mainClearGroup();
  co_await clearing;
}

void DeviceGroupModel::saveCache() {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  BridgeResult<QString> token = core->mainGetLocalOption("access_token");
  QJsonArray groups;
  for (const DeviceGroupPayload& group : deviceGroups.value()) groups.append(group.toGroupCacheJson());
  QJsonArray userArray;
  for (const UserPayload& user : users.value()) userArray.append(user.toGroupCacheJson());
  QJsonArray peerArray;
  for (const Peer& peer : peers.value()) peerArray.append(peer.toGroupCacheJson());
  const QJsonObject document{{"access_token", token ? token.value() : QString()},
                             {"device_groups", groups},
                             {"users", userArray},
                             {"peers", peerArray}};
  [](bridge::Bridge* c, QString text) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> saving = c->mainSaveGroup(text);
    BridgeResult<bridge::Unit> saved = co_await saving;
    if (!saved) qWarning().noquote() << "group save:" + saved.error().message;
  }(core, QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)));
}

QCoro::Task<> DeviceGroupModel::loadCache() {
  if (cacheLoaded) co_return;
  if (loading.value() || initialized) co_return;
  cacheLoaded = true;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  BridgeResult<QString> option = core->mainGetLocalOption("access_token");
  const QString token = option ? option.value() : QString();
  if (token.isEmpty()) co_return;
  QPointer<DeviceGroupModel> guard = this;
  QCoro::Task<BridgeResult<QString>> asking = core->mainLoadGroup();
  const BridgeResult<QString> text = co_await asking;
  // A pull that started, or even ended, while the cache was read holds the newer lists.
  if (!guard || loading.value() || initialized) co_return;
  if (!text) {
    qWarning().noquote() << "load group cache: " + text.error().message;
    co_return;
  }
  const QJsonObject document = QJsonDocument::fromJson(text.value().toUtf8()).object();
  if (document.isEmpty() || document.value("access_token").toString() != token) co_return;
  std::vector<DeviceGroupPayload> groups;
  for (const QJsonValue& value : document.value("device_groups").toArray()) {
    groups.push_back(DeviceGroupPayload::fromJson(value.toObject()));
  }
  std::vector<UserPayload> cachedUsers;
  for (const QJsonValue& value : document.value("users").toArray()) {
    std::variant<UserPayload, QString> read = UserPayload::fromJson(value.toObject());
    if (auto* user = std::get_if<UserPayload>(&read)) cachedUsers.push_back(*user);
  }
  std::vector<Peer> cachedPeers;
  for (const QJsonValue& value : document.value("peers").toArray()) {
    std::optional<Peer> peer = readPeer(value.toObject());
    if (!peer) {
      qWarning().noquote() << "load group cache: a peer is malformed";
      continue;
    }
    peer->loginName = value.toObject().value("login_name").toString();
    cachedPeers.push_back(std::move(*peer));
  }
  deviceGroups.set(std::move(groups));
  users.set(std::move(cachedUsers));
  peers.set(std::move(cachedPeers));
  if (document.value("peers").isArray()) callbackPeerUpdate();
  // The group tab's peer list reloads only when told: it shows the cached peers beside the
  // cached users and groups.
  if (fireEvent_) QCoro::Task<> firing = fireEvent_({{"name", "load_group_peers"}});
}

}  // namespace vantor::ui
