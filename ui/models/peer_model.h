// One peer of the peer lists (recent sessions, favourites, LAN, address books, device groups) and
// its JSON forms. The hash and the password are secrets: log a peer by its ID only. Pure, any
// thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantor::ui {

struct Peer {
  QString id;
  QString hash;      // the stored password hash, Base64
  QString password;
  QString username;
  QString hostname;
  QString platform;  // "Windows", "Linux", "Mac OS", "Android", ...
  QString alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;  // never in the JSON forms
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // Nothing when a key holds a value of another kind than its field (a "note" that is no text
  // reads as empty; "forceAlwaysRelay" is on only for the text "true"): callers drop the list.
  static std::optional<Peer> fromJson(const QJsonObject& json);
  // The full form, for dialogs and other windows.
  QJsonObject toJson() const;
  // The address-book form: "id", "username", "hostname", "platform", "alias", "tags", and
  // "hash" when `includingHash`.
  QJsonObject toCustomJson(bool includingHash) const;
  // The device-group cache form.
  QJsonObject toGroupCacheJson() const;
  // An independent record with every field, the online flag too.
  static Peer copy(const Peer& other) { return other; }
  // The name shown for the peer: the alias, else the ID.
  QString getId() const { return alias.isEmpty() ? id : alias; }
  // Field by field, for change detection only: the lists match peers by their IDs.
  bool operator==(const Peer&) const = default;
};

}  // namespace vantor::ui
