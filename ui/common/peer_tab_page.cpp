/*
 * Builds the peer page: a row of tab buttons and tools above the view of the current tab. The tab
 * model is the shared state. Clicks, drags and menu choices change it, and its changed signal runs
 * PeerTabPage::rebuild, which renews the bar, shows the buttons that fit the tab and selection,
 * and keeps one live view. Tabs 0 to 2 show the lists given to the constructor, while tabs 3 and 4
 * get view and loading from hooks. Work on selected peers runs in coroutines that call the core
 * and then leave selection mode.
 */
#include "ui/common/peer_tab_page.h"

#include <QActionGroup>
#include <QDebug>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "ui/common/address_book.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/confirm_dialogs.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

// The tabs' icons, drawn as text glyphs of the application font.
const char* const kTabGlyphs[] = {"\u23F2", "\u2605", "\u25CE", "\u25A4", "\u25A6"};
// Indexed by the number of the PeerUiType, in step with kUiTypeKeys and with the loop over three
// types in fillViewMenu. A new type needs an entry in both arrays and a higher loop bound.
const char* const kUiTypeGlyphs[] = {"\u25A6", "\u2630", "\u2261"};
const char* const kUiTypeKeys[] = {"Big tiles", "Small tiles", "List"};

// A failed query counts as not fixed, so the control stays usable.
bool fixed(WindowContext& window, const QString& key) {
  BridgeResult<bool> answer = isOptionFixed(window, key);
  return answer && answer.value();
}

// Starts the write without waiting for it, so callers change the visible state themselves and do
// not learn the outcome. Without a bridge nothing is stored.
void storeUiOption(WindowContext& window, const QString& key, const QString& value) {
  if (bridge::Bridge* core = window.bridge()) {
    QCoro::Task<BridgeResult<bridge::Unit>> storing = core->setLocalUiOption(key, value);
  }
}

}  // namespace

PeerTabBar::PeerTabBar(WindowContext& window, PeerTabModel& tabs, QWidget* parent)
    : QWidget(parent), window_(window), tabs_(tabs) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
  // The stretch takes the free width and keeps the buttons together at the left; rebuild inserts
  // them in front of it.
  row_->addStretch(1);
  setObjectName("peerTabBar");
  rebuild();
}

// Null for a tab that has no button now, because it is hidden or disabled.
QToolButton* PeerTabBar::button(int index) const {
  auto it = buttons_.find(index);
  return it == buttons_.end() ? nullptr : it->second;
}

void PeerTabBar::rebuild() {
  // Rebuilt from a button's own release (a drop or a click): the old buttons go after the event.
  for (auto& [index, button] : buttons_) {
    // Hidden at once, since the deferred deletion would otherwise leave the old button visible
    // beside its replacement. Removing the filter also keeps its last events out of eventFilter.
    button->hide();
    button->removeEventFilter(this);
    button->deleteLater();
  }
  buttons_.clear();
  int position = 0;
  // `index` is the tab's fixed number, which picks glyph and tooltip, while `position` is its
  // place in the row. The two differ once the user has reordered or hidden tabs.
  for (int index : tabs_.visibleEnabledOrderedIndexs()) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString("peerTab%1").arg(index));
    button->setText(QString::fromUtf8(kTabGlyphs[index]));
    button->setToolTip(tabs_.tabTooltip(index));
    button->setAccessibleName(button->toolTip());
    button->setCheckable(true);
    button->setChecked(index == tabs_.currentTab());
    button->setAutoRaise(true);
    button->installEventFilter(this);
    // Inserting from the front pushes the stretch, and old buttons still waiting for deletion,
    // behind the new ones.
    row_->insertWidget(position++, button);
    buttons_[index] = button;
  }
}

// Gives the slot, from 0 to the number of shown tabs, where a drop at this x belongs: before the
// first button whose centre lies to the right of it. With centres at 16, 52 and 88, x = 60 gives 2
// and x = 90 gives 3.
int PeerTabBar::positionAt(QPoint barPos) const {
  const std::vector<int> order = tabs_.visibleEnabledOrderedIndexs();
  for (size_t i = 0; i < order.size(); ++i) {
    const QToolButton* b = button(order[i]);
    if (b && barPos.x() < b->geometry().center().x()) return static_cast<int>(i);
  }
  return static_cast<int>(order.size());
}

