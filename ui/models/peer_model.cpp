#include "ui/models/peer_model.h"

#include <QJsonArray>
#include <QJsonValue>

namespace vantor::ui {
namespace {

// The text under `key` into `out`; false for a value of another kind (absent and null read empty).
bool readText(const QJsonObject& json, const char* key, QString& out) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return true;
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

}  // namespace

std::optional<Peer> Peer::fromJson(const QJsonObject& json) {
  Peer peer;
  const std::pair<const char*, QString*> texts[] = {
      {"id", &peer.id},           {"hash", &peer.hash},       {"password", &peer.password},
      {"username", &peer.username}, {"hostname", &peer.hostname}, {"platform", &peer.platform},
      {"alias", &peer.alias},     {"rdpPort", &peer.rdpPort}, {"rdpUsername", &peer.rdpUsername},
      {"loginName", &peer.loginName}, {"device_group_name", &peer.deviceGroupName}};
  for (const auto& [key, field] : texts) {
    if (!readText(json, key, *field)) return std::nullopt;
  }
  const QJsonValue tags = json.value("tags");
  if (tags.isArray()) {
    for (const QJsonValue& tag : tags.toArray()) {
      if (!tag.isString()) return std::nullopt;
      peer.tags.append(tag.toString());
    }
  } else if (!tags.isUndefined() && !tags.isNull()) {
    return std::nullopt;
  }
  peer.forceAlwaysRelay = json.value("forceAlwaysRelay") == QJsonValue("true");
  const QJsonValue note = json.value("note");
  if (note.isString()) peer.note = note.toString();
  const QJsonValue same = json.value("same_server");
  if (same.isBool()) {
    peer.sameServer = same.toBool();
  } else if (!same.isUndefined() && !same.isNull()) {
    return std::nullopt;
  }
  return peer;
}

QJsonObject Peer::toJson() const {
  QJsonObject json{{"id", id},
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
                   {"note", note}};
  json.insert("same_server", sameServer ? QJsonValue(*sameServer) : QJsonValue());
  return json;
}

QJsonObject Peer::toCustomJson(bool includingHash) const {
  QJsonObject json{{"id", id},       {"username", username}, {"hostname", hostname},
                   {"platform", platform}, {"alias", alias},   {"tags", QJsonArray::fromStringList(tags)}};
  if (includingHash) json.insert("hash", hash);
  return json;
}

QJsonObject Peer::toGroupCacheJson() const {
  return {{"id", id},         {"username", username},   {"hostname", hostname},
          {"platform", platform}, {"login_name", loginName}, {"device_group_name", deviceGroupName}};
}

}  // namespace vantor::ui
