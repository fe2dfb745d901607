#include "ui/common/peer_card_menu.h"

#include <QDebug>

#include "ui/common/formatter/id_formatter.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/confirm_dialogs.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

PeerMenuItem item(PeerAction action, QString label, QString loginMethod = {}) {
  return PeerMenuItem{action, std::move(label), {}, std::move(loginMethod)};
}
PeerMenuItem divider() { return item(PeerAction::divider, {}); }

// The session entries, with the given login method.
std::vector<PeerMenuItem> sessionItems(const Peer& peer, const std::function<QString(const QString&)>& tr,
                                       const QString& loginMethod, bool connectWithId) {
  std::vector<PeerMenuItem> items;
  QString connect = tr("Connect");
  if (connectWithId && !peer.alias.isEmpty()) connect += " " + peer.id;
  items.push_back(item(PeerAction::connect, connect, loginMethod));
  items.push_back(item(PeerAction::transferFile, tr("Transfer file"), loginMethod));
  items.push_back(item(PeerAction::terminal, tr("Terminal") + " (beta)", loginMethod));
  if (peer.platform == "Windows")
    items.push_back(item(PeerAction::terminalAdmin, tr("Terminal (Run as administrator)") + " (beta)", loginMethod));
  if (peer.platform != "Android") items.push_back(item(PeerAction::tcpTunneling, tr("TCP tunneling"), loginMethod));
  return items;
}

}  // namespace

std::vector<PeerMenuItem> connectionMenuItems(const Peer& peer, const std::function<QString(const QString&)>& tr) {
  std::vector<PeerMenuItem> items = sessionItems(peer, tr, {}, true);
  items.push_back(divider());
  PeerMenuItem approval = item(PeerAction::requestApproval, tr("Request approval"));
  approval.children = sessionItems(peer, tr, "request-approval", false);
  items.push_back(std::move(approval));
  items.push_back(item(PeerAction::alwaysRelay, tr("Always connect via relay")));
  return items;
}

std::vector<PeerMenuItem> peerCardMenu(PeerTabIndex tab, const Peer& peer, const PeerMenuFacts& facts,
                                       const std::function<QString(const QString&)>& tr) {
  std::vector<PeerMenuItem> items = connectionMenuItems(peer, tr);
  items.push_back(divider());
  if (tab == PeerTabIndex::lan) {
    items.push_back(item(PeerAction::wol, tr("WOL")));
  } else {
    items.push_back(item(PeerAction::rename, tr("Rename")));
    if (facts.savedPassword) items.push_back(item(PeerAction::forgetPassword, tr("Forget Password")));
  }
  if (tab == PeerTabIndex::fav || facts.favourite) {
    items.push_back(item(PeerAction::removeFav, tr("Remove from Favorites")));
  } else {
    items.push_back(item(PeerAction::addFav, tr("Add to Favorites")));
  }
  if (facts.loggedIn) items.push_back(item(PeerAction::addToAb, tr("Add to address book")));
  items.push_back(divider());
  items.push_back(item(PeerAction::remove, tr("Delete")));
  return items;
}

void choosePassword(ConnectionRequest& request, PeerTabIndex tab, const Peer& peer, const CardBook& book) {
  request.password = QString();
  request.isSharedPassword = false;
  if (tab != PeerTabIndex::ab || book.personal) return;
  if (!peer.password.isEmpty()) {
    request.password = peer.password;
    request.isSharedPassword = true;
  } else if (book.defaultSharedPassword && !book.defaultSharedPassword->isEmpty()) {
    request.password = *book.defaultSharedPassword;
    request.isSharedPassword = true;
  }
}

QCoro::Task<> syncBookAlias(WindowContext& window, const Peer& peer) {
  bridge::Bridge* core = window.bridge();
  if (!core || peer.alias.isEmpty()) co_return;
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetPeerOption(peer.id, "alias");
  BridgeResult<QString> alias = co_await asking;
  if (alias && !alias.value().isEmpty()) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = core->mainSetPeerAlias(peer.id, peer.alias);
  co_await setting;
}