// Handles click and drag for the tab buttons. Press, move and release of the left button are
// consumed, so the tool button never toggles itself and its checked state comes from rebuild
// alone. pressedPosition_ of 0 or more means that a press is under way.
bool PeerTabBar::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QToolButton*>(watched);
  if (!button) return QWidget::eventFilter(watched, event);
  int index = -1;
  for (auto& [i, b] : buttons_) {
    if (b == button) index = i;
  }
  const std::vector<int> order = tabs_.visibleEnabledOrderedIndexs();
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Other mouse buttons pass through.
    if (mouse->button() != Qt::LeftButton) return false;
    // A place among the shown tabs, not the tab's number, because reorder is given places. In the
    // order 2, 0, 1 a press on tab 0 stores 1.
    pressedPosition_ = static_cast<int>(std::find(order.begin(), order.end(), index) - order.begin());
    pressedAt_ = mouse->position().toPoint();
    dragging_ = false;
    return true;
  }
  if (event->type() == QEvent::MouseMove && pressedPosition_ >= 0) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Small jitter still counts as a click: a move by (3, 3) sums to 6 and does not drag, (4, 3)
    // sums to 7 and does. Once set, the flag stays until the release, even if the pointer returns.
    if ((mouse->position().toPoint() - pressedAt_).manhattanLength() > 6) dragging_ = true;
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && pressedPosition_ >= 0) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const int from = pressedPosition_;
    // Cleared before the model is changed, so the press is over by the time the bar is rebuilt.
    // `from` keeps the value for the reorder.
    pressedPosition_ = -1;
    if (dragging_) {
      dragging_ = false;
      // The drop position counts the dragged tab at its old place.
      tabs_.reorder(from, positionAt(button->mapTo(this, mouse->position().toPoint())));
    } else if (onSelect && !fixed(window_, "peer-tab-index")) {
      // Reached only for a release without a drag. A fixed tab option blocks the selection but not
      // the reordering above.
      onSelect(index);
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Builds a fresh menu with a row for each enabled tab, hidden ones included, so a hidden tab can
// be brought back. The callers must see to its deletion; both in this file set WA_DeleteOnClose.
QMenu* PeerTabBar::visibilityMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("peerTabVisibility");
  const bool visibilityFixed = fixed(window_, "peer-tab-visible");
  const auto shown = tabs_.isVisibleEnabled();
  for (int index : tabs_.tabOrder()) {
    if (!tabs_.tabEnabled()[index]) continue;
    // A check box row keeps the menu open while the user picks several tabs.
    auto* action = new QWidgetAction(menu);
    auto* box = new QCheckBox(tabs_.tabTooltip(index), menu);
    box->setObjectName(QString("peerTabVisible%1").arg(index));
    // Set before the signal is connected, so the initial state is not written back to the model.
    // `shown` is indexed by tab number, though the rows follow the tab order.
    box->setChecked(shown[index]);
    box->setEnabled(!visibilityFixed);
    QObject::connect(box, &QCheckBox::toggled, this, [this, index](bool on) { tabs_.setTabVisible(index, on); });
    action->setDefaultWidget(box);
    menu->addAction(action);
  }
  return menu;
}

void PeerTabBar::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = visibilityMenu(this);
  // popup returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

