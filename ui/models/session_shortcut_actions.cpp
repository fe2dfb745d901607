#include "ui/models/session_shortcut_actions.h"

#include <QDebug>
#include <QVariantList>

#include <functional>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/common/window_frames.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/session_models.h"
#include "ui/models/shortcut_model.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {
namespace {

using Body = std::function<QCoro::Task<>(std::weak_ptr<FFI>)>;

// The handler runs its body on a copy held by the coroutine, so replacing the registration while
// it waits leaves it intact.
QCoro::Task<> runBody(std::weak_ptr<FFI> weak, Body body) { co_await body(std::move(weak)); }

ShortcutModel::Handler handler(std::weak_ptr<FFI> weak, Body body) {
  return [weak, body]() { return runBody(weak, body); };
}

QString privacyImplOn(FFI& ffi) {
  std::shared_ptr<Observable<QString>> state = PrivacyModeState::find(ffi.window().registry(), ffi.id());
  return state ? state->value() : QString();
}

bool viewOnly(FFI& ffi) { return ffi.ffiModel().peerStates(ffi.id()).viewOnly(); }

QCoro::Task<> switchDisplayBy(std::weak_ptr<FFI> weak, int delta) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !displaySwitchAllowedInPrivacyMode(*ffi)) co_return;
  const PeerInfo& pi = ffi->ffiModel().pi();
  const std::optional<int> next = nextDisplayBy(pi.currentDisplay, pi.displaysCount(), delta);
  if (!next) co_return;
  co_await openDisplay(std::move(ffi), *next, false);
}

QCoro::Task<> showAllDisplays(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !displaySwitchAllowedInPrivacyMode(*ffi)) co_return;
  const PeerInfo& pi = ffi->ffiModel().pi();
  if (!pi.isSupportMultiUiSession || pi.displaysCount() <= 1 || pi.currentDisplay == -1) co_return;
  co_await openDisplay(std::move(ffi), -1);
}

void switchTabBy(DesktopTabController& controller, const QString& peerId, int delta) {
  const int count = controller.length();
  if (count < 2) return;
  const std::vector<TabInfo>& tabs = controller.tabs();
  for (int i = 0; i < count; ++i) {
    if (tabs[i].key == peerId) {
      controller.jumpTo(((i + delta) % count + count) % count);
      return;
    }
  }
}

QCoro::Task<> closeTab(QString peerId, QPointer<DesktopTabController> controller) {
  if (!controller) co_return;
  const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(peerId, *controller);
  if (!cancelled && controller) controller->closeBy(peerId);
}

// What the core reads back of the session option `name` (absent is off); none once the session
// is gone.
QCoro::Task<std::optional<bool>> readToggle(std::weak_ptr<FFI> weak, QString name) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) co_return std::nullopt;
  const QUuid session = ffi->sessionId();
  ffi.reset();
  const bridge::BridgeResult<std::optional<bool>> read = co_await bridge->sessionGetToggleOption(session, name);
  if (!weak.lock()) co_return std::nullopt;
  co_return read && read.value().value_or(false);
}

QCoro::Task<std::optional<bool>> toggleAndRead(std::weak_ptr<FFI> weak, QString name) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) co_return std::nullopt;
  const QUuid session = ffi->sessionId();
  ffi.reset();
  co_await bridge->sessionToggleOption(session, name);
  co_return co_await readToggle(weak, name);
}

void setViewOnlyOf(std::weak_ptr<FFI> weak, bool on) {
  if (std::shared_ptr<FFI> ffi = weak.lock()) ffi->ffiModel().peerStates(ffi->id()).setViewOnly(on);
}

void setShowMyCursorOf(std::weak_ptr<FFI> weak, bool on) {
  if (std::shared_ptr<FFI> ffi = weak.lock()) ffi->ffiModel().setShowMyCursor(on);
}

