#include "ui/common/zqhs/device_group_payloads.h"

#include <QStringList>

namespace vantor::ui {
namespace {

// A text under `key`, empty when absent or null; nothing for another kind.
std::optional<QString> textOf(const QJsonObject& json, const char* key) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return QString();
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The map holds texts only, so the read cannot fail.
Peer toPeerRecord(const QJsonObject& json) {
  std::variant<Peer, QString> peer = Peer::fromJson(json);
  return std::holds_alternative<Peer>(peer) ? std::get<Peer>(peer) : Peer{};
}

bool isInteger(const QJsonValue& value) {
  return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

}  // namespace

std::optional<PeerPayload> PeerPayload::fromJson(const QJsonObject& json) {
  const QJsonValue status = json.value("status");
  if (!status.isUndefined() && !status.isNull() && !isInteger(status)) return std::nullopt;
  const QJsonValue user = json.value("user");
  if (!user.isUndefined() && !user.isNull() && !user.isString()) return std::nullopt;
  const std::optional<QString> id = textOf(json, "id");
  const std::optional<QString> loginName = textOf(json, "user_name");
  const std::optional<QString> group = textOf(json, "device_group_name");
  const std::optional<QString> note = textOf(json, "note");
  if (!id || !loginName || !group || !note) return std::nullopt;
  const QJsonValue info = json.value("info");
  return PeerPayload{*id, info.isObject() ? info.toObject() : QJsonObject(), *loginName, *group, *note};
}

std::optional<QString> PeerPayload::platform(const QJsonValue& os) {
  if (os.isUndefined() || os.isNull()) return std::nullopt;
  const QString text = os.isString() ? os.toString() : os.toVariant().toString();
  const QString first = text.split(" / ").first().toLower();
  if (first == "windows") return QString("Windows");
  if (first == "linux") return QString("Linux");
  if (first == "macos") return QString("Mac OS");
  if (first == "android") return QString("Android");
  if (text.toLower().contains("linux")) return QString("Linux");
  return std::nullopt;
}

QJsonObject PeerPayload::toPeerJson() const {
  QJsonObject peer{{"id", id},
                   {"loginName", loginName},
                   {"username", info.value("username").toString()},
                   {"device_group_name", deviceGroupName},
                   {"note", note}};
  if (const std::optional<QString> word = platform(info.value("os"))) peer.insert("platform", *word);
  // The device reports its own info: a name of another kind is no name, and must not cost the
  // device its record (its ID among it).
  if (info.value("device_name").isString()) peer.insert("hostname", info.value("device_name"));
  return peer;
}

Peer PeerPayload::toPeer() const { return toPeerRecord(toPeerJson()); }

DeviceGroupPayload DeviceGroupPayload::fromJson(const QJsonObject& json) {
  return DeviceGroupPayload{json.value("name").toString()};
}

QJsonObject DeviceGroupPayload::toGroupCacheJson() const { return QJsonObject{{"name", name}}; }

}  // namespace vantor::ui
