// The peers offered under the main window's ID field while the user types: `AllPeersLoader`
// merges every peer the window knows (address books, accessible devices, LAN, recent sessions)
// into one list without repeats, follows every change of those lists, and keeps the online dots
// of the offered rows current by asking the core, at a limited rate, about the offered peers;
// `AutocompletePeerTile` draws one offered peer. GUI thread.
#pragma once

#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/native_model/ui_clock.h"
#include "ui/models/peer_model.h"

namespace vantor::ui {

class AddressBookModel;
class DeviceGroupModel;
class PlatformFfi;
class WindowContext;

// One entry per ID, in the order the sources first name it; the first source that knows an ID
// decides its fields, and the entry is online when any source marks it online. Empty IDs are
// left out.
std::vector<Peer> mergeAutocompletePeers(const std::vector<const std::vector<Peer>*>& sources);
// The IDs to ask about: in order, without empty IDs or repeats, at most 20.
QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers);
// Marks online the peers in `online`, offline those only in `offline`; an ID in both counts as
// online, one in neither is left alone. Whether any peer changed.
bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const QSet<QString>& online,
                                        const QSet<QString>& offline);

class AllPeersLoader {
 public:
  static constexpr int kMaxQueryIds = 20;
  static constexpr Millis kQueryDelay{300};
  static constexpr Millis kRepeatAfter{5000};
  // Sends one online query; answers the error text, empty on success.
  using QueryFunction = std::function<QCoro::Task<QString>(QStringList ids)>;

  // The lists merged; any may be null (that source is empty). The online answers arrive through
  // `platform`'s event table, where the loader registers as "AllPeersLoader".
  struct Sources {
    PlatformFfi* platform = nullptr;
    Peers* recent = nullptr;
    Peers* lan = nullptr;
    AddressBookModel* addressBook = nullptr;
    DeviceGroupModel* groups = nullptr;
  };

  AllPeersLoader(WindowContext& window, Sources sources);
  ~AllPeersLoader();
  AllPeersLoader(const AllPeersLoader&) = delete;
  AllPeersLoader& operator=(const AllPeersLoader&) = delete;

  // Subscribes to the sources and the online answers; `setState` redraws the owner.
  void init(std::function<void()> setState);
  // Drops every subscription and the pending query; later answers and changes do nothing.
  void clear();
  // The first load: asks the core for the recent and LAN lists when they are empty and merges
  // what is there now. Once only.
  void getAllPeers();
  // The offered peers: their online state is asked 300 ms after the last call, unless the same
  // IDs were asked less than 5 s ago.
  void queryOnlines(const std::vector<Peer>& peers);

  std::vector<Peer> mergedPeers;
  bool loading = false;
  bool loaded = false;
  std::vector<Peer> lastQueryPeers;
  QSet<QString> lastQueriedIds;
  // When the last query that was sent finished; none yet.
  std::optional<Millis> lastQueryTime;
  QSet<QString> lastOnlineIds;
  QSet<QString> lastOfflineIds;
  QueryFunction queryFunction;
  bool disposed = false;

 private:
  void mergeAllPeers();
  void updateOnlineState(const QVariantMap& event);
  void scheduleSetState(const std::function<void()>& change);
  QCoro::Task<> sendQuery(QStringList list, QSet<QString> ids);

  WindowContext& window_;
  Sources sources_;
  std::function<void()> setState_;
  UiTimer queryTimer_;
  std::vector<QMetaObject::Connection> connections_;
  bool subscribed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One offered peer: platform block, online dot, title (alias, else the grouped ID), the ID in
// brackets after an alias, "user@host", and the tag dots. A click anywhere calls `onSelect`.
class AutocompletePeerTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 42;
  // `tagColor` gives the current book's colour of a tag (ARGB); absent: no tag dots.
  AutocompletePeerTile(Peer peer, std::function<void()> onSelect, std::function<qint64(const QString&)> tagColor,
                       const QString& tagsWord, QWidget* parent = nullptr);
  const Peer& peer() const { return peer_; }
  QSize sizeHint() const override { return {319, kHeight + 5}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Peer peer_;
  std::function<void()> onSelect_;
  std::function<qint64(const QString&)> tagColor_;
};

}  // namespace vantor::ui
