/*
 * Shows one peer list as cards or rows and asks the core which of the peers on screen are online.
 * A change of the list, the search text or the sort order runs through refresh(), which puts the
 * matching peers into the item model and hands the same peers to the tab model. Scrolling,
 * resizing and new contents update the set of visible IDs; a repeating timer queries that set once
 * it has settled, then again at intervals. Search text, sort order and view type sit in one
 * PeerViewState per window, so the window's views change together.
 */
#include "ui/common/peers_view.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/theme.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {

namespace {

// A missing core and a failed read both give empty text, which uiTypeOf() turns into the grid.
QString localUiOption(WindowContext& window, const QString& key) {
  bridge::Bridge* core = window.bridge();
  if (!core) return {};
  BridgeResult<QString> value = core->getLocalUiOption(key);
  return value ? value.value() : QString();
}

}  // namespace

PeerViewState::PeerViewState(WindowContext& window)
    : sort(localUiOption(window, "peer-sorting")), uiType(uiTypeOf(localUiOption(window, "peer-card-ui-type"))) {}

// Built on the window's first call and found in its registry after that, so the reference is good
// only while the registry keeps the state.
PeerViewState& PeerViewState::of(WindowContext& window) {
  return *window.registry().findOrPut<PeerViewState>([&] { return std::make_shared<PeerViewState>(window); });
}

// Text that is no number, the empty text included, gives the grid. "1" gives tile, and other
// numbers than 0 and 1 give list, so "2" and "7" read the same.
PeerUiType PeerViewState::uiTypeOf(const QString& stored) {
  bool number = false;
  const int value = stored.toInt(&number);
  if (!number) return PeerUiType::grid;
  return value == 0 ? PeerUiType::grid : value == 1 ? PeerUiType::tile : PeerUiType::list;
}

void PeerListModel::setPeers(std::vector<Peer> peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
  const Peer* peer = peerAt(index.row());
  if (!peer) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return peer->alias.isEmpty() ? peer->id : peer->alias;
  if (role == Qt::ToolTipRole) {
    return peer->tags.isEmpty() ? QVariant() : QVariant(plainToolTip("Tags: " + peer->tags.join(", ")));
  }
  return {};
}

PeersView::PeersView(WindowContext& window, PeerTabModel& tabs, Peers& peers, PeerTabIndex tab, PeerFilter filter,
                     PeerCardHooks hooks, QWidget* parent)
    : QWidget(parent),
      window_(window),
      tabs_(tabs),
      peers_(peers),
      tab_(tab),
      filter_(std::move(filter)),
      hooks_(std::move(hooks)),
      state_(PeerViewState::of(window)),
      model_(this) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 12, 0, 12);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);
  tip_ = new QLabel(this);
  tip_->setAlignment(Qt::AlignCenter);
  tip_->setObjectName("emptyTip");
  stack_->addWidget(tip_);
  list_ = new QListView(this);
  list_->setObjectName("peerCards");
  list_->setAccessibleName(translated(window_, PeerTabModel::tabTitleKey(static_cast<int>(tab_))));
  list_->setModel(&model_);
  list_->setMouseTracking(true);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  delegate_ = new PeerCardDelegate(tabs_, [this](int row) { return model_.peerAt(row); }, list_);
  list_->setItemDelegate(delegate_);
  list_->viewport()->installEventFilter(this);
  stack_->addWidget(list_);
  applyLook();

  lastChangeTime_ = window_.clock().now();
  lastQueryTime_ = window_.clock().now();
  connect(&peers_, &Peers::changed, this, &PeersView::refresh);
  // Only a repaint: a change of selection alters how cards are drawn, not which ones are in the
  // model.
  connect(&tabs_, &PeerTabModel::changed, list_->viewport(), qOverload<>(&QWidget::update));
  searchSub_ = state_.searchText.listen([this](const QString&) { refresh(); });
  sortSub_ = state_.sort.listen([this](const QString&) { refresh(); });
  typeSub_ = state_.uiType.listen([this](PeerUiType) { applyLook(); });
  // The view keeps a palette of its own, which the window's new theme does not reach.
  themeSub_ = MyTheme::of(window_).shownDark().listen([this](bool) { applyLook(); });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &PeersView::updateVisible);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (const Peer* peer = model_.peerAt(index.row())) tabs_.select(*peer);
  });
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const Peer* peer = model_.peerAt(index.row());
    if (!peer || tabs_.multiSelectionMode() || !hooks_.connect) return;
    QCoro::Task<> connecting = connectInPeerTab(window_, *peer, tab_, ConnectionRequest{}, hooks_);
  });
  if (MultiWindowHost* host = window_.windowHost()) watched_ = host->context(window_.id());
  if (watched_) watched_->channel().addListener(this);
  refresh();
  QCoro::Task<> loop = startCheckOnlines();
}

PeersView::~PeersView() {
  *alive_ = false;
  if (watched_) watched_->channel().removeListener(this);
}

