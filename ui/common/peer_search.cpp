/*
 * Decides whether one peer matches a search text by looking for it in the lower-cased fields, with
 * the note tried last and only on two tabs.
 */
#include "ui/common/peer_search.h"

namespace vantor::ui {

bool matchPeer(const QString& search, const Peer& peer, PeerTabIndex tab) {
  if (search.isEmpty()) return true;
  for (const QString* field : {&peer.id, &peer.hostname, &peer.username, &peer.alias}) {
    if (field->toLower().contains(search)) return true;
  }
  const bool notesSearched = tab == PeerTabIndex::ab || tab == PeerTabIndex::group;
  return notesSearched && peer.note.toLower().contains(search);
}

}  // namespace vantor::ui
