#include "ui/models/input_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QDebug>
#include <QJsonArray>
#include <QtCore/qnamespace.h>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"
#include "ui/models/ffi.h"
#include "ui/models/local_ui_shortcuts.h"
#include "ui/models/relative_mouse_model.h"
#include "ui/models/state_model.h"
#include "ui/models/shortcut_model.h"
#include "ui/native/hid_keys.h"
#include "ui/native/keyboard_state.h"

namespace vantor::ui {
namespace {

QUuid sessionIdOf(const std::weak_ptr<FFI>& parent) {
  std::shared_ptr<FFI> session = parent.lock();
  return session ? session->sessionId() : QUuid();
}

bool holds(const std::vector<uint32_t>& pressed, uint32_t left, uint32_t right) {
  return std::find(pressed.begin(), pressed.end(), left) != pressed.end() ||
         std::find(pressed.begin(), pressed.end(), right) != pressed.end();
}

int32_t lowUsage(uint32_t usage) { return static_cast<int32_t>(usage & 0xFFFF); }

// The logical key of a modifier's physical key, for the release kept while it is held.
int modifierLogicalKey(uint32_t usage) {
  switch (usage) {
    case kHidLeftShift:
    case kHidRightShift: return Qt::Key_Shift;
    case kHidLeftControl:
    case kHidRightControl: return Qt::Key_Control;
    case kHidLeftAlt:
    case kHidRightAlt: return Qt::Key_Alt;
    case kHidLeftMeta:
    case kHidRightMeta: return Qt::Key_Meta;
    default: return 0;
  }
}

}  // namespace

std::optional<InputModel::ModifierSlot> InputModel::modifierSlot(const KeyEvent& event) {
  const bool right = event.physicalKey == kHidRightShift || event.physicalKey == kHidRightControl ||
                     event.physicalKey == kHidRightAlt || event.physicalKey == kHidRightMeta;
  switch (event.logicalKey) {
    case Qt::Key_Shift: return right ? ModifierSlot::rightShift : ModifierSlot::leftShift;
    case Qt::Key_Control: return right ? ModifierSlot::rightControl : ModifierSlot::leftControl;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return right ? ModifierSlot::rightAlt : ModifierSlot::leftAlt;
    case Qt::Key_Meta: return right ? ModifierSlot::rightMeta : ModifierSlot::leftMeta;
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return ModifierSlot::super;
    default: return std::nullopt;
  }
}

InputModel::InputModel(std::weak_ptr<FFI> parent) : sessionId(sessionIdOf(parent)), parent_(std::move(parent)) {
  initRelativeMouse();
}

InputModel::~InputModel() = default;

bool& InputModel::flagOf(ModifierSlot slot) {
  switch (slot) {
    case ModifierSlot::leftShift:
    case ModifierSlot::rightShift: return shift;
    case ModifierSlot::leftControl:
    case ModifierSlot::rightControl: return ctrl;
    case ModifierSlot::leftAlt:
    case ModifierSlot::rightAlt: return alt;
    default: return command;
  }
}

LocalUiShortcutDispatcher& InputModel::localUiShortcuts() {
  if (!localUiShortcuts_) {
    std::shared_ptr<FFI> parent = parent_.lock();
    std::weak_ptr<FFI> weak = parent_;
    localUiShortcuts_ = std::make_unique<LocalUiShortcutDispatcher>(parent->window(), [weak](const QString& action) {
      std::shared_ptr<FFI> session = weak.lock();
      if (session && !session->closed()) session->shortcutModel().onTriggered(action);
    });
  }
  return *localUiShortcuts_;
}

bool InputModel::cameraView() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && parent->connType() == ConnType::kViewCamera;
}

bool InputModel::keyboardPerm() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && parent->ffiModel().keyboard();
}

bool InputModel::isViewOnly() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && !parent->id().isEmpty() && parent->ffiModel().peerStates(parent->id()).viewOnly();
}

std::optional<QString> InputModel::peerPlatform() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return std::nullopt;
  return parent->ffiModel().pi().platform;
}

QString InputModel::peerVersion() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent ? parent->ffiModel().pi().version : QString();
}

