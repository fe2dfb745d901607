#include "ui/models/peer_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QDebug>

#include <map>

#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {

namespace {

// Reads a text field; null and absent leave the default. False for any other kind.
bool readText(const QJsonObject& json, const char* key, QString& out) {
  const QJsonValue value = json.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return true;
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

}  // namespace

std::variant<Peer, QString> Peer::fromJson(const QJsonObject& json) {
  Peer peer;
  const std::pair<const char*, QString*> texts[] = {
      {"id", &peer.id},           {"hash", &peer.hash},         {"password", &peer.password},
      {"username", &peer.username}, {"hostname", &peer.hostname}, {"platform", &peer.platform},
      {"alias", &peer.alias},     {"rdpPort", &peer.rdpPort},   {"rdpUsername", &peer.rdpUsername},
      {"loginName", &peer.loginName}, {"device_group_name", &peer.deviceGroupName},
  };
  for (const auto& [key, field] : texts) {
    if (!readText(json, key, *field)) return QString("\"%1\" is not a text").arg(key);
  }
  const QJsonValue tags = json.value("tags");
  if (!tags.isUndefined() && !tags.isNull()) {
    if (!tags.isArray()) return QString("\"tags\" is not a list");
    for (const QJsonValue& tag : tags.toArray()) {
      if (!tag.isString()) return QString("\"tags\" holds a value that is not a text");
      peer.tags.push_back(tag.toString());
    }
  }
  // Only the text "true" turns the relay on: a JSON true was never written by us.
  peer.forceAlwaysRelay = json.value("forceAlwaysRelay") == QJsonValue("true");
  if (const QJsonValue note = json.value("note"); note.isString()) peer.note = note.toString();
  const QJsonValue same = json.value("same_server");
  if (!same.isUndefined() && !same.isNull()) {
    if (!same.isBool()) return QString("\"same_server\" is not a flag");
    peer.sameServer = same.toBool();
  }
  return peer;
}

QJsonObject Peer::toJson() const {
  return QJsonObject{{"id", id},
                     {"hash", hash},
                     {"password", password},
                     {"username", username},
                     {"hostname", hostname},
                     {"platform", platform},
                     {"alias", alias},
                     {"tags", QJsonArray::fromStringList(tags)},
                     {"forceAlwaysRelay", forceAlwaysRelay ? "true" : "false"},
                     {"rdpPort", rdpPort},
                     {"rdpUsername", rdpUsername},
                     {"loginName", loginName},
                     {"device_group_name", deviceGroupName},
                     {"note", note},
                     {"same_server", sameServer ? QJsonValue(*sameServer) : QJsonValue(QJsonValue::Null)}};
}

QJsonObject Peer::toCustomJson(bool includingHash) const {
  QJsonObject json{{"id", id},
                   {"username", username},
                   {"hostname", hostname},
                   {"platform", platform},
                   {"alias", alias},
                   {"tags", QJsonArray::fromStringList(tags)}};
  if (includingHash) json.insert("hash", hash);
  return json;
}

QJsonObject Peer::toGroupCacheJson() const {
  return QJsonObject{{"id", id},           {"username", username},   {"hostname", hostname},
                     {"platform", platform}, {"login_name", loginName}, {"device_group_name", deviceGroupName}};
}

Peers::Peers(PlatformFfi& platform, Source source, QString loadEventName, QString handlerName)
    : platform_(platform),
      source_(std::move(source)),
      loadEventName_(std::move(loadEventName)),
      handlerName_(std::move(handlerName)) {
  registeredOnlines_ = platform_.registerEventHandler(
      "callback_query_onlines", handlerName_, [this](QVariantMap event) -> QCoro::Task<> {
        onOnlines(event);
        co_return;
      });
  registeredLoad_ =
      platform_.registerEventHandler(loadEventName_, handlerName_, [this](QVariantMap event) -> QCoro::Task<> {
        onLoad(event);
        co_return;
      });
}

Peers::~Peers() {
  if (registeredOnlines_) platform_.unregisterEventHandler("callback_query_onlines", handlerName_);
  if (registeredLoad_) platform_.unregisterEventHandler(loadEventName_, handlerName_);
}

void Peers::onLoad(const QVariantMap& event) {
  std::map<QString, bool> onlineById;
  for (const Peer& peer : peers_) onlineById[peer.id] = peer.online;
  std::vector<Peer> next;
  if (source_) {
    next = source_().value_or(std::vector<Peer>{});
  } else if (const QString text = event.value("peers").toString(); !text.isEmpty()) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QString failure;
    if (error.error != QJsonParseError::NoError) {
      failure = error.errorString();
    } else if (!document.isArray()) {
      failure = "not a list";
    } else {
      for (const QJsonValue& item : document.array()) {
        if (!item.isObject()) {
          failure = "an entry is not an object";
          break;
        }
        std::variant<Peer, QString> peer = Peer::fromJson(item.toObject());
        if (const QString* why = std::get_if<QString>(&peer)) {
          failure = *why;
          break;
        }
        next.push_back(std::move(std::get<Peer>(peer)));
      }
    }
    if (!failure.isEmpty()) {
      qDebug().noquote() << "peers(): " + failure;
      next.clear();
    }
  }
  loadedIds_ = event.contains("ids") ? event.value("ids").toString().split(',') : QStringList{};
  for (Peer& peer : next) {
    const auto found = onlineById.find(peer.id);
    peer.online = found != onlineById.end() && found->second;
  }
  peers_ = std::move(next);
  event_ = UpdateEvent::load;
  emit changed();
}

void Peers::onOnlines(const QVariantMap& event) {
  int changes = 0;
  const auto apply = [&](const QString& key, bool online) {
    const QString text = event.value(key).toString();
    if (text.isEmpty()) return;
    for (const QString& id : text.split(',')) {
      for (Peer& peer : peers_) {
        if (peer.id == id && peer.online != online) {
          peer.online = online;
          ++changes;
        }
      }
    }
  };
  apply("onlines", true);
  apply("offlines", false);
  if (changes == 0) return;
  event_ = UpdateEvent::online;
  emit changed();
}

PeersNames peersNamesOf(PeerTabIndex tab) {
  switch (tab) {
    case PeerTabIndex::recent: return {"load_recent_peers", "recent peer"};
    case PeerTabIndex::fav: return {"load_fav_peers", "fav peer"};
    case PeerTabIndex::lan: return {"load_lan_peers", "discovered peer"};
    case PeerTabIndex::ab: return {"load_address_book_peers", "address book peer"};
    case PeerTabIndex::group: return {"load_group_peers", "group peer"};
  }
  return {"", ""};
}

std::unique_ptr<Peers> peersOfTab(PlatformFfi& platform, PeerTabIndex tab) {
  const PeersNames names = peersNamesOf(tab);
  return std::make_unique<Peers>(platform, Peers::Source{}, names.loadEventName, names.handlerName);
}

}  // namespace vantor::ui
