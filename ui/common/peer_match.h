// What a peer list shows of its model: the tab's filter, the chosen sort order (not on the
// recent-sessions tab, which keeps the core's order), the search text, and the cap of 1000
// cards. Also the address book's tag filter. Pure functions, any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "ui/models/peer_model.h"

namespace vantor::ui {

// The sort orders, in menu order; also their translation keys.
inline const QStringList& peerSortTypes() {
  static const QStringList types{"Remote ID", "Remote Host", "Username", "Status"};
  return types;
}
inline constexpr int kMaxShownPeers = 1000;

using PeerFilter = std::function<bool(const Peer&)>;

// The filtered, sorted and searched list, in that order of steps. `sort` that is none of the four
// orders sorts as "Remote ID" (the caller stores the fallback). "Remote ID" compares the shown
// name (alias, else ID) by code units, so upper case comes first; host and user compare in
// lower case; "Status" puts online peers first. Equal keys keep their order.
std::vector<Peer> matchPeers(const QString& search, const QString& sort, std::vector<Peer> peers, PeerTabIndex tab,
                             const PeerFilter& filter = {});
// The first `kMaxShownPeers` of the matched list.
std::vector<Peer> shownPeers(std::vector<Peer> matched);

// The address book's tag filter. "Untagged" keeps peers without tags; the other selected tags
// keep peers holding all of them (`intersection`) or any of them.
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection);
inline constexpr char kUntagged[] = "Untagged";

}  // namespace vantor::ui