// Starts from the delegate's present look and overwrites the fields set here. A new view type
// moves the cards, so the layout is redone at once and the visible IDs are worked out from the new
// positions.
void PeersView::applyLook() {
  PeerCardLook look = delegate_->look();
  look.type = state_.uiType();
  look.showNote = tab_ == PeerTabIndex::ab || tab_ == PeerTabIndex::group;
  BridgeResult<bool> hide = builtInOptionIsY(window_, "hide-username-on-card");
  look.hideUsername = hide && hide.value();
  const AppTheme& theme = MyTheme::of(window_).theme();
  look.dark = theme.dark;
  // The cards sit on the window's own background in either theme.
  setPalette(theme.palette);
  setAutoFillBackground(true);
  list_->setPalette(theme.palette);
  list_->viewport()->setAutoFillBackground(false);
  look.tagColor = hooks_.tagColor;
  delegate_->setLook(look);
  const bool tiles = look.type != PeerUiType::list;
  list_->setViewMode(tiles ? QListView::IconMode : QListView::ListMode);
  list_->setFlow(tiles ? QListView::LeftToRight : QListView::TopToBottom);
  list_->setWrapping(tiles);
  list_->setResizeMode(QListView::Adjust);
  // Icon mode would otherwise let the user drag cards about.
  list_->setMovement(QListView::Static);
  list_->setSpacing(tiles ? 6 : 3);
  list_->doItemsLayout();
  updateVisible();
}

bool PeersView::showsEmptyTip() const { return stack_->currentWidget() == tip_; }

// Chosen by the list's load event and not by the tab, so a book view over the recent list shows
// the recent tip.
QString PeersView::emptyTipKey() const {
  const QString& event = peers_.loadEventName();
  if (event == "load_recent_peers") return "empty_recent_tip";
  if (event == "load_fav_peers") return "empty_favorite_tip";
  if (event == "load_lan_peers") return "empty_lan_tip";
  if (event == "load_address_book_peers") return "empty_address_book_tip";
  return "Empty";
}

// The tip depends on the unfiltered list: a search without a match leaves an empty card area, not
// the tip. An empty list also clears the visible IDs, so the timer has nothing to query.
void PeersView::refresh() {
  if (peers_.peers().empty()) {
    model_.setPeers({});
    tabs_.setCurrentTabCachedPeers({});
    tip_->setText(translated(window_, emptyTipKey()));
    stack_->setCurrentWidget(tip_);
    visibleIds_.clear();
    return;
  }
  stack_->setCurrentWidget(list_);
  const UpdateEvent kind = peers_.event();
  if (!peerSortTypes().contains(state_.sort())) {
    if (bridge::Bridge* core = window_.bridge()) {
      // Started without waiting, so the view goes on even if storing fails. The value written must
      // be one of peerSortTypes(), or no run of refresh() would get past this check.
      QCoro::Task<BridgeResult<bridge::Unit>> storing = core->setLocalUiOption("peer-sorting", "Remote ID");
    }
    state_.sort.set("Remote ID");  // re-enters refresh once with the stored order
    return;
  }
  std::vector<Peer> shown =
      matchPeers(state_.searchText(), state_.sort(), peers_.peers(), tab_, filter_, kMaxShownPeers);
  // Copied here because the tab model takes the vector itself on the next line.
  model_.setPeers(shown);
  tabs_.setCurrentTabCachedPeers(std::move(shown));
  list_->doItemsLayout();
  if (kind == UpdateEvent::load) {
    // Has to come before the query, which reads the visible IDs. A loaded list is queried at once
    // instead of waiting for the timer.
    updateVisible();
    queryOnlines(true);
  } else {
    updateVisible();
  }
}

// Collects the IDs in row order from the cards that touch the viewport. A hidden list gives none,
// so a tab in the background sends no periodic queries. The change time moves only when the IDs
// differ, which lets tick() measure how long the view has been at rest.
void PeersView::updateVisible() {
  QStringList ids;
  const QRect viewport = list_->viewport()->rect();
  if (stack_->currentWidget() == list_ && list_->isVisible()) {
    for (int row = 0; row < model_.rowCount(); ++row) {
      const QRect rect = list_->visualRect(model_.index(row));
      if (rect.intersects(viewport)) ids.push_back(model_.peers()[row].id);
    }
  }
  if (ids == visibleIds_) return;
  visibleIds_ = std::move(ids);
  lastChangeTime_ = window_.clock().now();
}

void PeersView::sendQuery(const QStringList& ids) {
  bridge::Bridge* core = window_.bridge();
  if (!core) return;
  QCoro::Task<BridgeResult<bridge::Unit>> asking = core->queryOnlines(ids);
}

// An empty set is not sent but still noted as queried, so tick() does not take it for a new one
// each time. Without load, the last query time is put one interval back, so the periodic check is
// due again on the next tick.
void PeersView::queryOnlines(bool load) {
  if (!visibleIds_.isEmpty()) {
    sendQuery(visibleIds_);
    periodicQueryCount_ = 0;
  }
  lastQueriedIds_ = visibleIds_;
  if (load) {
    lastChangeTime_ = window_.clock().now();
  } else {
    lastQueryTime_ = window_.clock().now() - queryInterval_;
  }
}