PeerTabPage::PeerTabPage(WindowContext& window, PeerTabModel& tabs, Peers& recent, Peers& fav, Peers& lan,
                         PeerTabPageHooks hooks, QWidget* parent)
    : QWidget(parent), window_(window), tabs_(tabs), hooks_(std::move(hooks)), state_(PeerViewState::of(window)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Page 0 holds the normal tools and page 1 the selection bar. rebuild switches by these numbers,
  // so the order of the two addWidget calls matters.
  top_ = new QStackedWidget(this);
  top_->setFixedHeight(32);
  column->addWidget(top_);

  auto* normal = new QWidget(top_);
  auto* row = new QHBoxLayout(normal);
  row->setContentsMargins(0, 0, 12, 0);
  bar_ = new PeerTabBar(window_, tabs_, normal);
  bar_->onSelect = [this](int index) { handleTabSelection(index); };
  row->addWidget(bar_, 1);
  buildSearch(row);
  refreshButton_ = action("refresh", "\u21BB", "Refresh");
  QObject::connect(refreshButton_, &QToolButton::clicked, this, [this] {
    if (hooks_.load) hooks_.load(static_cast<PeerTabIndex>(tabs_.currentTab()), true);
  });
  row->addWidget(refreshButton_);
  selectButton_ = action("select", "\u2611", "Select");
  QObject::connect(selectButton_, &QToolButton::clicked, this, [this] { tabs_.setMultiSelectionMode(true); });
  row->addWidget(selectButton_);
  viewButton_ = action("changeView", "", "Change view");
  viewButton_->setPopupMode(QToolButton::InstantPopup);
  // The menu is parented to viewButton_, so the button must be created first; the same holds for
  // sortButton_ and its menu.
  viewButton_->setMenu(viewMenu());
  row->addWidget(viewButton_);
  sortButton_ = action("sortBy", "\u21C5", "Sort by");
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  sortButton_->setMenu(sortMenu());
  row->addWidget(sortButton_);
  webConsoleButton_ = action("webConsole", "\u2197", "ab_web_console_tip");
  QObject::connect(webConsoleButton_, &QToolButton::clicked, this, [this] {
    bridge::Bridge* core = window_.bridge();
    if (!core) return;
    // The bridge is passed as a parameter, which the coroutine keeps in its own frame. A capture
    // would belong to the temporary lambda, which is gone after the first suspension.
    QCoro::Task<> opening = [](bridge::Bridge* core) -> QCoro::Task<> {
      QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
      BridgeResult<QString> api = co_await asking;
      // A failed answer becomes an empty URL, which is not valid. The scheme is tested as well,
      // since a bare host name such as "example" parses as a valid relative URL.
      const QUrl url(api ? api.value() : QString());
      // Nothing happens when the address cannot be opened.
      if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
    }(core);
  });
  row->addWidget(webConsoleButton_);
  tagsButton_ = action("toggleTags", "\u2302", "Toggle Tags");
  tagsButton_->setCheckable(true);
  if (bridge::Bridge* core = window_.bridge()) {
    BridgeResult<QString> hidden = core->mainGetLocalOption("hideAbTagsPanel");
    // Only a stored "Y" hides the panel; a failed read or another value shows it.
    hideAbTagsPanel_ = hidden && hidden.value() == "Y";
  }
  // The book view shows its tag panel from the window-wide flag.
  AddressBookView::hideTagsPanel(window_).set(hideAbTagsPanel_);
  QObject::connect(tagsButton_, &QToolButton::clicked, this, [this] {
    BridgeResult<bool> custom = isCustomClient(window_);
    // Computed from the flag before it flips. Hiding stores "Y"; showing stores "N" on a custom
    // client and an empty value otherwise, also when the custom-client query fails.
    const QString value = !hideAbTagsPanel_ ? QString("Y") : custom && custom.value() ? QString("N") : QString();
    if (bridge::Bridge* core = window_.bridge()) {
      QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainSetLocalOption("hideAbTagsPanel", value);
    }
    hideAbTagsPanel_ = !hideAbTagsPanel_;
    AddressBookView::hideTagsPanel(window_).set(hideAbTagsPanel_);
    // Called directly because the flag lives in the page and not in the tab model, so no change of
    // the model would update the button's checked state.
    rebuild();
  });
  row->addWidget(tagsButton_);
  top_->addWidget(normal);

  auto* selection = new QWidget(top_);
  selection->setObjectName("selectionBar");
  auto* srow = new QHBoxLayout(selection);
  srow->setContentsMargins(0, 0, 12, 0);
  deleteButton_ = action("deleteSelection", "\U0001F5D1", "Delete");
  QObject::connect(deleteButton_, &QToolButton::clicked, this, [this] {
    // The deletion runs from the dialog's callback. deleteSelection returns no value, so the
    // callback hands back a plain Unit in the result type it has to return.
    deleteConfirmDialog(
        window_,
        [this]() -> QCoro::Task<BridgeResult<bridge::Unit>> {
          QCoro::Task<> deleting = deleteSelection();
          co_await deleting;
          co_return bridge::Unit{};
        },
        translated(window_, "Delete"));
  });
  favButton_ = action("favSelection", "\u2606", "Add to Favorites");
  QObject::connect(favButton_, &QToolButton::clicked, this, [this] { QCoro::Task<> adding = addSelectionToFav(); });
  abButton_ = action("abSelection", "\u25A4", "Add to address book");
  QObject::connect(abButton_, &QToolButton::clicked, this, [this] {
    // The hook receives copies of its own, taken while the selection is still in place. Selection
    // mode ends even if no hook is set.
    std::vector<Peer> copies;
    for (const Peer& peer : tabs_.selectedPeers()) copies.push_back(Peer::copy(peer));
    if (hooks_.cards.addToAb) hooks_.cards.addToAb(std::move(copies));
    tabs_.setMultiSelectionMode(false);
  });
  editTagsButton_ = action("editSelectionTags", "\u2302", "Edit Tag");
  QObject::connect(editTagsButton_, &QToolButton::clicked, this, [this] { QCoro::Task<> editing = editSelectionTags(); });
  for (QToolButton* b : {deleteButton_, favButton_, abButton_, editTagsButton_}) srow->addWidget(b);
  srow->addStretch(1);
  countLabel_ = new QLabel(selection);
  countLabel_->setObjectName("selectionCount");
  srow->addWidget(countLabel_);
  selectAllButton_ = action("selectAll", "\u2637", "Select All");
  QObject::connect(selectAllButton_, &QToolButton::clicked, this, [this] { tabs_.selectAll(); });
  closeButton_ = action("closeSelection", "\u2715", "Close");
  QObject::connect(closeButton_, &QToolButton::clicked, this, [this] { tabs_.setMultiSelectionMode(false); });
  srow->addWidget(selectAllButton_);
  srow->addWidget(closeButton_);
  top_->addWidget(selection);

  views_ = new QStackedWidget(this);
  column->addWidget(views_, 1);
  // Shown when no tab is visible. The bar then has no buttons, so this empty area offers the same
  // visibility menu to bring tabs back.
  noTabs_ = new QWidget(views_);
  noTabs_->setObjectName("noVisibleTabs");
  noTabs_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(noTabs_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    QMenu* menu = bar_->visibilityMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(noTabs_->mapToGlobal(at));
  });
  views_->addWidget(noTabs_);

  // Only tabs 0 to 2 have a list here. The map holds plain pointers, so the three lists must
  // outlive the page.
  listsByTab_ = {{0, &recent}, {1, &fav}, {2, &lan}};
  typeSub_ = state_.uiType.listen([this](PeerUiType) { viewButton_->setText(kUiTypeGlyphs[int(state_.uiType())]); });
  viewButton_->setText(kUiTypeGlyphs[int(state_.uiType())]);
  QObject::connect(&tabs_, &PeerTabModel::changed, this, &PeerTabPage::rebuild);
  // The first fill comes last because rebuild touches the bar, the buttons of both rows and the
  // view stack, which must all exist by then.
  rebuild();
}