QCoro::Task<> connectInPeerTab(WindowContext& window, Peer peer, PeerTabIndex tab, ConnectionRequest request,
                               PeerCardHooks hooks) {
  if (tab == PeerTabIndex::ab) {
    QCoro::Task<> syncing = syncBookAlias(window, peer);
    co_await syncing;
  }
  choosePassword(request, tab, peer, hooks.book ? hooks.book() : CardBook{});
  request.id = peer.id;
  if (!hooks.connect) co_return;
  QCoro::Task<> connecting = hooks.connect(request);
  co_await connecting;
}

QCoro::Task<std::optional<QStringList>> PeerCardActions::favourites() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return std::nullopt;
  QCoro::Task<BridgeResult<QStringList>> favsTask = core->mainGetFav();
  BridgeResult<QStringList> favs = co_await favsTask;
  if (!favs) {
    qWarning().noquote() << "reading the favourites failed: " + favs.error().message;
    co_return std::nullopt;
  }
  co_return favs.value();
}

void PeerCardActions::toast(const QString& key) { showToast(window_, translated(window_, key)); }

QCoro::Task<std::vector<PeerMenuItem>> PeerCardActions::buildMenu() {
  if (hooks_.menu) co_return hooks_.menu(peer_);
  PeerMenuFacts facts;
  bridge::Bridge* core = window_.bridge();
  if (tab_ != PeerTabIndex::fav) {
    QCoro::Task<std::optional<QStringList>> reading = favourites();
    facts.favourite = (co_await reading).value_or(QStringList{}).contains(peer_.id);
  }
  if (core && tab_ != PeerTabIndex::lan) {
    QCoro::Task<BridgeResult<bool>> savedTask = core->mainPeerHasPassword(peer_.id);
    BridgeResult<bool> saved = co_await savedTask;
    facts.savedPassword = saved && saved.value();
  }
  facts.loggedIn = hooks_.loggedIn && hooks_.loggedIn();
  WindowContext* window = &window_;
  co_return peerCardMenu(tab_, peer_, facts, [window](const QString& key) { return translated(*window, key); });
}

QCoro::Task<> PeerCardActions::reloadList() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  if (tab_ == PeerTabIndex::recent) {
    auto awaited = core->mainLoadRecentPeers();
    co_await awaited;
  }
  if (tab_ == PeerTabIndex::fav) {
    auto awaited = core->mainLoadFavPeers();
    co_await awaited;
  }
  if (tab_ == PeerTabIndex::lan) {
    auto awaited = core->mainLoadLanPeers();
    co_await awaited;
  }
}

QCoro::Task<bool> PeerCardActions::alwaysRelay() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return false;
  QCoro::Task<BridgeResult<QString>> valueTask = core->mainGetPeerOption(peer_.id, "force-always-relay");
  BridgeResult<QString> value = co_await valueTask;
  co_return value && value.value() == "Y";
}

QCoro::Task<> PeerCardActions::setAlwaysRelay(bool on) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  BridgeResult<QString> off = bool2option(window_, "force-always-relay", false);
  {
    auto awaited = core->mainSetPeerOption(peer_.id, "force-always-relay", on ? QString("Y") : off ? off.value() : QString());
    co_await awaited;
  }
  toast("Successful");
}

QCoro::Task<> PeerCardActions::addFav() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<std::optional<QStringList>> favsTask = favourites();
  std::optional<QStringList> read = co_await favsTask;
  if (!read) co_return;
  QStringList favs = *read;
  if (!favs.contains(peer_.id)) {
    favs.push_back(peer_.id);
    {
      auto awaited = core->mainStoreFav(favs);
      co_await awaited;
    }
  }
  toast("Successful");
}

