/*
 * Turns a tab's full peer list into the list its view shows. matchPeers narrows the peers by
 * filter and search text, orders the survivors by the chosen sort and copies out the first ones up
 * to a limit; shownPeers cuts an already matched list instead. The tag test plugs in as one such
 * filter: addressBookTagFilter wraps hitTag so that matchPeers can call it for a peer.
 */
#include "ui/common/peer_match.h"

#include <algorithm>

#include "ui/common/peer_search.h"
#include "ui/models/ab_model.h"

namespace vantor::ui {

std::vector<Peer> matchPeers(const QString& search, const QString& sort, const std::vector<Peer>& peers,
                             PeerTabIndex tab, const PeerFilter& filter, size_t limit) {
  // Works on positions and copies only the records it returns: this runs on every keystroke.
  // Searching before sorting gives the same list (the sort is stable and the search keeps the
  // order) and sorts only what matched.
  const QString text = search.trimmed().toLower();
  // These point into `peers`, which stays unchanged until the copies at the end are made.
  std::vector<const Peer*> kept;
  kept.reserve(peers.size());
  for (const Peer& peer : peers) {
    if (filter && !filter(peer)) continue;
    if (!text.isEmpty() && !matchPeer(text, peer, tab)) continue;
    kept.push_back(&peer);
  }
  if (tab != PeerTabIndex::recent) {
    const QString order = peerSortTypes().contains(sort) ? sort : QString("Remote ID");
    if (order == "Remote ID") {
      std::stable_sort(kept.begin(), kept.end(),
                       [](const Peer* a, const Peer* b) { return a->getId().compare(b->getId()) < 0; });
    } else if (order == "Status") {
      std::stable_partition(kept.begin(), kept.end(), [](const Peer* p) { return p->online; });
    } else {
      // Lower-cased once per peer: the comparisons run n log n times.
      const bool byHost = order == "Remote Host";
      std::vector<std::pair<QString, const Peer*>> keys;
      keys.reserve(kept.size());
      for (const Peer* p : kept) keys.emplace_back((byHost ? p->hostname : p->username).toLower(), p);
      // Compares the key alone: the pair's own ordering would break ties by pointer and lose the
      // input order.
      std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < keys.size(); ++i) kept[i] = keys[i].second;
    }
  }
  std::vector<Peer> out;
  const size_t count = std::min(limit, kept.size());
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(*kept[i]);
  return out;
}

std::vector<Peer> shownPeers(std::vector<Peer> matched) {
  if (matched.size() > kMaxShownPeers) matched.resize(kMaxShownPeers);
  return matched;
}

bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  QStringList real = selectedTags;
  real.removeAll(kUntagged);
  if (selectedTags.contains(kUntagged)) {
    if (peerTags.isEmpty()) return true;
    // Only "Untagged" is selected and the peer has tags. Without this exit the intersection test
    // below would run over an empty list, and all_of over nothing is true.
    if (real.isEmpty()) return false;
  }
  if (intersection) {
    return std::all_of(real.begin(), real.end(), [&](const QString& tag) { return peerTags.contains(tag); });
  }
  return std::any_of(real.begin(), real.end(), [&](const QString& tag) { return peerTags.contains(tag); });
}

PeerFilter addressBookTagFilter(const AddressBookModel& book) {
  return [&book](const Peer& peer) {
    return hitTag(book.selectedTags(), peer.tags, book.intersectionFilterEnabled());
  };
}

}  // namespace vantor::ui
