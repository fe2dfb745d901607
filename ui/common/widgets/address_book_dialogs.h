// The dialogs that change what the account's address books hold about peers: the tags of one
// peer or of a selection, adding peers to another book, a peer's note, the password a shared book
// keeps for a peer, and the list of books that hold a peer. Each goes through the window's
// dialog manager and changes the books only through `AddressBookModel`, which talks to the
// account server and re-reads the book. Enter runs OK and Escape Cancel; a thin bar runs while
// an action is under way. Shared passwords are typed masked and never logged. GUI thread.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "ui/common/peer_card_menu.h"
#include "ui/models/peer_model.h"

namespace vantor::ui {

class AddressBookModel;
class PeerTabModel;
class WindowContext;
struct PeerTabPageHooks;

// The tag dialog: the current book's tags (as they are at opening) as chips that toggle their
// membership of a copy of `chosen`; tags of `chosen` the book no longer has stay chosen without a
// chip. OK waits for `onSubmit` with the chosen list, then closes. The answer comes when the
// dialog closes: true after OK, false after Cancel or when no dialog could be shown.
QCoro::Task<bool> editAbTagDialog(WindowContext& window, AddressBookModel& model, QStringList chosen,
                                  std::function<QCoro::Task<>(QStringList tags)> onSubmit);

// Where `addPeersToAbDialog` may add peers: with exactly one book, and that one personal (or
// legacy), straight into it (`direct`); otherwise the writable books, less the current one while
// the peer lists show the book tab, with the current book as the selection unless it is not
// among them (then the first).
struct AddToAbTargets {
  bool direct = false;
  QStringList choices;
  QString selection;
};
AddToAbTargets addToAbTargets(const AddressBookModel& model, bool onBookTab);
// The records sent for peers added to a book: each peer's JSON without its stored password and
// password hash, which belong to this device and not to the book.
QList<QJsonObject> peersForAnotherBook(const std::vector<Peer>& peers);

// Adds the peers to a book: directly when `addToAbTargets` says so (no dialog), else a dialog
// with a drop-down of the target books that can be typed into; a text that is not exactly a
// listed book's name is refused with a red toast. "Successful" after an add; the model's error
// text in a red toast otherwise, and the dialog stays. Completes once the peers were added
// directly or the dialog is up (or nothing could be offered).
QCoro::Task<> addPeersToAbDialog(WindowContext& window, AddressBookModel& model, std::vector<Peer> peers,
                                 bool onBookTab);

// The note of the peer in the current book, at most 300 characters; OK waits for the model's
// change with the text as typed (not trimmed), then closes.
void editAbPeerNoteDialog(WindowContext& window, AddressBookModel& model, const QString& id);

// The password the shared book `bookName` keeps for `peer`: masked with an eye to show it; OK
// only while the field is not empty; "Remove" (only when the peer has a password) sets the empty
// one. After the change "Successful" when it worked; the dialog closes either way.
void setSharedAbPasswordDialog(WindowContext& window, AddressBookModel& model, const QString& bookName,
                               const Peer& peer);

// The books that hold a peer (`books`: their names joined with ", ") with one OK.
void abExistInDialog(WindowContext& window, const QString& books);

// What an address-book card's own rows open: the shared password, tag and note dialogs for the
// current book, and "Exist in" with the names its row carries.
std::function<void(const PeerMenuItem& item, const Peer& peer)> abCardDialogActions(WindowContext& window,
                                                                                   AddressBookModel& model);

// Fills what the peer tab page leaves to the address books, where the caller did not: the cards'
// and the selection bar's "Add to address book", the selection's "Edit Tag" (no tag chosen at
// first; OK sets the tags on every selected peer) and whether each shows. `model` and `tabs`
// must outlive the hooks.
void fillAddressBookDialogHooks(WindowContext& window, AddressBookModel& model, const PeerTabModel& tabs,
                                PeerTabPageHooks& hooks);

}  // namespace vantor::ui
