// How the user's keys reach the peer of one session: every key event of the remote image goes
// through `handleKeyEvent`, which lets the session's local shortcuts take it first, swallows it
// in view-only and camera sessions and while the core captures the keyboard itself (any input
// source but "Input source 2"), keeps the local modifier flags and the releases of held
// modifiers, and hands the rest to the core as UI key events (character, USB HID usage, lock
// modes). `enterOrLeave` replays the held modifiers' releases when the image's keyboard context
// starts or ends, and on leaving those of every other key sent down and not yet up. Owned by the session's `FFI`, which it holds weakly; the lock states and held
// keys come from the window's `KeyboardState`. Relative mouse mode is the session's
// `RelativeMouseModel`, reached through the block of operations below. GUI thread.
#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QVariantMap>

#include <functional>

#include "ui/models/key_event.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/pointer_kind.h"
#include "ui/models/remote_window_coords.h"
#include "ui/utils/relative_mouse_accumulator.h"

namespace vantor::ui {

class FFI;
class LocalUiShortcutDispatcher;
class RelativeMouseModel;
class RawTouchGestureDetectorRegionState;

// Mouse input: the buttons a message names by member, the pointer kinds, and the events the
// image's pointer region hands over. Button bits: 1 primary, 2 secondary, 4 middle, 8 back,
// 16 forward.
enum class MouseButtons { left, right, wheel, back };
QString mouseButtonsName(MouseButtons button);
QString pointerKindName(PointerKind kind);
struct ImagePointerEvent {
  PointerKind kind = PointerKind::mouse;
  int buttons = 0;
  QPointF position;       // in the window
  QPointF localPosition;  // in the pointer region
};
struct PanZoomEvent {
  QPointF position;    // in the window
  QPointF panDelta;    // of this update
  double scale = 1.0;  // pinch scale since the gesture started
};

// The named flags of `InputModel::handleMouse`.
struct MouseFlags {
  bool edgeScroll = false;
  bool moveCanvas = true;
  bool onExit = false;
};

class InputModel {
 public:
  // The slots of `toReleaseKeys`.
  enum class ModifierSlot { leftShift, rightShift, leftControl, rightControl, leftAlt, rightAlt, leftMeta, rightMeta, super };
  static constexpr int kModifierSlots = 9;
  // The slot of a modifier key: the logical key names the kind, the physical key the side
  // (Super_L and Super_R share the Super slot); nothing for other keys.
  static std::optional<ModifierSlot> modifierSlot(const KeyEvent& event);

  explicit InputModel(std::weak_ptr<FFI> parent);
  virtual ~InputModel();
  InputModel(const InputModel&) = delete;
  InputModel& operator=(const InputModel&) = delete;

  // Always handled: no key event of the image goes on to the window's other handlers.
  bool handleKeyEvent(const KeyEvent& event);
  void handleKeyDownEventModifiers(const KeyEvent& event);
  void handleKeyUpEventModifiers(const KeyEvent& event);
  // Sends one key to the core, not awaited.
  void newKeyboardMode(const QString& character, int32_t usbHid, bool downOrUp);
  // Caps Lock 2, Num Lock 4, Scroll Lock 8.
  int buildLockModes() const;
  void resetModifiers();
  void enterOrLeave(bool enter);
  QCoro::Task<> updateKeyboardMode();

  bool keyboardPerm() const;
  bool isViewOnly() const;
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;

  // The session's own shortcut matching while no key goes to the core.
  bool tryDispatchUiShortcut(const KeyEvent& event);
  std::optional<QString> matchUiShortcut(uint32_t physicalKey, bool alt, bool command, bool ctrl, bool shift) const;
  void syncUiShortcutModifiersAfterViewOnly(uint32_t physicalKey);
  void restoreUiShortcutModifiers(const KeyEvent& event);

  // ---- Mouse, wheel and trackpad (input_model_mouse.cpp) ----
  static constexpr Millis kPeerControlHold{1000};
  static constexpr double kPeerControlReleaseDistance = 12;
  static constexpr Millis kMobileAppsHold{500};

  void onPointDownImage(const ImagePointerEvent& event);
  void onPointUpImage(const ImagePointerEvent& event);
  void onPointMoveImage(const ImagePointerEvent& event);
  void onPointHoverImage(const ImagePointerEvent& event);
  // A scroll delta in the scrolling sense: positive y scrolls down.
  void onPointerSignalImage(QPointF scrollDelta);
  void onPointerPanZoomStart(const PanZoomEvent& event);
  void onPointerPanZoomUpdate(const PanZoomEvent& event);
  void onPointerPanZoomEnd(const PanZoomEvent& event);
  // Sends the message of a pointer event ("mousedown", "mouseup", "mousemove") at a local
  // position; the message as sent, none when nothing was sent.
  std::optional<MouseMessage> handleMouse(int buttons, const QString& type, QPointF position, MouseFlags flags = {});
  std::optional<MouseMessage> processEventToPeer(int buttons, const QString& type, QPointF position,
                                                 MouseFlags flags = {});
  std::optional<MouseMessage> refreshMousePos();
  // Moves the peer's pointer onto the shown display's edge nearest to `position`.
  std::optional<MouseMessage> tryMoveEdgeOnExit(QPointF position);
  // A local position in the peer's display space (or, during a drag into another window of the
  // peer, in that window's); the canvas follows a move.
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type, double x,
                                                double y, int buttons = 1, MouseFlags flags = {});
  MouseMessage& modify(MouseMessage& message) const;
  QCoro::Task<> sendMouse(QString type, MouseButtons button);
  QCoro::Task<> moveMouse(double x, double y);
  void handlePointerEvent(const QString& type, QPointF offset);
  QCoro::Task<> updateTrackpadSpeed();
  // Stops a running fling now; never waits on the GUI thread.
  void waitLastFlingDone();
  void tap(MouseButtons button);
  QCoro::Task<> tapHidKey(int32_t usbHid);
  // The mobile peer's keys of the shell's action bar.
  virtual void onMobileBack();
  virtual void onMobileHome();
  virtual void onMobileApps();
  void onMobileVolumeUp();
  void onMobileVolumeDown();
  void onMobilePower();
  void disposeSideButtonTracking();
  bool showMyCursor() const;
  bool useEdgeScroll() const;

