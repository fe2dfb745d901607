// The search of the peer lists: which peers a search text keeps on a tab. Pure, any thread.
#pragma once

#include <QString>

#include "ui/models/peer_model.h"

namespace vantor::ui {

// Whether the peer stays in the list for `search` (already trimmed and lower-cased by the list):
// every peer for the empty text; else a lower-cased id, host, user or alias containing it, and on
// the address-book and group tabs the note as well.
bool matchPeer(const QString& search, const Peer& peer, PeerTabIndex tab);

}  // namespace vantor::ui
