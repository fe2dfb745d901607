#include "ui/common/peer_match.h"

#include <algorithm>

#include "ui/common/peer_search.h"

namespace vantor::ui {

std::vector<Peer> matchPeers(const QString& search, const QString& sort, std::vector<Peer> peers, PeerTabIndex tab,
                             const PeerFilter& filter) {
  if (filter) std::erase_if(peers, [&](const Peer& peer) { return !filter(peer); });
  if (tab != PeerTabIndex::recent) {
    const QString order = peerSortTypes().contains(sort) ? sort : QString("Remote ID");
    if (order == "Remote ID") {
      std::stable_sort(peers.begin(), peers.end(),
                       [](const Peer& a, const Peer& b) { return a.getId().compare(b.getId()) < 0; });
    } else if (order == "Status") {
      std::stable_partition(peers.begin(), peers.end(), [](const Peer& p) { return p.online; });
    } else {
      // Lower-cased once per peer: the comparisons run n log n times.
      const bool byHost = order == "Remote Host";
      std::vector<std::pair<QString, size_t>> keys;
      keys.reserve(peers.size());
      for (size_t i = 0; i < peers.size(); ++i)
        keys.emplace_back((byHost ? peers[i].hostname : peers[i].username).toLower(), i);
      std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<Peer> sorted;
      sorted.reserve(peers.size());
      for (const auto& key : keys) sorted.push_back(std::move(peers[key.second]));
      peers = std::move(sorted);
    }
  }
  const QString text = search.trimmed().toLower();
  if (text.isEmpty()) return peers;
  std::erase_if(peers, [&](const Peer& peer) { return !matchPeer(text, peer, tab); });
  return peers;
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
    if (real.isEmpty()) return false;
  }
  if (intersection) {
    return std::all_of(real.begin(), real.end(), [&](const QString& tag) { return peerTags.contains(tag); });
  }
  return std::any_of(real.begin(), real.end(), [&](const QString& tag) { return peerTags.contains(tag); });
}

}  // namespace vantor::ui
