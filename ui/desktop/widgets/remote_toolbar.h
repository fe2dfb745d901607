// The floating toolbar of a remote desktop page. It docks to one edge of its parent (the top
// edge, or any edge with the local option "allow-multi-edge-toolbar-dock"), at a fraction along
// that edge, and shows either the buttons row with its handle (expanded) or the handle alone
// (collapsed). The handle's grip drags it along the edge or, with multi-edge docking, to the
// nearest edge; a translucent preview under it shows where it will land. The dock place is kept
// per session for the life of the process and in the peer's options.
//
// The toolbar is a child of the page (or of an overlay over the image) and places itself inside
// that parent, following its size: do not put it in a layout nor set its geometry (it places
// itself again after each resize of the parent). Showing or hiding it stays the page's choice;
// while it has nothing to show it is an empty rectangle. Its destruction calls the page's
// listener cleaner, so the page deletes it while the page's own members still live (in the
// page's destructor, not through Qt's deletion of children afterwards). It takes only its own rectangle,
// so the image around it keeps its input. Nothing shows before the toolbar state and the dock
// options are loaded, nor while the state's `hide` is set. While it lives it keeps a listener of
// the pointer entering and leaving the image registered with the page under its own key; it
// collapses itself 5 s after the pointer last entered the image, unless pinned.
//
// The menus of the row come from `remote_toolbar_menus.h`; each builder gets the row as parent,
// whose "vantorToolbarEdge" property names the dock edge ("top", "right", "bottom", "left"), so
// a menu can lay itself out vertically on the side edges. GUI thread; the window context and the
// session's `FFI` outlive the toolbar.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/debouncer.h"
#include "ui/desktop/widgets/remote_toolbar_dock.h"
#include "ui/models/native_model/observable.h"

class QGraphicsOpacityEffect;

namespace vantor::ui {

class FFI;
class ToolbarState;
class WindowContext;

struct RemoteToolbarArgs {
  QString id;  // the peer id
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<ToolbarState> state;
  // The page's pointer-over-image listener: registered under a key, the last registration wins.
  std::function<void(QString key, std::function<void(bool enter)>)> setOnEnterOrLeaveImage;
  // Removes the listener only when it is still the one registered under `key`.
  std::function<void(QString key)> removeOnEnterOrLeaveImage;
  // Asks the page to build itself again.
  std::function<void()> setRemoteState;
};

class RemoteToolbar : public QWidget {
 public:
  static constexpr Millis kAutoHideDelay{5000};
  // The handle's thickness, the gap at the row's ends and the row's buttons.
  static constexpr int kHandleThickness = 20;
  static constexpr int kRowGap = 4;

  RemoteToolbar(RemoteToolbarArgs args, QWidget* parent);
  ~RemoteToolbar() override;

  const RemoteToolbarArgs& args() const { return args_; }

  // The page built the toolbar again with new settings: the dock options are loaded again
  // after the next frame (not forced).
  void configurationChanged();
  // Restarts the 5 s wait after which an unpinned, expanded toolbar collapses while the pointer
  // is over the image.
  void triggerAutoHide();

  // The drag of the grip, by hand; positions are in the parent's coordinates. `pointerDown` is
  // where the pointer went down on the grip, when known.
  void dragStart(std::optional<QPointF> pointerDown);
  void dragUpdate(QPointF pointer);
  void dragEnd();

  // Loads the dock place from the peer's options; completes when the load has ended (also when
  // it changed nothing).
  QCoro::Task<> syncDockingOptions(bool force);

  ToolbarEdge dockEdge() const { return dockEdge_; }
  double dockFraction() const { return dockFraction_; }
  bool multiEdgeDock() const { return multiEdgeDock_; }
  bool dockingReady() const { return dockingReady_; }
  bool dragging() const { return dragging_; }
  std::optional<ToolbarEdge> previewEdge() const { return previewEdge_; }
  std::optional<double> previewFraction() const { return previewFraction_; }
  std::optional<QSizeF> measuredToolbarSize() const { return measuredToolbarSize_; }
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }
  // The docked toolbar (object name "remote_toolbar_root"), null while nothing is shown.
  QWidget* root() const { return root_; }
  // The preview painted under the toolbar during a drag.
  QWidget* dragPreview() const;
  // The docked toolbar's size; none while nothing is shown.
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Preview;
  class Grip;

  void rebuild();
  void place();
  QWidget* buildToolbar(QWidget* parent);
  QWidget* buildHandle(QWidget* parent);
  QWidget* buildPinButton(QWidget* parent);
  QWidget* buildMobileActionButton(QWidget* parent);
  QWidget* buildChatMenu(QWidget* parent);
  bool displaySwitchAllowed() const;
  void debouncerHideProc();
  void setFullscreen(bool on);
  void fixGrabOffset(QPointF pointer);
  void deferDockingOptionsSync();
  void syncDockingOptionsAfterDragIfNeeded();
  void readDragBounds();
  void writePeerOption(const QString& name, const QString& value);
  bool localBool(const QString& key) const;
  QString localOption(const QString& key) const;
  QSizeF parentSize() const;

  RemoteToolbarArgs args_;
  WindowContext& window_;
  QString key_;
  QString sessionKey_;
  Debouncer debouncerHide_;
  int debouncerHideValue_ = 0;
  bool pointerOverImage_ = false;
  double dockFraction_ = 0.5;
  ToolbarEdge dockEdge_ = ToolbarEdge::top;
  bool dragging_ = false;
  std::optional<ToolbarEdge> previewEdge_;
  std::optional<double> previewFraction_;
  std::optional<QSizeF> measuredToolbarSize_;
  bool multiEdgeDock_ = false;
  bool dockingReady_ = false;
  bool dockingSyncPending_ = false;
  int dockingSyncGeneration_ = 0;
  int toolbarDragEpoch_ = 0;
  // The handle's: the fraction bounds on the top and bottom edges, the multi-edge flag it was
  // built with, and the drag's tracking.
  double dragLeft_ = 0.0;
  double dragRight_ = 1.0;
  bool handleMultiEdge_ = false;
  std::optional<QPointF> pointerDownPosition_;
  std::optional<QPointF> dragGrabOffset_;
  std::optional<double> dragGrabAlongEdge_;
  std::optional<QSizeF> dragToolbarSize_;
  QImage dragFeedback_;
  QPointF dragFeedbackAnchor_;
  QPointF dragPointer_;
  QPointF dragStartPointer_;
  bool rebuildPending_ = false;
  // The peer's keyboard permission as the row was last built with it.
  bool builtWithKeyboard_ = true;

  QPointer<QWidget> root_;
  QPointer<QWidget> scroll_;
  QSize rowSize_;
  QPointer<QWidget> handle_;
  QPointer<QGraphicsOpacityEffect> handleOpacity_;
  QPointer<Preview> preview_;
  std::vector<Subscription> subscriptions_;
};

// The window's mobile-actions overlay flag and its switch; `store` keeps the choice in the local
// UI option "showMobileActions".
Observable<bool>& mobileActionsOverlayVisible(WindowContext& window);
void setMobileActionsOverlayVisible(WindowContext& window, bool visible, bool store = true);

}  // namespace vantor::ui