// Creates a tool button whose text is a bare glyph, so the translated tooltip doubles as its
// accessible name. The page is only the first parent; adding the button to a row's layout moves it
// to that row's widget.
QToolButton* PeerTabPage::action(const QString& objectName, const QString& text, const QString& tooltip) {
  auto* button = new QToolButton(this);
  button->setObjectName(objectName);
  button->setText(text);
  button->setAutoRaise(true);
  button->setToolTip(translated(window_, tooltip));
  button->setAccessibleName(button->toolTip());
  return button;
}

void PeerTabPage::buildSearch(QHBoxLayout* row) {
  searchButton_ = action("search", "\u2315", "Search");
  searchBox_ = new QWidget(this);
  searchBox_->setObjectName("searchBox");
  searchBox_->setFixedWidth(140);
  auto* box = new QHBoxLayout(searchBox_);
  box->setContentsMargins(4, 0, 0, 0);
  searchField_ = new QLineEdit(searchBox_);
  searchField_->setObjectName("peerSearch");
  searchField_->setPlaceholderText(translated(window_, "Search ID"));
  searchField_->setAccessibleName(searchField_->placeholderText());
  // Takes over the search text already held in the view state, though the box itself starts
  // hidden.
  searchField_->setText(state_.searchText());
  searchField_->setFrame(false);
  box->addWidget(searchField_);
  auto* close = action("closeSearch", "\u2715", "Close");
  // As a child of the box, the close button appears and disappears with it.
  close->setParent(searchBox_);
  box->addWidget(close);
  searchBox_->hide();
  // textEdited fires for typing only, not for setText or clear. That is why the close handler
  // below also has to empty the state itself.
  QObject::connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.searchText.set(text); });
  QObject::connect(searchButton_, &QToolButton::clicked, this, [this] {
    searchButton_->hide();
    searchBox_->show();
    searchField_->setFocus();
    searchField_->selectAll();
  });
  QObject::connect(close, &QToolButton::clicked, this, [this] {
    searchField_->clear();
    state_.searchText.set("");
    searchBox_->hide();
    searchButton_->show();
  });
  row->addWidget(searchButton_);
  row->addWidget(searchBox_);
  row->addSpacing(13);
}

