// The list view that every peer tab shares: it takes one tab's peer list, keeps what the tab's
// filter passes, sorts and searches it (window-wide search text and sort order), shows at most
// 1000 cards in one `QListView` painted by the card delegate, and keeps the online dots of the
// cards on screen current: the cards in the viewport are asked for one second after the last
// scroll or layout change, and again periodically while the window is focused (at most three
// times after each focus or change while the public rendezvous server is in use, every 6 s
// without limit with another server). GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/common/peer_card.h"
#include "ui/common/peer_card_menu.h"
#include "ui/common/peer_match.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui_multi_window/desktop_multi_window.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace vantor::ui {

class MultiWindowContext;
class PeerTabModel;
class WindowContext;

// The peer area's values shared by every list of a window; they outlive the views.
class PeerViewState {
 public:
  explicit PeerViewState(WindowContext& window);
  static PeerViewState& of(WindowContext& window);

  Observable<QString> searchText;
  // From "peer-sorting" at first use.
  Observable<QString> sort;
  // From "peer-card-ui-type" at first use: 0 grid, 1 tile, any other number list.
  Observable<PeerUiType> uiType;
  // The stored view type's meaning; grid for the empty or non-numeric text.
  static PeerUiType uiTypeOf(const QString& stored);
};

// The shown peers of one list.
class PeerListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setPeers(std::vector<Peer> peers);
  const std::vector<Peer>& peers() const { return peers_; }
  const Peer* peerAt(int row) const { return row >= 0 && row < int(peers_.size()) ? &peers_[row] : nullptr; }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(peers_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Peer> peers_;
};

class PeersView : public QWidget, public MultiWindowListener {
  Q_OBJECT
 public:
  static constexpr Millis kTick{300};
  static constexpr Millis kSettle{1000};
  static constexpr Millis kPublicInterval{20000};
  static constexpr Millis kOwnServerInterval{6000};

  PeersView(WindowContext& window, PeerTabModel& tabs, Peers& peers, PeerTabIndex tab, PeerFilter filter = {},
            PeerCardHooks hooks = {}, QWidget* parent = nullptr);
  ~PeersView() override;

  QListView* listView() const { return list_; }
  const PeerListModel& shown() const { return model_; }
  bool showsEmptyTip() const;
  QString emptyTipKey() const;
  const QStringList& visiblePeerIds() const { return visibleIds_; }
  PeerCardDelegate& delegate() { return *delegate_; }
  // Re-runs the match (the filter's inputs changed).
  void refresh();
  // Opens the card menu of the row at the view's point.
  void openMenu(int row, QPoint globalPos);

  void onWindowFocus() override;
  void onWindowBlur() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<> startCheckOnlines();
  void tick();
  void queryOnlines(bool load);
  void sendQuery(const QStringList& ids);
  void updateVisible();
  void applyLook();

  WindowContext& window_;
  PeerTabModel& tabs_;
  Peers& peers_;
  PeerTabIndex tab_;
  PeerFilter filter_;
  PeerCardHooks hooks_;
  PeerViewState& state_;
  PeerListModel model_;
  PeerCardDelegate* delegate_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* tip_ = nullptr;
  Subscription searchSub_, sortSub_, typeSub_, themeSub_;

  QStringList visibleIds_;
  QStringList lastQueriedIds_;
  Millis lastChangeTime_{};
  Millis lastQueryTime_{};
  int periodicQueryCount_ = 0;
  bool windowActive_ = true;
  bool publicServer_ = true;
  Millis queryInterval_ = kPublicInterval;
  UiTimer loop_;
  QPointer<MultiWindowContext> watched_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
