// The context menus of the peer cards of the recent-sessions, favourites and discovered tabs, and
// the connection entries every card shares. The menu is described as data (built afresh at each
// opening from what the core says at that moment: the favourites, a saved password, the login)
// so that its rows and the actions behind them can be checked apart from drawing; `toMenuEntries`
// turns it into the shared popup entries. Actions work on the card's peer ID. GUI thread.
#pragma once

#include <QColor>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/connection_request.h"
#include "ui/desktop/widgets/menu_entries.h"
#include "ui/models/peer_model.h"

namespace vantor::ui {

class WindowContext;

enum class PeerAction {
  connect,
  transferFile,
  terminal,
  terminalAdmin,
  tcpTunneling,
  requestApproval,  // the sub-menu
  alwaysRelay,      // the switch
  rename,
  forgetPassword,
  addFav,
  removeFav,
  addToAb,
  remove,
  wol,
  divider,
  // Address-book cards only.
  sharedPassword,
  editTag,
  editNote,
  existIn,
};

struct PeerMenuItem {
  PeerAction action;
  QString label;  // translated; empty for a divider
  // The sub-menu's entries; the connection entries with the login method "request-approval".
  std::vector<PeerMenuItem> children;
  QString loginMethod;
};

// What the menu reads of the core when it opens.
struct PeerMenuFacts {
  bool favourite = false;
  bool savedPassword = false;
  bool loggedIn = false;
};

// The menu rows of a card on `tab` (recent, favourites or discovered).
std::vector<PeerMenuItem> peerCardMenu(PeerTabIndex tab, const Peer& peer, const PeerMenuFacts& facts,
                                       const std::function<QString(const QString&)>& tr);
// The connection entries of every card: connect, file transfer, terminals, tunnelling, a
// divider, "Request approval" and the relay switch.
std::vector<PeerMenuItem> connectionMenuItems(const Peer& peer, const std::function<QString(const QString&)>& tr);

// The current address book as a card's connect sees it.
struct CardBook {
  bool personal = true;
  std::optional<QString> defaultSharedPassword;
};
// The password a card's connect sends: none on tabs other than the address book and from a
// personal book; from a shared book the peer's stored password, else the book's default one,
// marked shared.
void choosePassword(ConnectionRequest& request, PeerTabIndex tab, const Peer& peer, const CardBook& book);
// On the address-book tab a peer's book alias becomes the core's alias when the core has none.
QCoro::Task<> syncBookAlias(WindowContext& window, const Peer& peer);

// What the actions need of the window beyond the core.
struct PeerCardHooks {
  // Starts a session with the card's choice of password (none on these tabs).
  std::function<QCoro::Task<>(ConnectionRequest request)> connect;
  // Whether a user is logged in (the user model's name is not empty).
  std::function<bool()> loggedIn;
  // The add-peers dialog of the address books, with copies of the peers.
  std::function<void(std::vector<Peer> peers)> addToAb;
  // The current address book, for the password of a card on its tab.
  std::function<CardBook()> book;
  // The address book's colour of a tag, for the cards' dots; absent: none drawn.
  std::function<QColor(const QString& tag)> tagColor;
  // Clears the peer's hash in the personal book; answers whether that worked.
  std::function<QCoro::Task<bool>(const QString& id)> clearPersonalHash;
  // The menu of a card kind with its own rows (the address book's, the group's); absent: the
  // rows of the local lists.
  std::function<std::vector<PeerMenuItem>(const Peer& peer)> menu;
  // Runs a row the generic actions do not know (the book's password, tags, note, "Exist in"), and
  // "Rename" and "Delete" of a book card, which change the book.
  std::function<void(const PeerMenuItem& item, const Peer& peer)> bookAction;
};

// A card's connect: the book alias first on the address-book tab, the password choice, then
// `hooks.connect` with the request (its session flags and login method as given).
QCoro::Task<> connectInPeerTab(WindowContext& window, Peer peer, PeerTabIndex tab, ConnectionRequest request,
                               PeerCardHooks hooks);

// Runs the menu's actions for one card. Made shared: a running action keeps it alive after its
// menu closed.
class PeerCardActions : public std::enable_shared_from_this<PeerCardActions> {
 public:
  PeerCardActions(WindowContext& window, PeerTabIndex tab, Peer peer, PeerCardHooks hooks)
      : window_(window), tab_(tab), peer_(std::move(peer)), hooks_(std::move(hooks)) {}

  // Reads what the menu depends on and builds it.
  QCoro::Task<std::vector<PeerMenuItem>> buildMenu();
  QCoro::Task<> run(PeerMenuItem item);
  // The relay switch: on only for "Y".
  QCoro::Task<bool> alwaysRelay();
  QCoro::Task<> setAlwaysRelay(bool on);

  // Pieces of the actions, callable on their own.
  QCoro::Task<> addFav();
  QCoro::Task<> removeFav();
  QCoro::Task<> removePeer();  // after the confirmation
  QCoro::Task<> rename(QString name);
  QCoro::Task<> forgetPassword();

  MenuEntries toMenuEntries(const std::vector<PeerMenuItem>& items);

 private:
  // Nothing when the core could not tell: a list stored back from that would lose the others.
  QCoro::Task<std::optional<QStringList>> favourites();
  void toast(const QString& key);
  QCoro::Task<> reloadList();

  WindowContext& window_;
  PeerTabIndex tab_;
  Peer peer_;
  PeerCardHooks hooks_;
};

}  // namespace vantor::ui