bool InputModel::handleKeyEvent(const KeyEvent& event) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return true;
  if (localUiShortcuts().tryDispatch(event)) return true;
  if (isViewOnly()) {
    // Relative mouse mode still holds the pointer: its exit chord gives it back here too. The
    // flags do not follow the keys while view-only, so Control is read from the keyboard.
    const std::vector<uint32_t> pressed = KeyboardState::of(parent->window()).pressedKeys();
    if (relativeMouse_ &&
        relativeMouse_->handleKeyEvent(event, false, false, holds(pressed, kHidLeftControl, kHidRightControl)))
      return true;
    tryDispatchUiShortcut(event);
    return true;
  }
  if (cameraView() || !isInputSourceUi(parent->window())) return true;
  syncUiShortcutModifiersAfterViewOnly(event.physicalKey);
  if (relativeMouse_ && relativeMouse_->handleKeyEvent(event, alt, command, ctrl)) return true;
  if (event.isUp()) {
    handleKeyUpEventModifiers(event);
  } else if (event.isDown()) {
    handleKeyDownEventModifiers(event);
  }
  restoreUiShortcutModifiers(event);
  if (!modifierSlot(event)) {
    const auto same = [&event](const KeyEvent& held) { return held.physicalKey == event.physicalKey; };
    if (event.isUp()) {
      std::erase_if(heldKeyReleases_, same);
    } else if (event.isDown() && std::none_of(heldKeyReleases_.begin(), heldKeyReleases_.end(), same)) {
      heldKeyReleases_.push_back(KeyEvent{KeyEventKind::up, event.physicalKey, event.logicalKey, QString(), event.timestamp});
    }
  }
  newKeyboardMode(event.character, lowUsage(event.physicalKey), !event.isUp());
  return true;
}

void InputModel::handleKeyDownEventModifiers(const KeyEvent& event) {
  const std::optional<ModifierSlot> slot = modifierSlot(event);
  if (!slot) return;
  flagOf(*slot) = true;
  toReleaseKeys[static_cast<size_t>(*slot)] =
      KeyEvent{KeyEventKind::up, event.physicalKey, event.logicalKey, QString(), event.timestamp};
}

void InputModel::handleKeyUpEventModifiers(const KeyEvent& event) {
  const std::optional<ModifierSlot> slot = modifierSlot(event);
  if (!slot) return;
  flagOf(*slot) = false;
  toReleaseKeys[static_cast<size_t>(*slot)].reset();
}

void InputModel::newKeyboardMode(const QString& character, int32_t usbHid, bool downOrUp) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending =
      bridge->sessionHandleUiKeyEvent(sessionId, character, usbHid, buildLockModes(), downOrUp);
}

int InputModel::buildLockModes() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return 0;
  const LockStates locks = KeyboardState::of(parent->window()).lockStates();
  return (locks.capsLock ? 2 : 0) | (locks.numLock ? 4 : 0) | (locks.scrollLock ? 8 : 0);
}

void InputModel::resetModifiers() {
  shift = ctrl = alt = command = false;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (parent && parent->closed() && localUiShortcuts_) localUiShortcuts_->clear();
}

void InputModel::enterOrLeave(bool enter) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  const std::array<std::optional<KeyEvent>, kModifierSlots> held = toReleaseKeys;
  for (const std::optional<KeyEvent>& release : held) {
    if (release) handleKeyEvent(*release);
  }
  // Leaving, the keys they modify too, so that none stays pressed (and repeating) at the peer:
  // the window reports no release once the keyboard has left.
  if (!enter) {
    const std::vector<KeyEvent> keys = std::exchange(heldKeyReleases_, {});
    for (const KeyEvent& release : keys) handleKeyEvent(release);
  }
  movedSinceEnter = false;
  pointerInImage = enter;
  flingTimer.stop();
  if (!enter) resetModifiers();
  if (relativeMouse_) relativeMouse_->onEnterOrLeaveImage(enter);
  bridge::Bridge* bridge = parent->window().bridge();
  if (!bridge) return;
  if (!isInputSourceUi(parent->window())) {
    const bridge::BridgeResult<bridge::Unit> told = bridge->sessionEnterOrLeave(sessionId, enter);
    if (!told) qDebug().noquote() << "enter or leave: " + told.error().message;
  }
  if (enter) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> current = bridge->setCurSessionId(sessionId);
  }
}

