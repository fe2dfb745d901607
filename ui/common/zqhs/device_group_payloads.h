// The records the device-group views read from the API server: one device of "/api/peers"
// (`PeerPayload`) and one group of "/api/device-group/accessible" (`DeviceGroupPayload`). Pure,
// any thread.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

#include "ui/common/peer_search.h"

namespace vantor::ui {

struct PeerPayload {
  QString id;
  QJsonObject info;  // empty unless "info" held an object
  QString loginName;
  QString deviceGroupName;
  QString note;

  // Nothing when a key holds a value of the wrong kind ("status" must be an integer or null,
  // "user" a text or null): the caller takes that as a failed fetch.
  static std::optional<PeerPayload> fromJson(const QJsonObject& json);
  // "Windows", "Linux", "Mac OS" or "Android" from the part of an "os" text before " / ";
  // "Linux" for any other text naming Linux; nothing otherwise, also for an absent value.
  static std::optional<QString> platform(const QJsonValue& os);

  // The peer record map: "id", "loginName", "username", "platform", "hostname",
  // "device_group_name", "note" (absent values are left out).
  QJsonObject toPeerJson() const;
  Peer toPeer() const;
};

struct DeviceGroupPayload {
  QString name;  // empty when absent or null

  static DeviceGroupPayload fromJson(const QJsonObject& json);
  // {"name"}.
  QJsonObject toGroupCacheJson() const;
  bool operator==(const DeviceGroupPayload&) const = default;
};

}  // namespace vantor::ui