  // Touch: button presses and releases, wheel steps (input_model_touch.cpp).
  void tapDown(MouseButtons button);
  void tapUp(MouseButtons button);
  // One wheel step; sent even without the keyboard permission, never for a camera view.
  void scroll(int y);

  QString keyboardMode;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  std::array<std::optional<KeyEvent>, kModifierSlots> toReleaseKeys;
  bool movedSinceEnter = false;
  bool pointerInImage = false;
  const QUuid sessionId;

  // Relative mouse mode, forwarded to the session's `RelativeMouseModel`.
  bool setRelativeMouseMode(bool on);
  void toggleRelativeMouseMode();
  void updatePointerLockCenter();
  void updateImageWidgetSize(QSizeF size);
  bool isRelativeMouseModeSupported() const;
  void onWindowFocus();
  void onWindowBlur();
  // The core's keyboard grab took the exit chord: the peer gets every modifier released first.
  void exitRelativeMouseModeWithKeyRelease();
  void disposeRelativeMouseMode();
  // One-finger touch pans: whole pixels go out, the fractions are kept.
  QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy);
  void updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition);
  bool handleRelativeMouseMove(QPointF localPosition);
  QCoro::Task<> sendRelativeMouseButton(QVariantMap event);
  // The modifiers held, as "ctrl", "shift", "alt", "command" with "true".
  QVariantMap modify(QVariantMap message) const;
  // Shared with the toolbar; written per peer into the window's `relativeMouseModeState`.
  const std::shared_ptr<Observable<bool>> relativeMouseMode = std::make_shared<Observable<bool>>(false);
  // Set by the remote page to drop its pending lock-centre update when the mode ends.
  std::function<void()> cancelPointerLockCenterDebounce;

  // Mouse state.
  QPointF lastPanDelta;
  bool flingStopRequested = true;
  bool flingActive = false;
  UiTimer flingTimer;
  Millis flingStepMs{30};
  double linuxPanFactor = 0.06;
  double windowsPanFactor = 2.5;
  int trackpadSpeed = 100;
  double trackpadSpeedScale = 1.0;
  QPointF linuxPanRemainder;
  double lastPinchScale = 1.0;
  Observable<bool> mouseInImage{false};
  int lastButtons = 0;
  int peerHeldButtons = 0;
  QPointF lastPointerPos;
  bool frameQueryPending = false;
  std::optional<QRectF> windowFrame;
  std::vector<RemoteWindowCoords> otherRemoteWindows;

 private:
  LocalUiShortcutDispatcher& localUiShortcuts();
  bool cameraView() const;
  bool& flagOf(ModifierSlot slot);
  void initRelativeMouse();


  // Mouse helpers (input_model_mouse.cpp).
  struct MouseEventMap {
    int buttons = 0;
    QString type;
  };
  MouseEventMap mouseEvent(const ImagePointerEvent& event, const QString& type);
  // A press or release, to the relative model when it is on.
  void sendButton(const MouseEventMap& map, QPointF position, bool relative);
  bool blocked() const;
  bool checkPeerControlProtected(double x, double y);
  void sendMouseText(const QString& text);
  void sendPointer(QJsonObject message);
  void scheduleFling(QPointF velocity);
  QCoro::Task<> queryWindowFrame();
  uint64_t pressCount_ = 0;  // settles a frame query that a later press overtook
  // Relative mouse mode's side of the pointer path.
  bool relativeMouseModeOn() const;
  // The message keys of the modifiers held, in the order messages carry them.
  QStringList heldModifierKeys() const;

  std::weak_ptr<FFI> parent_;
  std::unique_ptr<LocalUiShortcutDispatcher> localUiShortcuts_;
  // Releases of the other keys sent down and not yet up, in press order: the window gets no
  // release of a key held while the keyboard leaves the image, so `enterOrLeave` sends them.
  std::vector<KeyEvent> heldKeyReleases_;

  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  Subscription relativeModeWorker_;
  RelativeMouseAccumulator mobileMoveRemainder_ = RelativeMouseAccumulator::unclamped();
};

}  // namespace vantor::ui
