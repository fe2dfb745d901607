// What the account models need of a peer record beyond its own operations: a lenient reader for
// lists that skip malformed entries, and a field-wise comparison for observed lists. Pure.
#pragma once

#include <QJsonObject>

#include <optional>
#include <variant>

#include "ui/models/peer_model.h"

namespace vantor::ui {

// The peer of a JSON object, nothing when the object does not read as one.
inline std::optional<Peer> readPeer(const QJsonObject& json) {
  std::variant<Peer, QString> read = Peer::fromJson(json);
  if (Peer* peer = std::get_if<Peer>(&read)) return std::move(*peer);
  return std::nullopt;
}
// Field by field, so that an observed list only tells its listeners of a real change; the lists
// themselves match peers by their IDs.
inline bool operator==(const Peer& a, const Peer& b) {
  return a.id == b.id && a.hash == b.hash && a.password == b.password && a.username == b.username &&
         a.hostname == b.hostname && a.platform == b.platform && a.alias == b.alias && a.tags == b.tags &&
         a.forceAlwaysRelay == b.forceAlwaysRelay && a.rdpPort == b.rdpPort && a.rdpUsername == b.rdpUsername &&
         a.online == b.online && a.loginName == b.loginName && a.deviceGroupName == b.deviceGroupName &&
         a.note == b.note && a.sameServer == b.sameServer;
}

}  // namespace vantor::ui
