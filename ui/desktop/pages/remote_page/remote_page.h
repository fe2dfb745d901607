// The remote page: one remote desktop session in one tab of a remote desktop window. It owns the
// session's model bundle (`FFI`), starts the session and shows the remote image (black
// background, the image view taking the keyboard focus, the pointer and touch regions around
// it), the remote cursor, the view-only notice and the floating toolbar; the window's dialog
// overlay lies on top.
//
// It also decides when the local keyboard belongs to the peer: only while the window is focused,
// the page's tab is selected, the application is active, the pointer is over the image, no
// overlay blocks the image and the image view holds the focus. Every condition change goes
// through `syncKeyboardGrab`, which sends exactly one enter or leave to the input model per
// change. A full-screen transition re-arms the hand-over through a token (`FullScreenFocusRecovery`):
// only the newest transition's restore runs. For a Linux peer under Wayland the session switches
// to the "map" keyboard mode once the peer information arrives.
//
// Window events come from the multi-window host (the page listens from construction to
// destruction); the application lifecycle from `QGuiApplication::applicationStateChanged`.
// Destroying the page disposes the session: closed in the core unless the window's
// `CloseSessionOnDispose` holds false for the peer (its tab moves to another window). The window
// context, its registry and the tab controller must outlive the page. GUI thread.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "ui/desktop/pages/remote_page/fullscreen_focus_recovery.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

class BlockableOverlay;
class BlockableOverlayState;
class CursorPaint;
class QualityMonitor;
class FFI;
class ImagePaint;
class MultiWindowContext;
class PlatformFfi;
class QvViewOnlyNotice;
class RawKeyFocusScope;
class RemoteToolbar;
class StateGlobal;
class ToolbarState;
class ViewStyleUpdater;
class WindowContext;

// The application lifecycle states the hand-over tells apart; Qt's suspended state is paused.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };
AppLifecycle appLifecycleOf(Qt::ApplicationState state);

// Per window, by peer id: false while the peer's tab is handed to another window, so that the
// page's disposal leaves the session open in the core. A missing entry means close.
struct CloseSessionOnDispose {
  QMap<QString, bool> entries;
  static CloseSessionOnDispose& of(WindowContext& window);
};

// A copy of a call's arguments for logging: every "password" and "connToken" value (in maps, in
// lists and inside JSON text) replaced by `mask`.
QVariant redactSecrets(const QVariant& arguments, const QString& mask = "***");
// "[Remote Page] call " + method + " with args " + the redacted arguments + " from window " + id.
QString remotePageCallLogLine(const QString& method, const QVariant& arguments, int64_t fromWindow);

// What the connection tab page reads from the window's parameters.
struct RemotePageArgs {
  QString id;
  std::optional<QUuid> sessionId;
  std::optional<int64_t> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int32_t>> displays;
  QString password;
  QString loginMethod;
  QString switchUuid;
  bool forceRelay = false;
  bool isSharedPassword = false;
  std::optional<QString> connToken;
  // A camera view: the session shows the peer's cameras, keys never reach it and the pointer
  // moves only the local cursor state.
  bool isViewCamera = false;
  DesktopTabController* tabController = nullptr;  // none: the page counts as selected
};

class RemotePage : public QWidget, public MultiWindowListener, public SessionDisplayPage {
 public:
  static constexpr Millis kPointerLockCenterDebounce{100};
  static constexpr int64_t kPrivacyToggleGraceMs = 3000;
  static constexpr char kInputSource2[] = "Input source 2";

  RemotePage(PlatformFfi& platform, RemotePageArgs args, QWidget* parent = nullptr);
  ~RemotePage() override;

  const QString& id() const { return args_.id; }
  QUuid sessionId() const;
  const std::shared_ptr<FFI>& ffi() const { return ffi_; }
  const std::shared_ptr<ToolbarState>& toolbarState() const { return toolbarState_; }

  // Before the tab moves to another window: the keyboard and pointer go back for good.
  void releaseInputForTabTransfer() { releaseRemoteInput(); }

  // The pointer entered or left the remote image (the pointer region's handlers); `position`
  // is where it left, in the window.
  void enterView();
  void leaveView(QPointF position);
  // A press on the image (`handsOver`) or on a control over it (the quality monitor).
  void onPointerDown(bool handsOver);
  void didChangeAppLifecycleState(AppLifecycle state);

  // Window events of the multi-window host.
  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMinimize() override;
  void onWindowRestore() override;
  void onWindowMaximize() override;
  void onWindowResize() override;
  void onWindowMove() override;
  void onWindowEnterFullScreen() override;
  void onWindowLeaveFullScreen() override;

  // The tab controller's tabs or selection changed.
  void onTabStateChanged();

  // The overlay state: true while an overlay (the chat window) blocks the image.
  Observable<bool>& overlayBlocked() { return overlayBlocked_; }
  // The layer that holds the floating chat window and swallows the press that leaves it.
  BlockableOverlay* blockableOverlay() const { return blockableOverlay_; }
  const std::shared_ptr<BlockableOverlayState>& blockableOverlayState() const { return overlayState_; }
  QualityMonitor* qualityMonitor() const { return qualityMonitor_; }
  // The mobile action bar shown over an Android peer's image, or null.
  QObject* mobileActions() const { return mobileActions_; }

