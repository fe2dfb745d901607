// How the user's keys reach the peer of one session: every key event of the remote image goes
// through `handleKeyEvent`, which lets the session's local shortcuts take it first, swallows it
// in view-only and camera sessions and while the core captures the keyboard itself (any input
// source but "Input source 2"), keeps the local modifier flags and the releases of held
// modifiers, and hands the rest to the core as UI key events (character, USB HID usage, lock
// modes). `enterOrLeave` replays the held modifiers' releases when the image's keyboard context
// starts or ends. Owned by the session's `FFI`, which it holds weakly; the lock states and held
// keys come from the window's `KeyboardState`. Relative mouse mode is the session's
// `RelativeMouseModel`, reached through the block of operations below. GUI thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <QPointF>
#include <QSizeF>
#include <QVariantMap>

#include <functional>

#include "ui/models/key_event.h"
#include "ui/models/native_model/observable.h"
#include "ui/utils/relative_mouse_accumulator.h"

namespace vantor::ui {

class FFI;
class LocalUiShortcutDispatcher;
class RelativeMouseModel;
class RawTouchGestureDetectorRegionState;

// Touch: the buttons of a tap; the message name is the member's name.
enum class MouseButtons { left, right, wheel, back };
QString mouseButtonName(MouseButtons button);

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

  // The mobile peer's keys of the shell's action bar.
  virtual void onMobileBack();
  virtual void onMobileHome();
  virtual void onMobileApps();

  // Touch: taps as button presses, wheel steps and hardware keys (input_model_touch.cpp).
  void tap(MouseButtons button);
  void tapDown(MouseButtons button);
  void tapUp(MouseButtons button);
  // One wheel step; sent even without the keyboard permission, never for a camera view.
  void scroll(int y);
  // The key-down of a USB HID usage, its key-up 100 ms later.
  QCoro::Task<> tapHidKey(int32_t code);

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

 private:
  LocalUiShortcutDispatcher& localUiShortcuts();
  bool cameraView() const;
  bool& flagOf(ModifierSlot slot);
  void standIn(const QString& call, QVariantList args = {});
  void initRelativeMouse();

  // Touch: stand-ins for the mouse and relative-mouse operations until those are joined here.
  friend class RawTouchGestureDetectorRegionState;
  void sendMouseStandIn(const QString& type, MouseButtons button);
  bool relativeMouseModeStandIn();
  void sendMobileRelativeMouseMoveStandIn(double dx, double dy);
  QJsonObject modifyStandIn(QJsonObject message);

  std::weak_ptr<FFI> parent_;
  std::unique_ptr<LocalUiShortcutDispatcher> localUiShortcuts_;

  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  Subscription relativeModeWorker_;
  RelativeMouseAccumulator mobileMoveRemainder_ = RelativeMouseAccumulator::unclamped();
};

}  // namespace vantor::ui