QCoro::Task<> InputModel::updateKeyboardMode() {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) co_return;
  std::weak_ptr<FFI> weak = parent_;
  parent.reset();
  QCoro::Task<bridge::BridgeResult<std::optional<QString>>> asking = bridge->sessionGetKeyboardMode(sessionId);
  const bridge::BridgeResult<std::optional<QString>> mode = co_await asking;
  if (weak.expired()) co_return;
  keyboardMode = mode && mode.value() ? *mode.value() : QString("legacy");
}

bool InputModel::tryDispatchUiShortcut(const KeyEvent& event) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return false;
  WindowContext& window = parent->window();
  // Control plays the primary role here and Super the "ctrl" one.
  const LocalUiShortcutDispatcher::Match match = [this, &window, key = event.physicalKey] {
    const std::vector<uint32_t> pressed = KeyboardState::of(window).pressedKeys();
    return matchUiShortcut(key, holds(pressed, kHidLeftAlt, kHidRightAlt),
                           holds(pressed, kHidLeftControl, kHidRightControl),
                           holds(pressed, kHidLeftMeta, kHidRightMeta), holds(pressed, kHidLeftShift, kHidRightShift));
  };
  return localUiShortcuts().tryDispatch(event, match, isViewOnly());
}

std::optional<QString> InputModel::matchUiShortcut(uint32_t physicalKey, bool alt, bool command, bool ctrl,
                                                   bool shift) const {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent || cameraView()) return std::nullopt;
  const std::optional<QString> name = physicalKeyName(physicalKey);
  if (!name) return std::nullopt;
  const ShortcutConfig config = ShortcutModel::config(parent->window(), true);
  if (!config.enabled || config.passThrough) return std::nullopt;
  QStringList pressed;
  if (command) pressed.append("primary");
  if (ctrl) pressed.append("ctrl");
  if (alt) pressed.append("alt");
  if (shift) pressed.append("shift");
  for (const QJsonObject& binding : config.bindings) {
    const QJsonValue action = binding.value("action");
    const QStringList mods = canonicalShortcutModsForSave(shortcutModSetFrom(binding.value("mods")));
    if (action.isString() && binding.value("key").toString() == *name && !mods.isEmpty() && mods == pressed)
      return action.toString();
  }
  return std::nullopt;
}

void InputModel::syncUiShortcutModifiersAfterViewOnly(uint32_t physicalKey) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent || !isInputSourceUi(parent->window())) return;
  const std::vector<uint32_t> pressed = KeyboardState::of(parent->window()).pressedKeys();
  if (!localUiShortcuts().resumeModifiersAfterViewOnly(physicalKey, pressed)) return;
  ctrl = holds(pressed, kHidLeftControl, kHidRightControl);
  alt = holds(pressed, kHidLeftAlt, kHidRightAlt);
  shift = holds(pressed, kHidLeftShift, kHidRightShift);
  command = holds(pressed, kHidLeftMeta, kHidRightMeta);
}

void InputModel::restoreUiShortcutModifiers(const KeyEvent& event) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  const std::vector<uint32_t> pressed = KeyboardState::of(parent->window()).pressedKeys();
  for (uint32_t key : localUiShortcuts().takeModifiersToRestore(event, pressed)) {
    newKeyboardMode("", lowUsage(key), true);
    // The peer holds it again: leaving the image must release it like any other held modifier.
    handleKeyDownEventModifiers(KeyEvent{KeyEventKind::down, key, modifierLogicalKey(key), QString(), event.timestamp});
  }
}

// ---- Relative mouse mode ----

