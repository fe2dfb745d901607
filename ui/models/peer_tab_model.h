// The peer tab bar of the main window: which of the five tabs exist (fixed at creation from the
// build's switches), which the user shows and in what order (the local UI options
// "peer-tab-visible" and "peer-tab-order", restored once at creation), the current tab, what the
// current tab displays, and the multi-selection over it. One per main window, in its model
// bundle. `changed` follows every change a view must redraw for. Stores are sent to the core and
// not awaited; a failed store leaves the in-memory choice. GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <vector>

#include "ui/models/peer_model.h"

namespace vantor::ui {

class WindowContext;

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTabCount = 5;

  explicit PeerTabModel(WindowContext& window);
  ~PeerTabModel() override;

  int currentTab() const { return currentTab_; }
  const std::array<bool, kTabCount>& tabEnabled() const { return tabEnabled_; }
  const std::array<bool, kTabCount>& tabVisible() const { return tabVisible_; }
  const std::array<int, kTabCount>& tabOrder() const { return tabOrder_; }
  std::array<bool, kTabCount> isVisibleEnabled() const;
  std::vector<int> visibleEnabledOrderedIndexs() const;

  // Notifies when it changed; does not store "peer-tab-index" (the tab bar does).
  void setCurrentTab(int index);
  // Out-of-range indexes and unchanged values are ignored.
  void setTabVisible(int index, bool visible);
  // Positions count within `visibleEnabledOrderedIndexs`; `to` as a drop position counted while
  // the dragged tab still stands at `from`.
  void reorder(int from, int to);
  // The translated title of the tab; the decimal index for an unknown one.
  QString tabTooltip(int index) const;
  // "Recent sessions", "Favorites", ...: the untranslated title key.
  static QString tabTitleKey(int index);

  // What the current tab displays, in display order. The list views call this while they are
  // being laid out, so the change lands after the current pass of the event loop; it notifies
  // only when the list went from empty to non-empty or back.
  void setCurrentTabCachedPeers(std::vector<Peer> peers);
  const std::vector<Peer>& currentTabCachedPeers() const { return currentTabCachedPeers_; }

  // Multi-selection: leaving the mode empties the selection and the Shift anchor.
  bool multiSelectionMode() const { return multiSelectionMode_; }
  void setMultiSelectionMode(bool on);
  const std::vector<Peer>& selectedPeers() const { return selectedPeers_; }
  bool isPeerSelected(const QString& id) const;
  // Acts only in multi-selection mode; with Shift held it extends or shrinks the range from the
  // last clicked peer when both are displayed.
  void select(const Peer& peer);
  void selectAll();
  bool isShiftDown() const { return shiftDown_; }
  // Notifies only while the mode is on.
  void setShiftDown(bool down);
  const QString& lastSelectedId() const { return lastSelectedId_; }

 signals:
  void changed();

 private:
  void trySetCurrentTabToFirstVisibleEnabled();
  void store(const QString& key, const QString& value);

  WindowContext& window_;
  int currentTab_ = 0;
  std::array<bool, kTabCount> tabEnabled_{true, true, true, true, true};
  std::array<bool, kTabCount> tabVisible_{true, true, true, true, true};
  std::array<int, kTabCount> tabOrder_{0, 1, 2, 3, 4};
  std::vector<Peer> currentTabCachedPeers_;
  std::vector<Peer> selectedPeers_;
  bool multiSelectionMode_ = false;
  bool shiftDown_ = false;
  QString lastSelectedId_;
  std::vector<QCoro::Task<>> stores_;
};

}  // namespace vantor::ui