QCoro::Task<> toggleShowMyCursor(std::weak_ptr<FFI> weak) {
  const std::optional<bool> show = co_await toggleAndRead(weak, "show-my-cursor");
  if (!show) co_return;
  setShowMyCursorOf(weak, *show);
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !*show || viewOnly(*ffi)) co_return;
  ffi.reset();
  // Showing one's own cursor to the peer means no longer controlling it.
  const std::optional<bool> only = co_await toggleAndRead(weak, "view-only");
  if (only) setViewOnlyOf(weak, *only);
}

QCoro::Task<> toggleViewOnly(std::weak_ptr<FFI> weak) {
  const std::optional<bool> only = co_await toggleAndRead(weak, "view-only");
  if (!only) co_return;
  setViewOnlyOf(weak, *only);
  const std::optional<bool> show = co_await readToggle(weak, "show-my-cursor");
  if (show) setShowMyCursorOf(weak, *show);
}

QCoro::Task<> registerKeyboardMode(std::weak_ptr<FFI> weak, QString mode) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge || !ffi->ffiModel().keyboard() || viewOnly(*ffi)) co_return;
  const QUuid session = ffi->sessionId();
  auto supported = [bridge, session](const QString& name) {
    const bridge::BridgeResult<bool> answer = bridge->sessionIsKeyboardModeSupported(session, name);
    return answer && answer.value();
  };
  if (!supported(mode)) co_return;
  if (ffi->ffiModel().pi().isWayland() && mode != "map") co_return;
  if (isInputSourceUi(ffi->window()) && mode != (supported("map") ? "map" : "legacy")) co_return;
  ffi.reset();
  co_await bridge->sessionSetKeyboardMode(session, mode);
  if (std::shared_ptr<FFI> still = weak.lock()) co_await still->inputModel().updateKeyboardMode();
}

QCoro::Task<> toggleVoiceCall(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) co_return;
  const QUuid session = ffi->sessionId();
  const VoiceCallStatus status = voiceCallStatusOf(ffi->window(), session)->value();
  ffi.reset();
  if (status == VoiceCallStatus::kConnected || status == VoiceCallStatus::kWaitingForResponse) {
    co_await bridge->sessionCloseVoiceCall(session);
  } else {
    co_await bridge->sessionRequestVoiceCall(session);
  }
}

QCoro::Task<> toggleReverseMouseWheel(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge || !ffi->ffiModel().keyboard() || viewOnly(*ffi)) co_return;
  const QUuid session = ffi->sessionId();
  ffi.reset();
  const bridge::BridgeResult<std::optional<QString>> own = bridge->sessionGetReverseMouseWheelSync(session);
  QString value = own && own.value() ? *own.value() : QString();
  if (value.isEmpty()) {
    const bridge::BridgeResult<QString> fallback = bridge->mainGetUserDefaultOption("reverse_mouse_wheel");
    if (fallback) value = fallback.value();
  }
  co_await bridge->sessionSetReverseMouseWheel(session, value == "Y" ? "N" : "Y");
}

QCoro::Task<> plugOutVirtualDisplays(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge || ffi->connType() != ConnType::kDefaultConn || !showVirtualDisplayMenu(*ffi)) co_return;
  if (!privacyImplOn(*ffi).isEmpty()) co_return;
  const PeerInfo& pi = ffi->ffiModel().pi();
  if (pi.isAmyuniIdd() && pi.amyuniVirtualDisplayCount() == 0) co_return;
  const QUuid session = ffi->sessionId();
  ffi.reset();
  co_await bridge->sessionToggleVirtualDisplay(session, -1, false);
}

