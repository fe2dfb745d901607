// The record of one peer as every peer list holds it (recent sessions, favourites, the LAN, the
// address book, the device groups), its JSON forms, and the observable list that feeds one tab
// (`Peers`): it follows the core's load event of its tab and the core's online-state answers.
// Peers are matched by ID everywhere; a record has no equality of its own. GUI thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace vantor::ui {

class PlatformFfi;

// The peer tabs in their index order.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

struct Peer {
  QString id;
  QString hash;      // stored password hash (Base64): never logged
  QString password;  // never logged
  QString username;
  QString hostname;
  QString platform;  // "Windows", "Linux", "Mac OS", "Android", ...
  QString alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;  // never read from or written to JSON
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // The record, or the reason it cannot be read: a value of another kind than the record's under
  // any key but "note" (kept only when text) and "forceAlwaysRelay" (true only for the text
  // "true"). Null counts as absent. Callers treat a failure as a failed read of the whole list.
  static std::variant<Peer, QString> fromJson(const QJsonObject& json);
  // Every field but the online flag; "forceAlwaysRelay" as the text "true" or "false".
  QJsonObject toJson() const;
  // The address-book form; the hash only when asked.
  QJsonObject toCustomJson(bool includingHash) const;
  // The device-group cache form.
  QJsonObject toGroupCacheJson() const;
  // An independent copy (the struct is a value: a copy shares nothing, the online flag included).
  static Peer copy(const Peer& peer) { return peer; }
  // The name shown for the peer: the alias when set, else the ID.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

// What the last change of a `Peers` list was.
enum class UpdateEvent { load, online };

// The list of one tab. It registers its two handlers ("callback_query_onlines" and its load
// event) under `handlerName` in the window's event table and removes them when it goes; a second
// list under the same handler name keeps the first one's registration. `changed` follows every
// load and every online answer that altered at least one peer.
class Peers : public QObject {
  Q_OBJECT
 public:
  using Source = std::function<std::optional<std::vector<Peer>>()>;

  // `source`, when given, supplies the list on a load event instead of the event's "peers".
  Peers(PlatformFfi& platform, Source source, QString loadEventName, QString handlerName);
  ~Peers() override;

  const std::vector<Peer>& peers() const { return peers_; }
  const QStringList& loadedIds() const { return loadedIds_; }
  UpdateEvent event() const { return event_; }
  const QString& loadEventName() const { return loadEventName_; }
  const QString& handlerName() const { return handlerName_; }

  // The two handlers, callable directly: {"peers": JSON list text, "ids": "a,b"} and
  // {"onlines": "a,b", "offlines": "c"}.
  void onLoad(const QVariantMap& event);
  void onOnlines(const QVariantMap& event);

 signals:
  void changed();

 private:
  PlatformFfi& platform_;
  Source source_;
  QString loadEventName_;
  QString handlerName_;
  bool registeredLoad_ = false;
  bool registeredOnlines_ = false;
  std::vector<Peer> peers_;
  QStringList loadedIds_;
  UpdateEvent event_ = UpdateEvent::load;
};

// The five lists' load event and handler names, by tab.
struct PeersNames {
  const char* loadEventName;
  const char* handlerName;
};
PeersNames peersNamesOf(PeerTabIndex tab);
// The list of one tab, loaded by its own event.
std::unique_ptr<Peers> peersOfTab(PlatformFfi& platform, PeerTabIndex tab);

}  // namespace vantor::ui
