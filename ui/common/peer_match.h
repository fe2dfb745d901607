// What a peer list shows of its model: the tab's filter, the chosen sort order (not on the
// recent-sessions tab, which keeps the core's order), the search text, and the cap of 1000
// cards. Also the address book's tag filter. Pure functions, any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/models/peer_model.h"

namespace vantor::ui {

class AddressBookModel;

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
// lower case; "Status" puts online peers first. Equal keys keep their order. Only the first
// `limit` of the result are returned (the views show `kMaxShownPeers`).
std::vector<Peer> matchPeers(const QString& search, const QString& sort, const std::vector<Peer>& peers,
                             PeerTabIndex tab, const PeerFilter& filter = {}, size_t limit = SIZE_MAX);
// The first `kMaxShownPeers` of the matched list.
std::vector<Peer> shownPeers(std::vector<Peer> matched);

// The address book's tag filter. "Untagged" keeps peers without tags; the other selected tags
// keep peers holding all of them (`intersection`) or any of them.
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection);
// The address-book list's filter over the current book's selected tags and the book model's
// intersection switch, both read at each call. `book` must outlive the filter.
PeerFilter addressBookTagFilter(const AddressBookModel& book);
// The pseudo-tag of the peers without tags; never stored as a tag.
inline constexpr char kUntagged[] = "Untagged";

}  // namespace vantor::ui