QMenu* PeerTabPage::viewMenu() {
  auto* menu = new QMenu(viewButton_);
  menu->setObjectName("viewMenu");
  // Filled at each opening: whether the option is fixed is read then.
  QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillViewMenu(menu); });
  // Filled once right away as well, so the menu has its entries before it is first opened.
  fillViewMenu(menu);
  return menu;
}

// Empties the menu and builds it again from the current view type. A fixed option leaves the
// entries visible but disabled.
void PeerTabPage::fillViewMenu(QMenu* menu) {
  menu->clear();
  // clear() removes the actions but not the groups, which are children of the menu and would pile
  // up with each opening.
  for (QActionGroup* old : menu->findChildren<QActionGroup*>()) old->deleteLater();
  menu->addAction(translated(window_, "Change view"))->setEnabled(false);
  auto* group = new QActionGroup(menu);
  const bool locked = fixed(window_, "peer-card-ui-type");
  for (int type = 0; type < 3; ++type) {
    QAction* choice = menu->addAction(QString::fromUtf8(kUiTypeGlyphs[type]) + "  " + translated(window_, kUiTypeKeys[type]));
    choice->setCheckable(true);
    choice->setChecked(int(state_.uiType()) == type);
    choice->setEnabled(!locked);
    group->addAction(choice);
    QObject::connect(choice, &QAction::triggered, this, [this, type] {
      // The state changes first, so the page follows at once; the number is then stored as text,
      // "1" for small tiles.
      state_.uiType.set(static_cast<PeerUiType>(type));
      storeUiOption(window_, "peer-card-ui-type", QString::number(type));
    });
  }
}

QMenu* PeerTabPage::sortMenu() {
  auto* menu = new QMenu(sortButton_);
  menu->setObjectName("sortMenu");
  menu->addAction(translated(window_, "Sort by"))->setEnabled(false);
  auto* group = new QActionGroup(menu);
  // An unknown stored order is replaced in the state and in the stored option. matchPeers would
  // fall back to "Remote ID" anyway, but the menu would then have no checked entry.
  if (!peerSortTypes().contains(state_.sort())) {
    state_.sort.set("Remote ID");
    storeUiOption(window_, "peer-sorting", "Remote ID");
  }
  for (const QString& type : peerSortTypes()) {
    QAction* choice = menu->addAction(translated(window_, type));
    choice->setCheckable(true);
    choice->setChecked(state_.sort() == type);
    // This menu is built once and not refilled at opening. The group is exclusive, so a click
    // moves the check mark by itself.
    group->addAction(choice);
    QObject::connect(choice, &QAction::triggered, this, [this, type] {
      state_.sort.set(type);
      storeUiOption(window_, "peer-sorting", type);
    });
  }
  return menu;
}

QWidget* PeerTabPage::currentView() const { return views_->currentWidget(); }