QCoro::Task<> PeerCardActions::removeFav() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<std::optional<QStringList>> favsTask = favourites();
  std::optional<QStringList> read = co_await favsTask;
  if (!read) co_return;
  QStringList favs = *read;
  if (favs.removeAll(peer_.id) > 0) {
    {
      auto awaited = core->mainStoreFav(favs);
      co_await awaited;
    }
    if (tab_ == PeerTabIndex::fav) {
      auto awaited = core->mainLoadFavPeers();
      co_await awaited;
    }
  }
  toast("Successful");
}

QCoro::Task<> PeerCardActions::removePeer() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  switch (tab_) {
    case PeerTabIndex::recent:
      {
        auto awaited = core->mainRemovePeer(peer_.id);
        co_await awaited;
      }
      {
        auto awaited = core->mainLoadRecentPeers();
        co_await awaited;
      }
      break;
    case PeerTabIndex::fav: {
      QCoro::Task<std::optional<QStringList>> favsTask = favourites();
      QStringList favs = (co_await favsTask).value_or(QStringList{});
      if (favs.removeAll(peer_.id) > 0) {
        {
          auto awaited = core->mainStoreFav(favs);
          co_await awaited;
        }
        {
          auto awaited = core->mainLoadFavPeers();
          co_await awaited;
        }
      }
      break;
    }
    case PeerTabIndex::lan:
      {
        auto awaited = core->mainRemoveDiscovered(peer_.id);
        co_await awaited;
      }
      {
        auto awaited = core->mainLoadLanPeers();
        co_await awaited;
      }
      break;
    case PeerTabIndex::ab:  // the address book's own card deletes from the book
    case PeerTabIndex::group:
      break;
  }
  if (tab_ != PeerTabIndex::ab) toast("Successful");
}

QCoro::Task<> PeerCardActions::rename(QString name) {
  std::shared_ptr<PeerCardActions> self = shared_from_this();
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> currentTask = core->mainGetPeerOption(peer_.id, "alias");
  BridgeResult<QString> current = co_await currentTask;
  if (current && current.value() == name) co_return;
  {
    auto awaited = core->mainSetPeerAlias(peer_.id, name);
    co_await awaited;
  }
  toast("Successful");
  {
    auto awaited = reloadList();
    co_await awaited;
  }
}

QCoro::Task<> PeerCardActions::forgetPassword() {
  bool cleared = false;
  if (hooks_.clearPersonalHash) {
    QCoro::Task<bool> clearing = hooks_.clearPersonalHash(peer_.id);
    cleared = co_await clearing;
  }
  bridge::Bridge* core = window_.bridge();
  if (core) {
    auto awaited = core->mainForgetPassword(peer_.id);
    co_await awaited;
  }
  if (cleared) {
    toast("Successful");
  } else if (tab_ == PeerTabIndex::ab) {
    ToastOptions options;
    options.error = true;
    showToast(window_, translated(window_, "Failed"), options);
  }
}