// Whether the user may turn privacy mode `implKey` on or off now; asks for display 1 first
// where the implementation needs it.
bool checkPrivacyModeAllowed(FFI& ffi, const QString& implKey) {
  FfiModel& model = ffi.ffiModel();
  if (ffi.connType() != ConnType::kDefaultConn || viewOnly(ffi)) return false;
  const QString on = privacyImplOn(ffi);
  if (on.isEmpty() && !(model.pi().features.privacyMode && model.keyboard())) return false;
  if (implKey == on) return true;
  const Permissions& permissions = model.permissions();
  if (permissions.contains("privacy_mode") && !permissions.value("privacy_mode")) return false;
  if (allowDisplaySwitchInPrivacyMode(ffi.window(), model.pi(), implKey)) return true;
  bridge::Bridge* bridge = ffi.window().bridge();
  const bridge::BridgeResult<bool> multi =
      bridge ? bridge->sessionIsMultiUiSession(ffi.sessionId()) : bridge::BridgeResult<bool>(false);
  if (model.pi().currentDisplay == 0 && !(multi && multi.value())) return true;
  model.handleMsgBox({{"type", "custom-nook-nocancel-hasclose"},
                      {"title", "info"},
                      {"text", "Please switch to Display 1 first"},
                      {"link", ""}},
                     ffi.sessionId(), ffi.id());
  return false;
}

QCoro::Task<> togglePrivacyImpl(std::weak_ptr<FFI> weak, QString tipKey) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) co_return;
  const std::optional<QString> key = findPrivacyImpl(ffi->ffiModel().pi(), tipKey);
  if (!key || !checkPrivacyModeAllowed(*ffi, *key)) co_return;
  const bool on = *key != privacyImplOn(*ffi);
  const QUuid session = ffi->sessionId();
  ffi.reset();
  co_await bridge->sessionTogglePrivacyMode(session, *key, on);
}

QCoro::Task<> privacyMode1(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  bridge::Bridge* bridge = ffi ? ffi->window().bridge() : nullptr;
  if (!bridge) co_return;
  // Older peers list no implementations and know one privacy mode only.
  if (!ffi->ffiModel().pi().platformAdditions.contains("supported_privacy_mode_impl")) {
    if (!checkPrivacyModeAllowed(*ffi, "privacy_mode_impl_mag")) co_return;
    const QUuid session = ffi->sessionId();
    ffi.reset();
    co_await bridge->sessionToggleOption(session, "privacy-mode");
    co_return;
  }
  ffi.reset();
  co_await togglePrivacyImpl(weak, "privacy_mode_impl_mag_tip");
}

QCoro::Task<> toggleFullscreen(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) co_return;
  if (std::shared_ptr<StateGlobal> state = ffi->window().registry().find<StateGlobal>()) {
    state->setFullscreen(!state->fullscreen().value());
  }
  co_return;
}

QCoro::Task<> toggleChat(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) co_return;
  // The chat's conversations and overlay belong to the chat window.
  ffi->chatModel().changeCurrentKey(ffi->id(), ffi->chatModel().clientModeId());
  ffi->chatModel().toggleChatOverlay(std::nullopt);
  co_return;
}

}  // namespace

std::optional<int> nextDisplayBy(int current, int count, int delta) {
  if (count <= 1) return std::nullopt;
  if (current == -1) return delta < 1 ? count - 1 : 0;
  return ((current + delta) % count + count) % count;
}

QCoro::Task<> openDisplay(std::shared_ptr<FFI> ffi, int display, bool updateCursorPos) {
  if (!ffi) co_return;
  WindowContext& window = ffi->window();
  bridge::Bridge* bridge = window.bridge();
  const PeerInfo& pi = ffi->ffiModel().pi();
  if (bridge && pi.isSupportMultiUiSession) {
    const bridge::BridgeResult<std::optional<QString>> individual =
        bridge->sessionGetDisplaysAsIndividualWindows(ffi->sessionId());
    if (individual && individual.value() == QString("Y")) {
      if (MultiWindowHost* host = window.windowHost()) {
        DesktopMultiWindow windows(*host, window.id());
        openMonitorInNewTabOrWindow(windows, window.id(), static_cast<int>(window.launch().windowType), display,
                                    ffi->id(), pi.displaysCount());
      }
      co_return;
    }
  }
  std::weak_ptr<FFI> weak = ffi;
  QCoro::Task<> opening = ffi->ffiModel().openMonitorInTheSameTab(display, true, updateCursorPos);
  ffi.reset();
  co_await opening;
}