// Null when the tab has no live view, as rebuild empties the entries of the other tabs, and also
// when its view is of another type.
PeersView* PeerTabPage::peersView(PeerTabIndex tab) const {
  auto it = viewOf_.find(static_cast<int>(tab));
  return it == viewOf_.end() ? nullptr : qobject_cast<PeersView*>(it->second);
}

void PeerTabPage::handleTabSelection(int index) {
  if (index < 0 || index >= PeerTabModel::kTabCount) return;
  // Drops the old tab's cached peers before the switch, so that the select button and the
  // selection counts do not work from them on the new tab. Choosing the current tab again keeps
  // them.
  if (index != tabs_.currentTab()) tabs_.setCurrentTabCachedPeers({});
  tabs_.setCurrentTab(index);
  // Tabs 3 and 4 load through the hook, here with false where the refresh button passes true. The
  // lists of tabs 0 to 2 reload when rebuild creates their view.
  if ((index == 3 || index == 4) && hooks_.load) hooks_.load(static_cast<PeerTabIndex>(index), false);
  storeUiOption(window_, "peer-tab-index", QString::number(index));
}

// Brings the whole page in line with the model. It runs at each change of the model, so repeated
// calls for the same tab must be cheap: they renew the bar and the buttons but keep the existing
// view.
void PeerTabPage::rebuild() {
  const int current = tabs_.currentTab();
  const bool selecting = tabs_.multiSelectionMode();
  top_->setCurrentIndex(selecting ? 1 : 0);
  bar_->rebuild();
  refreshButton_->setVisible(current == 3 || current == 4);
  selectButton_->setVisible(!tabs_.currentTabCachedPeers().empty());
  sortButton_->setVisible(current != 0);
  tagsButton_->setVisible(current == 3);
  webConsoleButton_->setVisible(current == 3 && hooks_.showWebConsole && hooks_.showWebConsole());
  tagsButton_->setChecked(!hideAbTagsPanel_);

  const size_t chosen = tabs_.selectedPeers().size();
  const bool any = chosen > 0;
  // `any` hides the actions while nothing is selected. Deleting is not offered on tab 4, adding to
  // favourites only on tab 0 and editing tags only on tab 3; where a hook decides, a missing hook
  // hides the button.
  deleteButton_->setVisible(any && current != 4);
  favButton_->setVisible(any && current == 0);
  abButton_->setVisible(any && hooks_.canAddToAb && hooks_.canAddToAb());
  editTagsButton_->setVisible(any && current == 3 && hooks_.editTags && hooks_.canEditTags && hooks_.canEditTags());
  countLabel_->setText(QString::number(chosen) + " " + translated(window_, "Selected"));
  // Goes away once all are chosen: with 3 cached peers it shows for 2 selected and not for 3.
  selectAllButton_->setVisible(chosen < tabs_.currentTabCachedPeers().size());

  const std::vector<int> shown = tabs_.visibleEnabledOrderedIndexs();
  if (shown.empty()) {
    views_->setCurrentWidget(noTabs_);
    return;
  }
  // Only the current tab's view lives: each showing of a tab builds it anew, which reloads it.
  for (auto& [index, view] : viewOf_) {
    if (view && index != current) {
      // removeWidget only takes the view out of the stack. The deletion is deferred, as this call
      // may come from an event of that view, and the null entry makes the next showing build a new
      // one.
      views_->removeWidget(view);
      view->deleteLater();
      view = nullptr;
    }
  }
  // A reference into the map: a tab not seen before gets a null entry, and the assignments below
  // store the new view in it.
  QWidget*& view = viewOf_[current];
  if (!view) {
    if (current <= 2) {
      view = new PeersView(window_, tabs_, *listsByTab_[current], static_cast<PeerTabIndex>(current), {}, hooks_.cards,
                           views_);
    } else if (hooks_.tabView) {
      view = hooks_.tabView(static_cast<PeerTabIndex>(current), views_);
    }
    // Without a hook, or when the hook returns null, an empty widget takes the place, so the stack
    // has something to show.
    if (!view) {
      view = new QWidget(views_);
      view->setObjectName("standInTabView");
    }
    views_->addWidget(view);
  }
  views_->setCurrentWidget(view);
}

void PeerTabPage::toast(const QString& key) { showToast(window_, translated(window_, key)); }