void InputModel::initRelativeMouse() {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  RelativeMouseModel::Session session{
      .sessionId = sessionId,
      .relativeMouseMode = relativeMouseMode,
      .keyboardPerm = [this] { return keyboardPerm(); },
      .isViewCamera = [this] { return cameraView(); },
      .isViewOnly = [this] { return isViewOnly(); },
      .peerVersion = [this] { return peerVersion(); },
      .modify = [this](QVariantMap message) { return modify(std::move(message)); },
      .getPointerInImage = [this] { return pointerInImage; },
      .setPointerInImage = [this](bool in) { pointerInImage = in; },
  };
  relativeMouse_ = std::make_unique<RelativeMouseModel>(parent->window(), std::move(session));
  relativeMouse_->onDisabled = [this] {
    if (cancelPointerLockCenterDebounce) cancelPointerLockCenterDebounce();
  };
  WindowContext* window = &parent->window();
  relativeModeWorker_ = relativeMouseMode->listen([this, window](bool on) {
    std::shared_ptr<FFI> session = parent_.lock();
    if (!session || session->id().isEmpty()) return;
    if (std::shared_ptr<StateGlobal> state = window->registry().find<StateGlobal>()) {
      QMap<QString, bool> modes = state->relativeMouseModeState()();
      modes.insert(session->id(), on);
      state->relativeMouseModeState().set(modes);
    }
  });
}

QVariantMap InputModel::modify(QVariantMap message) const {
  for (const QString& key : heldModifierKeys()) message.insert(key, "true");
  return message;
}

bool InputModel::setRelativeMouseMode(bool on) { return relativeMouse_ && relativeMouse_->setRelativeMouseMode(on); }
void InputModel::toggleRelativeMouseMode() {
  if (relativeMouse_) relativeMouse_->toggleRelativeMouseMode();
}
void InputModel::updatePointerLockCenter() {
  if (relativeMouse_) relativeMouse_->updatePointerLockCenter();
}
void InputModel::updateImageWidgetSize(QSizeF size) {
  if (relativeMouse_) relativeMouse_->updateImageWidgetSize(size);
}
bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_ && relativeMouse_->isSupported(); }
void InputModel::onWindowFocus() {
  if (relativeMouse_) relativeMouse_->onWindowFocus();
}
void InputModel::onWindowBlur() {
  if (relativeMouse_) relativeMouse_->onWindowBlur();
}
void InputModel::updatePointerRegionTopLeftGlobal(QPointF windowPosition, QPointF localPosition) {
  if (relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(windowPosition, localPosition);
}
bool InputModel::handleRelativeMouseMove(QPointF localPosition) {
  return relativeMouse_ && relativeMouse_->handleRelativeMouseMove(localPosition);
}

QCoro::Task<> InputModel::sendRelativeMouseButton(QVariantMap event) {
  if (!relativeMouse_) co_return;
  QCoro::Task<> sending = relativeMouse_->sendRelativeMouseButton(std::move(event));
  co_await sending;
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode->value()) return;
  std::shared_ptr<FFI> parent = parent_.lock();
  if (bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr) {
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> releasing =
          bridge->sessionInputKey(sessionId, name, false, false, false, false, false, false);
    }
  }
  resetModifiers();
  setRelativeMouseMode(false);
}

void InputModel::disposeRelativeMouseMode() {
  if (relativeMouse_) relativeMouse_->dispose();
  cancelPointerLockCenterDebounce = nullptr;
  relativeModeWorker_.cancel();
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent || parent->id().isEmpty()) return;
  if (std::shared_ptr<StateGlobal> state = parent->window().registry().find<StateGlobal>()) {
    QMap<QString, bool> modes = state->relativeMouseModeState()();
    if (modes.remove(parent->id()) > 0) state->relativeMouseModeState().set(modes);
  }
}

QCoro::Task<> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || cameraView() || !isRelativeMouseModeSupported() || !relativeMouseMode->value()) co_return;
  const std::optional<RelativeMouseDelta> whole = mobileMoveRemainder_.add(dx, dy);
  if (!whole) co_return;
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge) co_return;
  const QString text = RelativeMouseModel::messageText(modify(RelativeMouseModel::relativeMove(whole->dx, whole->dy)));
  parent.reset();
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(sessionId, text);
  co_await sending;
}

// ---- end of relative mouse mode ----

}  // namespace vantor::ui