QCoro::Task<> PeersView::startCheckOnlines() {
  std::weak_ptr<bool> alive = alive_;
  bridge::Bridge* core = window_.bridge();
  if (core) {
    QCoro::Task<BridgeResult<bool>> asking = core->mainIsUsingPublicServer();
    BridgeResult<bool> usingPublic = co_await asking;
    // The view may be gone by the time the core answers, so no member may be touched before this
    // check.
    if (!alive.lock()) co_return;
    // A failed answer counts as an own server and gets that interval.
    publicServer_ = usingPublic && usingPublic.value();
    if (!publicServer_) queryInterval_ = kOwnServerInterval;
  }
  loop_ = window_.clock().startTimer(kTick, true, [this] { tick(); });
}

void PeersView::tick() {
  const Millis now = window_.clock().now();
  QStringList sortedVisible = visibleIds_, sortedQueried = lastQueriedIds_;
  // Sorted copies are compared, so a mere change of order, such as 1 2 becoming 2 1, does not
  // count as a new set.
  sortedVisible.sort();
  sortedQueried.sort();
  if (sortedVisible == sortedQueried) {
    // With the public server a resting view repeats its query at most three times until the
    // counter is reset; with an own server it goes on while the window is active.
    if (windowActive_ && (periodicQueryCount_ < 3 || !publicServer_) && now - lastQueryTime_ >= queryInterval_ &&
        !visibleIds_.isEmpty()) {
      sendQuery(visibleIds_);
      lastQueryTime_ = now;
      ++periodicQueryCount_;
    }
  } else if (now - lastChangeTime_ > kSettle) {
    // Reached only after the set has stayed the same for longer than kSettle, so scrolling past
    // many cards does not send a query for each position.
    queryOnlines(false);
  }
}

void PeersView::onWindowFocus() {
  periodicQueryCount_ = 0;
  windowActive_ = true;
}

// The flag is what stops periodic queries for both kinds of server; the count of 3 alone would
// stop them only for the public one. onWindowFocus() undoes both.
void PeersView::onWindowBlur() {
  periodicQueryCount_ = 3;
  windowActive_ = false;
}

void PeersView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing of the tab asks the core for a fresh list; its answer arrives as the load event.
  if (bridge::Bridge* core = window_.bridge()) {
    if (tab_ == PeerTabIndex::recent) QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadRecentPeers();
    if (tab_ == PeerTabIndex::fav) QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadFavPeers();
    if (tab_ == PeerTabIndex::lan) {
      // The core pointer is a parameter because the lambda object is gone after this statement,
      // while the coroutine goes on with its own copy. Discovery starts only after the load call
      // has finished.
      QCoro::Task<> discovering = [](bridge::Bridge* core) -> QCoro::Task<> {
        QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadLanPeers();
        co_await loading;
        QCoro::Task<BridgeResult<bridge::Unit>> discover = core->mainDiscover();
        co_await discover;
      }(core);
    }
  }
  // Until now the list was not visible and had no visible IDs.
  updateVisible();
}

bool PeersView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) updateVisible();
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::ContextMenu) {
      QPoint pos;
      QPoint global;
      bool wanted = false;
      if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        pos = menu->pos();
        global = menu->globalPos();
        wanted = true;
      } else {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pos = mouse->position().toPoint();
        global = mouse->globalPosition().toPoint();
        const QModelIndex index = list_->indexAt(pos);
        // Both the card's rectangle and the position are in viewport coordinates. A left release
        // opens the menu only on the card's more button, while a context menu event opens it
        // anywhere on a card.
        wanted = mouse->button() == Qt::LeftButton && index.isValid() && !tabs_.multiSelectionMode() &&
                 delegate_->moreButtonRect(list_->visualRect(index)).contains(pos);
      }
      const QModelIndex index = list_->indexAt(pos);
      if (wanted && index.isValid() && !tabs_.multiSelectionMode()) {
        openMenu(index.row(), global);
        // Taking the event keeps the release from the list, which would otherwise report a click
        // on the card as well.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PeersView::openMenu(int row, QPoint globalPos) {
  const Peer* peer = model_.peerAt(row);
  if (!peer) return;
  auto actions = std::make_shared<PeerCardActions>(window_, tab_, *peer, hooks_);
  QPointer<QWidget> anchor(list_);
  // The coroutine holds the actions through its shared pointer while the menu is built. The list
  // may be destroyed meanwhile, which the QPointer shows as null, and then no menu opens.
  QCoro::Task<> opening = [](std::shared_ptr<PeerCardActions> actions, QPointer<QWidget> anchor, WindowContext* window,
                             QPoint at) -> QCoro::Task<> {
    QCoro::Task<std::vector<PeerMenuItem>> building = actions->buildMenu();
    std::vector<PeerMenuItem> items = co_await building;
    if (!anchor) co_return;
    MenuPlacement placement;
    placement.anchor = QRect(at, QSize(1, 1));
    showMenu(window->clock(), MyTheme::of(*window).theme(), anchor->window(), actions->toMenuEntries(items),
             MenuConfig{}, placement);
  }(actions, anchor, &window_, globalPos);
}

}  // namespace vantor::ui