QCoro::Task<> PeerTabPage::deleteSelection() {
  bridge::Bridge* core = window_.bridge();
  // Selection and tab are copied before the first co_await, because the user can change both while
  // the core is working. The later steps must use these copies.
  const std::vector<Peer> chosen = tabs_.selectedPeers();
  const int tab = tabs_.currentTab();
  if (core) {
    if (tab == 0) {
      for (const Peer& peer : chosen) {
        QCoro::Task<BridgeResult<bridge::Unit>> removing = core->mainRemovePeer(peer.id);
        co_await removing;
      }
      // Reloaded once after all removals, so the list shows the result of the whole batch.
      QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadRecentPeers();
      co_await loading;
    } else if (tab == 1) {
      QCoro::Task<BridgeResult<QStringList>> reading = core->mainGetFav();
      BridgeResult<QStringList> favs = co_await reading;
      // Without the stored list there is nothing to take the peers out of: storing what is left
      // of an empty one would drop every other favourite.
      if (!favs) {
        qWarning().noquote() << "reading the favourites failed: " + favs.error().message;
        tabs_.setMultiSelectionMode(false);
        co_return;
      }
      QStringList kept = favs.value();
      // The core stores the favourites as one list, so the chosen ids are taken out and the rest
      // is written back: 7, 8, 9 without 8 stores 7, 9.
      for (const Peer& peer : chosen) kept.removeAll(peer.id);
      QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainStoreFav(kept);
      co_await storing;
      QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadFavPeers();
      co_await loading;
    } else if (tab == 2) {
      for (const Peer& peer : chosen) {
        QCoro::Task<BridgeResult<bridge::Unit>> removing = core->mainRemoveDiscovered(peer.id);
        co_await removing;
      }
      QCoro::Task<BridgeResult<bridge::Unit>> loading = core->mainLoadLanPeers();
      co_await loading;
    }
  }
  if (tab == 3 && hooks_.deleteFromAb) {
    QStringList ids;
    for (const Peer& peer : chosen) ids.push_back(peer.id);
    // The address book gets all ids in a single call, unlike the loops above, which remove peer by
    // peer. No message follows from here for this tab.
    QCoro::Task<> deleting = hooks_.deleteFromAb(ids);
    co_await deleting;
  }
  tabs_.setMultiSelectionMode(false);
  if (tab != 3) toast("Successful");
}

QCoro::Task<> PeerTabPage::editSelectionTags() {
  if (!hooks_.editTags) co_return;
  QStringList ids;
  for (const Peer& peer : tabs_.selectedPeers()) ids.push_back(peer.id);
  // The page may be destroyed while the hook is waiting for the user. The guarded pointer turns
  // null then, and the check after the co_await keeps the coroutine from touching members of a
  // deleted page.
  QPointer<PeerTabPage> self(this);
  QCoro::Task<bool> editing = hooks_.editTags(ids);
  const bool set = co_await editing;
  // A false answer leaves the selection as it was, so the user can try again.
  if (!set || !self) co_return;
  tabs_.setMultiSelectionMode(false);
  toast("Successful");
}

QCoro::Task<> PeerTabPage::addSelectionToFav() {
  bridge::Bridge* core = window_.bridge();
  if (core) {
    QCoro::Task<BridgeResult<QStringList>> reading = core->mainGetFav();
    BridgeResult<QStringList> favs = co_await reading;
    // Stored in place of a list that could not be read, the picked peers would be the only
    // favourites left.
    if (!favs) {
      qWarning().noquote() << "reading the favourites failed: " + favs.error().message;
      tabs_.setMultiSelectionMode(false);
      co_return;
    }
    QStringList list = favs.value();
    for (const Peer& peer : tabs_.selectedPeers()) {
      // Existing favourites keep their order, new ones go to the end and duplicates are skipped:
      // 7, 9 with 9 and 4 picked becomes 7, 9, 4.
      if (!list.contains(peer.id)) list.push_back(peer.id);
    }
    QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainStoreFav(list);
    co_await storing;
  }
  tabs_.setMultiSelectionMode(false);
  toast("Successful");
}

}  // namespace vantor::ui
