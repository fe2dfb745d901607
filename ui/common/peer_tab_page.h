// The peer area of the main window's connect page: the tab strip (our own icon row; drag a tab
// to reorder, right-click for the visibility menu), the actions on its right (search, refresh of
// the book and group tabs, "Select", the view-type and sort drop-downs, the book's tag panel
// switch), the selection bar that replaces the strip in multi-selection mode, and the current
// tab's view below. The recent, favourite and discovered views are built here; the address-book
// and device-group views come from the hooks. Everything redraws from `PeerTabModel`. GUI thread.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>

#include "ui/common/peer_card_menu.h"
#include "ui/common/peers_view.h"
#include "ui/models/peer_tab_model.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;

namespace vantor::ui {

// The tab strip: one icon button per visible enabled tab, in the stored order.
class PeerTabBar : public QWidget {
  Q_OBJECT
 public:
  PeerTabBar(WindowContext& window, PeerTabModel& tabs, QWidget* parent = nullptr);
  // The button of a tab, null when the tab is not in the strip.
  QToolButton* button(int index) const;
  // The visibility menu, built afresh; the caller owns it.
  QMenu* visibilityMenu(QWidget* parent);
  void rebuild();
  // A tab was clicked (not dragged).
  std::function<void(int index)> onSelect;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int positionAt(QPoint barPos) const;

  WindowContext& window_;
  PeerTabModel& tabs_;
  QHBoxLayout* row_ = nullptr;
  std::map<int, QToolButton*> buttons_;
  int pressedPosition_ = -1;
  QPoint pressedAt_;
  bool dragging_ = false;
};

struct PeerTabPageHooks {
  // The address-book and device-group views (tabs 3 and 4); absent: an empty area.
  std::function<QWidget*(PeerTabIndex tab, QWidget* parent)> tabView;
  // Pulls the books or the groups; `force` fetches again.
  std::function<void(PeerTabIndex tab, bool force)> load;
  // Deletes the selected IDs from the current book.
  std::function<QCoro::Task<>(QStringList ids)> deleteFromAb;
  // Whether the selection may go to another book (a user is logged in and a writable book other
  // than the current one exists).
  std::function<bool()> canAddToAb;
  // Whether the book's web console may open (logged in, not legacy, a real book the user may
  // write or the personal one); absent: never.
  std::function<bool()> showWebConsole;
  // The tag dialog over the selected IDs; answers true once tags were set (the dialog's OK).
  std::function<QCoro::Task<bool>(QStringList ids)> editTags;
  // Whether the current book has tags to set (and a user is logged in).
  std::function<bool()> canEditTags;
  PeerCardHooks cards;
};

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  PeerTabPage(WindowContext& window, PeerTabModel& tabs, Peers& recent, Peers& fav, Peers& lan,
              PeerTabPageHooks hooks = {}, QWidget* parent = nullptr);

  PeerTabBar* tabBar() const { return bar_; }
  QWidget* currentView() const;
  PeersView* peersView(PeerTabIndex tab) const;
  // The tab click: an empty displayed list when the tab changes, the tab current, its pull
  // without force; then "peer-tab-index" is stored.
  void handleTabSelection(int index);

  // Selection-bar flows, also run by its buttons.
  QCoro::Task<> deleteSelection();  // after the confirmation
  QCoro::Task<> addSelectionToFav();
  QCoro::Task<> editSelectionTags();

 private:
  void rebuild();
  QToolButton* action(const QString& objectName, const QString& text, const QString& tooltip);
  void buildSearch(QHBoxLayout* row);
  QMenu* viewMenu();
  void fillViewMenu(QMenu* menu);
  QMenu* sortMenu();
  void toast(const QString& key);

  WindowContext& window_;
  PeerTabModel& tabs_;
  PeerTabPageHooks hooks_;
  PeerViewState& state_;
  QStackedWidget* top_ = nullptr;
  PeerTabBar* bar_ = nullptr;
  QToolButton* searchButton_ = nullptr;
  QWidget* searchBox_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QToolButton* selectButton_ = nullptr;
  QToolButton* viewButton_ = nullptr;
  QToolButton* sortButton_ = nullptr;
  QToolButton* tagsButton_ = nullptr;
  QToolButton* webConsoleButton_ = nullptr;
  QToolButton* editTagsButton_ = nullptr;
  // Selection bar.
  QToolButton* deleteButton_ = nullptr;
  QToolButton* favButton_ = nullptr;
  QToolButton* abButton_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QToolButton* selectAllButton_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QStackedWidget* views_ = nullptr;
  QWidget* noTabs_ = nullptr;
  std::map<int, QWidget*> viewOf_;
  std::map<int, Peers*> listsByTab_;
  bool hideAbTagsPanel_ = false;
  Subscription typeSub_;
};

}  // namespace vantor::ui