QCoro::Task<> PeerCardActions::run(PeerMenuItem entry) {
  std::shared_ptr<PeerCardActions> self = shared_from_this();
  ConnectionRequest request;
  request.id = peer_.id;
  request.loginMethod = entry.loginMethod;
  const bool bookOwn = entry.action == PeerAction::sharedPassword || entry.action == PeerAction::editTag ||
                       entry.action == PeerAction::editNote || entry.action == PeerAction::existIn;
  const bool bookEdit = tab_ == PeerTabIndex::ab && (entry.action == PeerAction::rename || entry.action == PeerAction::remove);
  if (hooks_.bookAction && (bookOwn || bookEdit)) {
    hooks_.bookAction(entry, peer_);
    co_return;
  }
  switch (entry.action) {
    case PeerAction::terminalAdmin:
      if (bridge::Bridge* core = window_.bridge()) (void)core->mainSetEnv("IS_TERMINAL_ADMIN", "Y");
      request.isTerminal = true;
      [[fallthrough]];
    case PeerAction::connect:
    case PeerAction::transferFile:
    case PeerAction::terminal:
    case PeerAction::tcpTunneling:
      request.isFileTransfer = entry.action == PeerAction::transferFile;
      request.isTerminal = request.isTerminal || entry.action == PeerAction::terminal;
      request.isTcpTunneling = entry.action == PeerAction::tcpTunneling;
      {
        QCoro::Task<> connecting = connectInPeerTab(window_, peer_, tab_, request, hooks_);
        co_await connecting;
      }
      break;
    case PeerAction::rename: {
      bridge::Bridge* core = window_.bridge();
      BridgeResult<QString> alias{QString()};
      if (core) {
        QCoro::Task<BridgeResult<QString>> asking = core->mainGetPeerOption(peer_.id, "alias");
        alias = co_await asking;
      }
      renameDialog(window_, alias ? alias.value() : QString(), [self](const QString& name) {
        QCoro::Task<> renaming = self->rename(name);
      });
      break;
    }
    case PeerAction::forgetPassword: {
      QCoro::Task<> acting = forgetPassword();
      co_await acting;
      break;
    }
    case PeerAction::addFav: {
      QCoro::Task<> acting = addFav();
      co_await acting;
      break;
    }
    case PeerAction::removeFav: {
      QCoro::Task<> acting = removeFav();
      co_await acting;
      break;
    }
    case PeerAction::addToAb:
      if (hooks_.addToAb) hooks_.addToAb({Peer::copy(peer_)});
      break;
    case PeerAction::remove: {
      const QString name = peer_.alias.isEmpty() ? formatID(peer_.id) : peer_.alias;
      deleteConfirmDialog(
          window_,
          [self]() -> QCoro::Task<BridgeResult<bridge::Unit>> {
            QCoro::Task<> removing = self->removePeer();
            co_await removing;
            co_return bridge::Unit{};
          },
          translated(window_, "Delete") + " \"" + name + "\"?");
      break;
    }
    case PeerAction::wol:
      if (bridge::Bridge* core = window_.bridge()) {
        auto awaited = core->mainWol(peer_.id);
        co_await awaited;
      }
      break;
    case PeerAction::requestApproval:
    case PeerAction::alwaysRelay:
    case PeerAction::divider:
    case PeerAction::sharedPassword:
    case PeerAction::editTag:
    case PeerAction::editNote:
    case PeerAction::existIn:
      break;
  }
}

MenuEntries PeerCardActions::toMenuEntries(const std::vector<PeerMenuItem>& items) {
  std::shared_ptr<PeerCardActions> self = shared_from_this();
  MenuEntries entries;
  for (const PeerMenuItem& entry : items) {
    if (entry.action == PeerAction::divider) {
      entries.push_back(std::make_shared<MenuEntryDivider>());
    } else if (entry.action == PeerAction::requestApproval) {
      entries.push_back(std::make_shared<MenuEntrySubMenu>(entry.label, toMenuEntries(entry.children)));
    } else if (entry.action == PeerAction::alwaysRelay) {
      MenuEntrySwitch::Options options;
      options.dismissOnClicked = true;
      entries.push_back(MenuEntrySwitch::make(
          [self]() -> QCoro::Task<BridgeResult<bool>> {
            QCoro::Task<bool> reading = self->alwaysRelay();
            co_return co_await reading;
          },
          [self](bool on) -> QCoro::Task<BridgeResult<bridge::Unit>> {
            QCoro::Task<> setting = self->setAlwaysRelay(on);
            co_await setting;
            co_return bridge::Unit{};
          },
          entry.label, options));
    } else {
      auto button = std::make_shared<MenuEntryButton>(MenuEntryButton::text(entry.label), [self, entry] {
        QCoro::Task<> running = self->run(entry);
      });
      button->dismissOnClicked = true;
      entries.push_back(button);
    }
  }
  return entries;
}

}  // namespace vantor::ui