bool displaySwitchAllowedInPrivacyMode(FFI& ffi) {
  const QString on = privacyImplOn(ffi);
  return on.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi.window(), ffi.ffiModel().pi(), on);
}

std::optional<QString> findPrivacyImpl(const PeerInfo& pi, const QString& tipKey) {
  const QVariant list = pi.platformAdditions.value("supported_privacy_mode_impl");
  for (const QVariant& entry : list.toList()) {
    const QVariantList pair = entry.toList();
    if (entry.canConvert<QVariantList>() && pair.size() >= 2 && pair.at(1).toString() == tipKey) {
      return pair.at(0).toString();
    }
  }
  return std::nullopt;
}

void registerSessionShortcutActions(std::shared_ptr<FFI> ffi, DesktopTabController* tabController,
                                    std::shared_ptr<ToolbarState> toolbarState) {
  if (!ffi) return;
  ShortcutModel& shortcuts = ffi->shortcutModel();
  const std::weak_ptr<FFI> weak = ffi;
  const QString peerId = ffi->id();
  auto add = [&](const char* id, Body body) { shortcuts.registerAction(id, handler(weak, std::move(body))); };
  auto step = [](int delta) { return [delta](std::weak_ptr<FFI> w) { return switchDisplayBy(std::move(w), delta); }; };
  auto mode = [](const char* name) {
    return [name](std::weak_ptr<FFI> w) { return registerKeyboardMode(std::move(w), name); };
  };

  add("toggle_fullscreen", toggleFullscreen);
  add("switch_display_next", step(1));
  add("switch_display_prev", step(-1));
  add("switch_display_all", showAllDisplays);
  if (tabController) {
    QPointer<DesktopTabController> tabs = tabController;
    auto tabStep = [tabs, peerId](int delta) {
      return [tabs, peerId, delta](std::weak_ptr<FFI>) -> QCoro::Task<> {
        if (tabs) switchTabBy(*tabs, peerId, delta);
        co_return;
      };
    };
    add("switch_tab_next", tabStep(1));
    add("switch_tab_prev", tabStep(-1));
    add("close_tab", [tabs, peerId](std::weak_ptr<FFI>) { return closeTab(peerId, tabs); });
  }
  if (toolbarState) {
    const std::weak_ptr<ToolbarState> state = toolbarState;
    add("toggle_toolbar", [state](std::weak_ptr<FFI> w) -> QCoro::Task<> {
      std::shared_ptr<ToolbarState> toolbar = state.lock();
      std::shared_ptr<FFI> session = w.lock();
      if (toolbar && session) co_await toolbar->switchHide(session->sessionId());
    });
    add("pin_toolbar", [state](std::weak_ptr<FFI>) -> QCoro::Task<> {
      if (std::shared_ptr<ToolbarState> toolbar = state.lock()) co_await toolbar->switchPin();
    });
  }
  add("toggle_chat", toggleChat);
  add("toggle_voice_call", toggleVoiceCall);
  add("toggle_show_my_cursor", toggleShowMyCursor);
  add("keyboard_mode_map", mode("map"));
  add("keyboard_mode_translate", mode("translate"));
  add("keyboard_mode_legacy", mode("legacy"));
  add("plug_out_all_virtual_displays", plugOutVirtualDisplays);
  add("privacy_mode_1", privacyMode1);
  add("privacy_mode_2", [](std::weak_ptr<FFI> w) {
    return togglePrivacyImpl(std::move(w), "privacy_mode_impl_virtual_display_tip");
  });
  add("toggle_view_only", toggleViewOnly);
  add("toggle_reverse_mouse_wheel", toggleReverseMouseWheel);
  add("toggle_relative_mouse_mode", [](std::weak_ptr<FFI> w) -> QCoro::Task<> {
    if (std::shared_ptr<FFI> session = w.lock()) session->inputModel().toggleRelativeMouseMode();
    co_return;
  });
}

}  // namespace vantor::ui