  // SessionDisplayPage.
  bool isCamera() const override { return args_.isViewCamera; }
  int currentDisplay() const override;

  // The hand-over's state, for the window's other parts and for inspection.
  bool windowBlurred() const { return windowBlurred_; }
  bool keyboardEntered() const { return keyboardEntered_; }
  bool keyboardSuppressed() const { return keyboardSuppressed_; }
  bool inputReleased() const { return inputReleased_; }
  Observable<bool>& cursorOverImage() { return *cursorOverImage_; }
  const FullScreenFocusRecovery& focusRecovery() const { return focusRecovery_; }
  RawKeyFocusScope* rawKeyFocus() const { return rawKeyFocus_; }
  RemoteToolbar* toolbar() const { return toolbar_; }
  QvViewOnlyNotice* viewOnlyNotice() const { return viewOnlyNotice_; }
  bool waylandKeyboardModeNormalized() const { return waylandNormalized_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A camera view swallows the keys its key scope would pass on.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The input model's pointer-lock centre update; its own hook so the debounce can be watched.
  virtual void updatePointerLockCenter();

 private:
  void initState();
  void buildBody();
  void layoutOverlays();
  void refreshOverlays();
  void onFirstImage();
  void onImageReadyChanged();

  bool relativeMouseModeOn() const;
  bool isSelectedTab() const;
  bool isKeyboardContextActive() const;
  bool windowFocused() const;
  QString refreshInputSource();
  void syncKeyboardGrab(bool allowInactiveLifecycle = false, bool reassert = false);
  void onKeyboardFocusChange(bool focused);
  void sendEnterOrLeave(bool enter);
  void queueKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
  void scheduleKeyboardAfterFullScreen(int token, bool allowHiddenLifecycle = false);
  void restoreKeyboardAfterFullScreen(bool allowHiddenLifecycle, int token);
  void releaseRemoteInput();
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer() { pointerLockCenterTimer_.stop(); }
  void notifyImageHover(bool entered);
  QCoro::Task<> normalizeWaylandKeyboardModeIfNeeded();
  void dispose();

  RemotePageArgs args_;
  WindowContext& window_;
  std::shared_ptr<ToolbarState> toolbarState_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<Observable<bool>> showRemoteCursor_, zoomCursor_, remoteCursorMoved_, keyboardEnabled_;

  bool windowBlurred_ = false;
  std::optional<AppLifecycle> lastLifecycleState_;
  bool keyboardSuppressed_ = false;
  bool keyboardEntered_ = false;
  bool inputReleased_ = false;
  FullScreenFocusRecovery focusRecovery_;
  bool pendingAllowInactiveLifecycle_ = false;
  // Shared with the image area, whose cursor follows it.
  std::shared_ptr<Observable<bool>> cursorOverImage_ = std::make_shared<Observable<bool>>(false);
  QString wakelockKey_;
  Observable<bool> overlayBlocked_{false};
  UiTimer pointerLockCenterTimer_;
  std::optional<QString> imageHoverListenerId_;
  std::function<void(bool)> imageHoverListener_;
  bool waylandNormalized_ = false, waylandNormalizing_ = false;
  bool imageReady_ = false;
  bool disposed_ = false;

  RawKeyFocusScope* rawKeyFocus_ = nullptr;
  ViewStyleUpdater* viewStyle_ = nullptr;
  CursorPaint* cursorPaint_ = nullptr;
  QvViewOnlyNotice* viewOnlyNotice_ = nullptr;
  RemoteToolbar* toolbar_ = nullptr;
  BlockableOverlay* blockableOverlay_ = nullptr;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  Subscription overlayBlockedWorker_;
  QualityMonitor* qualityMonitor_ = nullptr;
  QPointer<QObject> mobileActions_;
  Subscription mobileActionsWorker_;
  void refreshMobileActions();
  void bindOverlayState(std::shared_ptr<BlockableOverlayState> state);
  QPointer<DesktopTabController> tabController_;
  QMetaObject::Connection tabStateSubscription_, lifecycleSubscription_;
  MultiWindowContext* multiWindow_ = nullptr;
  Subscription peerInfoWorker_, firstImageWorker_, relativeModeWorker_, cursorStateWorkers_[3];
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The root view of a remote desktop window: keeps the window's launch parameters, has the core
// set up its keyboard input source and refreshes the window's cached input source, then shows the
// window's connection tab page (`setContent`, which takes ownership).
class DesktopRemoteScreen : public QWidget {
 public:
  DesktopRemoteScreen(WindowContext& window, QVariantMap params, QWidget* parent = nullptr);
  const QVariantMap& params() const { return params_; }
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 private:
  QVariantMap params_;
  QWidget* content_ = nullptr;
};

}  // namespace vantor::ui
