#include "ui/common/widgets/toolbar.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui/common/screens.h"
#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/session_option_dialogs.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/peer_info.h"

namespace vantor::ui {
namespace {

bridge::Bridge* coreOf(FFI& ffi) { return ffi.window().bridge(); }

QString tr(FFI& ffi, const QString& text) { return translated(ffi.window(), text); }

bool granted(FFI& ffi, const QString& permission) { return ffi.ffiModel().permissions().value(permission, true); }

bool viewOnly(FFI& ffi) { return ffi.ffiModel().peerStates(ffi.id()).viewOnly(); }

bool isDefault(FFI& ffi) { return ffi.connType() == ConnType::kDefaultConn; }

bool versionAtLeast(FFI& ffi, const QString& version) {
  const BridgeResult<int64_t> cmp = versionCmp(ffi.window(), ffi.ffiModel().pi().version, version);
  return cmp && cmp.value() >= 0;
}

bool readToggle(FFI& ffi, const QString& key) {
  bridge::Bridge* core = coreOf(ffi);
  if (!core) return false;
  const BridgeResult<bool> read = core->sessionGetToggleOptionSync(ffi.sessionId(), key);
  return read && read.value();
}

QCoro::Task<> toggle(std::weak_ptr<FFI> weak, QString key) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !coreOf(*ffi)) co_return;
  auto flipping = coreOf(*ffi)->sessionToggleOption(ffi->sessionId(), key);
  co_await flipping;
}

// An optional text of the core; none, a failure or no core read as the empty text.
template <class Call>
QCoro::Task<QString> readText(std::shared_ptr<FFI> ffi, Call call) {
  bridge::Bridge* core = coreOf(*ffi);
  if (!core) co_return QString();
  auto asking = call(*core, ffi->sessionId());
  const auto answer = co_await asking;
  if (!answer) {
    qDebug().noquote() << "toolbar: core read failed: " + answer.error().message;
    co_return QString();
  }
  co_return answer.value().value_or(QString());
}

QString syncText(const BridgeResult<std::optional<QString>>& read) {
  return read ? read.value().value_or(QString()) : QString();
}

std::shared_ptr<Observable<QString>> privacyStateOf(FFI& ffi) {
  return PrivacyModeState::find(ffi.window().registry(), ffi.id());
}

QString privacyImpl(FFI& ffi) {
  std::shared_ptr<Observable<QString>> state = privacyStateOf(ffi);
  return state ? state->value() : QString();
}

bool isMultiUiSession(FFI& ffi) {
  bridge::Bridge* core = coreOf(ffi);
  if (!core) return false;
  const BridgeResult<bool> read = core->sessionIsMultiUiSession(ffi.sessionId());
  return read && read.value();
}

// Turning on an implementation that hides displays needs the first display shown, alone.
bool privacyDisplayCheck(FFI& ffi, const QString& implKey, bool on) {
  if (!on) return true;
  if (allowDisplaySwitchInPrivacyMode(ffi.window(), ffi.ffiModel().pi(), implKey)) return true;
  if (ffi.ffiModel().pi().currentDisplay == 0 && !isMultiUiSession(ffi)) return true;
  if (ffi.window().dialogManager()) {
    msgBox(ffi.window(), ffi.dialogManager(),
           MsgBoxRequest{.sessionId = ffi.sessionId().toString(QUuid::WithoutBraces),
                         .type = "custom-nook-nocancel-hasclose",
                         .title = "info",
                         .text = "Please switch to Display 1 first",
                         .link = ""});
  } else {
    qWarning().noquote() << "Please switch to Display 1 first";
  }
  return false;
}

struct PrivacyTime {
  QDateTime time = QDateTime::currentDateTime().addSecs(-3600);
};

// A handler working on a session held weakly: nothing once the session is gone.
template <class F>
auto weakly(std::shared_ptr<FFI> ffi, F body) {
  return [weak = std::weak_ptr<FFI>(ffi), body](auto value) {
    if (!value) return;
    if (std::shared_ptr<FFI> held = weak.lock()) body(held, *value);
  };
}

}  // namespace

void spawnTask(std::function<QCoro::Task<>()> task) {
  [](std::function<QCoro::Task<>()> run) -> QCoro::Task<> {
    QCoro::Task<> running = run();
    co_await running;
  }(std::move(task));
}

const QStringList& controlActionIds() {
  static const QStringList ids{"send_ctrl_alt_del", "restart_remote", "insert_lock",  "toggle_block_input",
                               "switch_sides",      "refresh",        "screenshot",   "reset_canvas",
                               "send_clipboard_keystrokes"};
  return ids;
}
const QStringList& keyboardToggleActionIds() {
  static const QStringList ids{"toggle_swap_ctrl_cmd", "toggle_swap_left_right_mouse"};
  return ids;
}
const QStringList& cursorToggleActionIds() {
  static const QStringList ids{"toggle_show_remote_cursor", "toggle_follow_remote_cursor",
                               "toggle_follow_remote_window", "toggle_zoom_cursor"};
  return ids;
}
const QStringList& displayToggleActionIds() {
  static const QStringList ids{"toggle_quality_monitor",        "toggle_mute",
                               "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
                               "toggle_lock_after_session_end", "toggle_true_color"};
  return ids;
}
const QStringList& viewStyleActionIds() {
  static const QStringList ids{"view_mode_original", "view_mode_adaptive", "view_mode_custom"};
  return ids;
}
const QStringList& imageQualityActionIds() {
  static const QStringList ids{"image_quality_best", "image_quality_balanced", "image_quality_low"};
  return ids;
}
const QStringList& codecActionIds() {
  static const QStringList ids{"codec_auto", "codec_vp8", "codec_vp9", "codec_av1", "codec_h264", "codec_h265"};
  return ids;
}

QDateTime togglePrivacyModeTime(WindowContext& window) {
  return window.registry().findOrPut<PrivacyTime>([] { return std::make_shared<PrivacyTime>(); })->time;
}

void setTogglePrivacyModeTime(WindowContext& window, QDateTime time) {
  window.registry().findOrPut<PrivacyTime>([] { return std::make_shared<PrivacyTime>(); })->time = std::move(time);
}

QList<TToggleMenu> _registerToggleMenuShortcuts(FFI& ffi, QList<TToggleMenu> entries, const QStringList& actionIds) {
  ShortcutModel& shortcuts = ffi.shortcutModel();
  for (const QString& id : actionIds) shortcuts.unregister(id);
  for (const TToggleMenu& entry : entries) {
    if (!entry.actionId) continue;
    if (!entry.onChanged) {
      shortcuts.unregister(*entry.actionId);
      continue;
    }
    shortcuts.registerAction(*entry.actionId, [onChanged = entry.onChanged, value = entry.value]() -> QCoro::Task<> {
      onChanged(!value);
      co_return;
    });
  }
  return entries;
}

QList<TRadioMenu<QString>> _registerRadioMenuShortcuts(FFI& ffi, QList<TRadioMenu<QString>> entries,
                                                        const QStringList& actionIds) {
  ShortcutModel& shortcuts = ffi.shortcutModel();
  for (const QString& id : actionIds) shortcuts.unregister(id);
  for (const TRadioMenu<QString>& entry : entries) {
    if (!entry.actionId) continue;
    if (!entry.onChanged) {
      shortcuts.unregister(*entry.actionId);
      continue;
    }
    shortcuts.registerAction(*entry.actionId, [onChanged = entry.onChanged, value = entry.value]() -> QCoro::Task<> {
      onChanged(value);
      co_return;
    });
  }
  return entries;
}

bool allowDisplaySwitchInPrivacyMode(WindowContext& window, const PeerInfo& pi, const QString& implKey) {
  if (pi.platform == "Mac OS") return true;
  if (pi.platform != "Windows") return false;
  if (implKey != "privacy_mode_impl_mag" && implKey != "privacy_mode_impl_exclude_from_capture") return false;
  const BridgeResult<int64_t> cmp = versionCmp(window, pi.version, "1.4.8");
  return cmp && cmp.value() >= 0;
}

QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi) {
  QList<TToggleMenu> v;
  bridge::Bridge* core = coreOf(*ffi);
  PeerInfo& pi = ffi->ffiModel().pi();
  const QUuid sid = ffi->sessionId();
  const bool keyboard = ffi->ffiModel().keyboard();
  const bool view = viewOnly(*ffi);
  const auto toggler = [&](const QString& key) {
    return weakly(ffi, [key](std::shared_ptr<FFI> held, bool) { spawnTask([held, key] { return toggle(held, key); }); });
  };

  v.append({.child = tr(*ffi, "Show quality monitor"),
            .value = readToggle(*ffi, "show-quality-monitor"),
            .onChanged = weakly(ffi,
                                [](std::shared_ptr<FFI> held, bool) {
                                  spawnTask([held]() -> QCoro::Task<> {
                                    QCoro::Task<> flipping = toggle(held, "show-quality-monitor");
                                    co_await flipping;
                                    QCoro::Task<> checking = held->qualityMonitorModel().checkShowQualityMonitor(held->sessionId());
                                    co_await checking;
                                  });
                                }),
            .actionId = "toggle_quality_monitor"});

  if (isDefault(*ffi) && keyboard && granted(*ffi, "file") && versionAtLeast(*ffi, "1.2.4") && core) {
    const BridgeResult<bool> hasFileClipboard = core->mainHasFileClipboard();
    if (hasFileClipboard && hasFileClipboard.value() && pi.platformAdditions.contains("has_file_clipboard")) {
      v.append({.child = tr(*ffi, "Enable file copy and paste"),
                .value = readToggle(*ffi, "enable-file-copy-paste"),
                .onChanged = view ? nullptr : std::function<void(std::optional<bool>)>(toggler("enable-file-copy-paste")),
                .actionId = "toggle_enable_file_copy_paste"});
    }
  }
  if (isDefault(*ffi) && keyboard && granted(*ffi, "clipboard")) {
    v.append({.child = tr(*ffi, "Disable clipboard"),
              .value = view || readToggle(*ffi, "disable-clipboard"),
              .onChanged = view ? nullptr : std::function<void(std::optional<bool>)>(toggler("disable-clipboard")),
              .actionId = "toggle_disable_clipboard"});
  }
  if (isDefault(*ffi) && keyboard && pi.platform != "Android") {
    v.append({.child = tr(*ffi, "Lock after session end"),
              .value = readToggle(*ffi, "lock-after-session-end"),
              .onChanged = view ? nullptr : std::function<void(std::optional<bool>)>(toggler("lock-after-session-end")),
              .actionId = "toggle_lock_after_session_end"});
  }
  if (pi.isSupportMultiUiSession && core) {
    const QString impl = privacyImpl(*ffi);
    const bool privacyOk = impl.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi->window(), pi, impl);
    const BridgeResult<QString> showMonitors = core->mainGetUserDefaultOption("show_monitors_toolbar");
    if (privacyOk && pi.displaysCount.value() > 1 && showMonitors && showMonitors.value() == "Y") {
      v.append({.child = tr(*ffi, "Show displays as individual windows"),
                .value = syncText(core->sessionGetDisplaysAsIndividualWindows(sid)) == "Y",
                .onChanged = weakly(ffi, [](std::shared_ptr<FFI> held, bool on) {
                  spawnTask([held, on]() -> QCoro::Task<> {
                    if (!coreOf(*held)) co_return;
                    auto setting = coreOf(*held)->sessionSetDisplaysAsIndividualWindows(held->sessionId(), on ? "Y" : "N");
                    co_await setting;
                  });
                })});
    }
  }
  if (pi.isSupportMultiUiSession && core) {
    QCoro::Task<QList<ScreenRect>> listing = getScreenRectList(*core, false, {});
    const QList<ScreenRect> screens = co_await listing;
    if (screens.size() > 1) {
      v.append({.child = tr(*ffi, "Use all my displays for the remote session"),
                .value = syncText(core->sessionGetUseAllMyDisplaysForTheRemoteSession(sid)) == "Y",
                .onChanged = weakly(ffi, [](std::shared_ptr<FFI> held, bool on) {
                  spawnTask([held, on]() -> QCoro::Task<> {
                    if (!coreOf(*held)) co_return;
                    auto setting =
                        coreOf(*held)->sessionSetUseAllMyDisplaysForTheRemoteSession(held->sessionId(), on ? "Y" : "N");
                    co_await setting;
                  });
                })});
    }
  }
  const std::optional<QString> codecFormat = ffi->qualityMonitorModel().data().codecFormat;
  if (versionAtLeast(*ffi, "1.2.4") && codecFormat && (*codecFormat == "AV1" || *codecFormat == "VP9")) {
    v.append({.child = tr(*ffi, "True color (4:4:4)"),
              .value = readToggle(*ffi, "i444"),
              .onChanged = weakly(ffi,
                                  [](std::shared_ptr<FFI> held, bool) {
                                    spawnTask([held]() -> QCoro::Task<> {
                                      QCoro::Task<> flipping = toggle(held, "i444");
                                      co_await flipping;
                                      if (!coreOf(*held)) co_return;
                                      auto changing = coreOf(*held)->sessionChangePreferCodec(held->sessionId());
                                      co_await changing;
                                    });
                                  }),
              .actionId = "toggle_true_color"});
  }
  co_return _registerToggleMenuShortcuts(*ffi, v, displayToggleActionIds());
}

QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi) {
  QList<TToggleMenu> v;
  WindowContext& window = ffi->window();
  PeerInfo& pi = ffi->ffiModel().pi();
  const bool view = viewOnly(*ffi);
  const bool multiUi = isMultiUiSession(*ffi);
  const bool waylandPeer = pi.platformAdditions.value("is_wayland").toBool();
  std::shared_ptr<Observable<bool>> showCursor = ShowRemoteCursorState::find(window.registry(), peerId);
  std::shared_ptr<Observable<bool>> cursorLock = ShowRemoteCursorLockState::find(window.registry(), peerId);

  // Reads "show-remote-cursor" back into the shared state after a flip.
  const auto readBackShowCursor = [](std::shared_ptr<FFI> held, QString peer) {
    if (auto state = ShowRemoteCursorState::find(held->window().registry(), peer))
      state->set(readToggle(*held, "show-remote-cursor"));
  };

  if (pi.platform != "Android" && !ffi->canvasModel().cursorEmbedded()) {
    if (!waylandPeer) {
      if ((pi.currentDisplay == -1 || multiUi) && cursorLock) cursorLock->set(false);
      const bool locked = cursorLock && cursorLock->value();
      v.append({.child = tr(*ffi, "Show remote cursor"),
                .value = showCursor && showCursor->value(),
                .onChanged = (view || locked) ? nullptr
                                              : std::function<void(std::optional<bool>)>(weakly(
                                                    ffi,
                                                    [peerId, readBackShowCursor](std::shared_ptr<FFI> held, bool) {
                                                      spawnTask([held, peerId, readBackShowCursor]() -> QCoro::Task<> {
                                                        QCoro::Task<> flipping = toggle(held, "show-remote-cursor");
                                                        co_await flipping;
                                                        readBackShowCursor(held, peerId);
                                                      });
                                                    })),
                .actionId = "toggle_show_remote_cursor"});
    }
    if (!waylandPeer && versionAtLeast(*ffi, "1.2.4") && pi.displays.size() > 1 && pi.currentDisplay != -1 &&
        !multiUi) {
      const bool follow = readToggle(*ffi, "follow-remote-cursor");
      const bool shown = readToggle(*ffi, "show-remote-cursor");
      if (cursorLock) cursorLock->set(follow);
      if (follow && !shown) {
        QCoro::Task<> flipping = toggle(ffi, "show-remote-cursor");
        co_await flipping;
        readBackShowCursor(ffi, peerId);
      }
      v.append({.child = tr(*ffi, "Follow remote cursor"),
                .value = follow,
                .onChanged = weakly(ffi,
                                    [peerId, shown, readBackShowCursor](std::shared_ptr<FFI> held, bool) {
                                      spawnTask([held, peerId, shown, readBackShowCursor]() -> QCoro::Task<> {
                                        QCoro::Task<> flipping = toggle(held, "follow-remote-cursor");
                                        co_await flipping;
                                        if (auto lock = ShowRemoteCursorLockState::find(held->window().registry(), peerId))
                                          lock->set(readToggle(*held, "follow-remote-cursor"));
                                        if (!shown) {
                                          QCoro::Task<> showing = toggle(held, "show-remote-cursor");
                                          co_await showing;
                                          readBackShowCursor(held, peerId);
                                        }
                                      });
                                    }),
                .actionId = "toggle_follow_remote_cursor"});
      v.append({.child = tr(*ffi, "Follow remote window focus"),
                .value = readToggle(*ffi, "follow-remote-window"),
                .onChanged = weakly(ffi,
                                    [](std::shared_ptr<FFI> held, bool) {
                                      spawnTask([held] { return toggle(held, "follow-remote-window"); });
                                    }),
                .actionId = "toggle_follow_remote_window"});
    }
  }
  if (pi.platform != "Android") {
    QCoro::Task<QString> reading = readText(
        ffi, [](bridge::Bridge& core, const QUuid& sid) { return core.sessionGetViewStyle(sid); });
    const QString style = co_await reading;
    if (style != "original") {
      std::shared_ptr<Observable<bool>> zoom =
          PeerBoolOption::find(window.registry(), PeerBoolOption::kZoomCursor, peerId);
      v.append({.child = tr(*ffi, "Zoom cursor"),
                .value = zoom && zoom->value(),
                .onChanged = weakly(ffi,
                                    [peerId](std::shared_ptr<FFI> held, bool) {
                                      spawnTask([held, peerId]() -> QCoro::Task<> {
                                        QCoro::Task<> flipping = toggle(held, "zoom-cursor");
                                        co_await flipping;
                                        if (auto option = PeerBoolOption::find(held->window().registry(),
                                                                                PeerBoolOption::kZoomCursor, peerId))
                                          option->set(readToggle(*held, "zoom-cursor"));
                                      });
                                    }),
                .actionId = "toggle_zoom_cursor"});
    }
  }
  co_return _registerToggleMenuShortcuts(*ffi, v, cursorToggleActionIds());
}

QList<TToggleMenu> toolbarKeyboardToggles(std::shared_ptr<FFI> ffi) {
  QList<TToggleMenu> v;
  bridge::Bridge* core = coreOf(*ffi);
  PeerInfo& pi = ffi->ffiModel().pi();
  const bool keyboard = ffi->ffiModel().keyboard();
  const bool view = viewOnly(*ffi);
  const auto toggler = [&](const QString& key) -> std::function<void(std::optional<bool>)> {
    if (view) return nullptr;
    return weakly(ffi, [key](std::shared_ptr<FFI> held, bool) { spawnTask([held, key] { return toggle(held, key); }); });
  };
  if (keyboard && pi.platform != "Mac OS") {
    v.append({.child = tr(*ffi, "Swap control-command key"),
              .value = readToggle(*ffi, "allow_swap_key"),
              .onChanged = toggler("allow_swap_key"),
              .actionId = "toggle_swap_ctrl_cmd"});
  }
  InputModel& input = ffi->inputModel();
  if (isDefault(*ffi) && keyboard && !view && input.isRelativeMouseModeSupported()) {
    v.append({.child = tr(*ffi, "Relative mouse mode"),
              .value = input.relativeMouseMode->value(),
              .onChanged = weakly(ffi, [](std::shared_ptr<FFI> held, bool on) {
                const bool before = held->inputModel().relativeMouseMode->value();
                if (!held->inputModel().setRelativeMouseMode(on)) held->inputModel().relativeMouseMode->set(before);
              })});
  }
  if (keyboard && core) {
    QString reverse = syncText(core->sessionGetReverseMouseWheelSync(ffi->sessionId()));
    if (reverse.isEmpty()) {
      const BridgeResult<QString> fallback = core->mainGetUserDefaultOption("reverse_mouse_wheel");
      if (fallback) reverse = fallback.value();
    }
    v.append({.child = tr(*ffi, "Reverse mouse wheel"),
              .value = reverse == "Y",
              .onChanged = view ? nullptr
                                : std::function<void(std::optional<bool>)>(weakly(ffi, [](std::shared_ptr<FFI> held, bool on) {
                                    spawnTask([held, on]() -> QCoro::Task<> {
                                      if (!coreOf(*held)) co_return;
                                      auto setting = coreOf(*held)->sessionSetReverseMouseWheel(held->sessionId(), on ? "Y" : "N");
                                      co_await setting;
                                    });
                                  }))});
  }
  if (keyboard) {
    v.append({.child = tr(*ffi, "swap-left-right-mouse"),
              .value = readToggle(*ffi, "swap-left-right-mouse"),
              .onChanged = toggler("swap-left-right-mouse"),
              .actionId = "toggle_swap_left_right_mouse"});
  }
  return _registerToggleMenuShortcuts(*ffi, v, keyboardToggleActionIds());
}

QCoro::Task<QList<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI> ffi) {
  QCoro::Task<QString> reading =
      readText(ffi, [](bridge::Bridge& core, const QUuid& sid) { return core.sessionGetViewStyle(sid); });
  const QString group = co_await reading;
  const auto onChanged = weakly(ffi, [](std::shared_ptr<FFI> held, QString value) {
    spawnTask([held, value]() -> QCoro::Task<> {
      if (!coreOf(*held)) co_return;
      auto setting = coreOf(*held)->sessionSetViewStyle(held->sessionId(), value);
      co_await setting;
      QCoro::Task<> updating = held->canvasModel().updateViewStyle();
      co_await updating;
    });
  });
  QList<TRadioMenu<QString>> v{
      {tr(*ffi, "Scale original"), "original", group, onChanged, QString("view_mode_original")},
      {tr(*ffi, "Scale adaptive"), "adaptive", group, onChanged, QString("view_mode_adaptive")},
      {tr(*ffi, "Scale custom"), "custom", group, onChanged, QString("view_mode_custom")},
  };
  co_return _registerRadioMenuShortcuts(*ffi, v, viewStyleActionIds());
}

QCoro::Task<QList<TRadioMenu<QString>>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi) {
  QCoro::Task<QString> reading =
      readText(ffi, [](bridge::Bridge& core, const QUuid& sid) { return core.sessionGetImageQuality(sid); });
  const QString group = co_await reading;
  const auto onChanged = weakly(ffi, [peerId](std::shared_ptr<FFI> held, QString value) {
    spawnTask([held, value, peerId]() -> QCoro::Task<> {
      if (!coreOf(*held)) co_return;
      auto setting = coreOf(*held)->sessionSetImageQuality(held->sessionId(), value);
      co_await setting;
      // The custom quality and frame rate come from their own dialog.
      if (value == "custom") customImageQualityDialog(held->sessionId(), peerId, held);
    });
  });
  QList<TRadioMenu<QString>> v{
      {tr(*ffi, "Good image quality"), "best", group, onChanged, QString("image_quality_best")},
      {tr(*ffi, "Balanced"), "balanced", group, onChanged, QString("image_quality_balanced")},
      {tr(*ffi, "Optimize reaction time"), "low", group, onChanged, QString("image_quality_low")},
      {tr(*ffi, "Custom"), "custom", group, onChanged, std::nullopt},
  };
  co_return _registerRadioMenuShortcuts(*ffi, v, imageQualityActionIds());
}

QCoro::Task<QList<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<FFI> ffi) {
  QList<TRadioMenu<QString>> v;
  bridge::Bridge* core = coreOf(*ffi);
  if (!core) co_return _registerRadioMenuShortcuts(*ffi, v, codecActionIds());
  auto asking = core->sessionAlternativeCodecs(ffi->sessionId());
  const auto alternatives = co_await asking;
  QCoro::Task<QString> reading = readText(
      ffi, [](bridge::Bridge& c, const QUuid& sid) { return c.sessionGetOption(sid, "codec-preference"); });
  const QString group = co_await reading;
  QList<bool> flags;
  if (alternatives) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(alternatives.value().toUtf8(), &error);
    if (!document.isObject()) {
      qDebug().noquote() << "Show Codec Preference err=" + (error.error != QJsonParseError::NoError
                                                                 ? error.errorString()
                                                                 : QString("not a JSON object"));
    } else {
      const QJsonObject object = document.object();
      for (const char* key : {"vp8", "av1", "h264", "h265"}) {
        const QJsonValue flag = object.value(key);
        if (flag.isUndefined()) {
          flags.append(false);
        } else if (flag.isBool()) {
          flags.append(flag.toBool());
        } else {
          qDebug().noquote() << QString("Show Codec Preference err=%1 is not a boolean").arg(key);
          break;
        }
      }
    }
  } else {
    qDebug().noquote() << "Show Codec Preference err=" + alternatives.error().message;
  }
  if (flags.size() == 4 && flags.contains(true)) {
    const auto onChanged = weakly(ffi, [](std::shared_ptr<FFI> held, QString value) {
      spawnTask([held, value]() -> QCoro::Task<> {
        if (!coreOf(*held)) co_return;
        auto setting = coreOf(*held)->sessionPeerOption(held->sessionId(), "codec-preference", value);
        co_await setting;
        if (!coreOf(*held)) co_return;
        auto changing = coreOf(*held)->sessionChangePreferCodec(held->sessionId());
        co_await changing;
      });
    });
    QString autoLabel = tr(*ffi, "Auto");
    const std::optional<QString> format = ffi->qualityMonitorModel().data().codecFormat;
    if (group == "auto" && format) autoLabel += " (" + *format + ")";
    v.append({autoLabel, "auto", group, onChanged, QString("codec_auto")});
    if (flags[0]) v.append({"VP8", "vp8", group, onChanged, QString("codec_vp8")});
    v.append({"VP9", "vp9", group, onChanged, QString("codec_vp9")});
    if (flags[1]) v.append({"AV1", "av1", group, onChanged, QString("codec_av1")});
    if (flags[2]) v.append({"H264", "h264", group, onChanged, QString("codec_h264")});
    if (flags[3]) v.append({"H265", "h265", group, onChanged, QString("codec_h265")});
  }
  co_return _registerRadioMenuShortcuts(*ffi, v, codecActionIds());
}

QList<TToggleMenu> toolbarPrivacyMode(std::shared_ptr<Observable<QString>> privacyModeState, std::shared_ptr<FFI> ffi) {
  const QString active = privacyModeState ? privacyModeState->value() : QString();
  const bool permitted = granted(*ffi, "privacy_mode");
  if (!permitted && active.isEmpty()) return {};
  const bool view = viewOnly(*ffi);
  const QVariant supported = ffi->ffiModel().pi().platformAdditions.value("supported_privacy_mode_impl");

  // The one entry of a peer with a single implementation (or none listed).
  const auto defaultEntry = [&](QString implKey, std::function<void(std::shared_ptr<FFI>)> sw) {
    const bool enabled = !view && (permitted || !active.isEmpty());
    return TToggleMenu{.child = tr(*ffi, "Privacy mode"),
                       .value = !active.isEmpty(),
                       .onChanged = enabled ? std::function<void(std::optional<bool>)>(weakly(
                                                  ffi,
                                                  [implKey, sw](std::shared_ptr<FFI> held, bool on) {
                                                    if (!privacyDisplayCheck(*held, implKey, on)) return;
                                                    setTogglePrivacyModeTime(held->window(), QDateTime::currentDateTime());
                                                    sw(held);
                                                  }))
                                            : nullptr};
  };
  if (!supported.isValid() || supported.isNull()) {
    return {defaultEntry("privacy_mode_impl_mag", [](std::shared_ptr<FFI> held) {
      spawnTask([held] { return toggle(held, "privacy-mode"); });
    })};
  }
  QList<QPair<QString, QString>> pairs;
  for (const QVariant& item : supported.toList()) {
    const QVariantList pair = item.toList();
    if (pair.size() >= 2) pairs.append({pair[0].toString(), pair[1].toString()});
  }
  if (pairs.isEmpty()) return {};
  if (pairs.size() == 1) {
    const QString key = pairs.front().first;
    return {defaultEntry(key, [key](std::shared_ptr<FFI> held) {
      const bool on = privacyImpl(*held).isEmpty();
      spawnTask([held, key, on]() -> QCoro::Task<> {
        if (!coreOf(*held)) co_return;
        auto toggling = coreOf(*held)->sessionTogglePrivacyMode(held->sessionId(), key, on);
        co_await toggling;
      });
    })};
  }
  QList<TToggleMenu> v;
  for (const auto& [key, label] : pairs) {
    if (!permitted && key != active) continue;
    const bool enabled = !view && (permitted || active == key);
    v.append({.child = tr(*ffi, label),
              .value = active == key,
              .onChanged = enabled ? std::function<void(std::optional<bool>)>(weakly(
                                         ffi,
                                         [key, permitted](std::shared_ptr<FFI> held, bool on) {
                                           if (on && !permitted) return;
                                           if (!privacyDisplayCheck(*held, key, on)) return;
                                           setTogglePrivacyModeTime(held->window(), QDateTime::currentDateTime());
                                           spawnTask([held, key, on]() -> QCoro::Task<> {
                                             if (!coreOf(*held)) co_return;
                                             auto toggling = coreOf(*held)->sessionTogglePrivacyMode(held->sessionId(), key, on);
                                             co_await toggling;
                                           });
                                         }))
                                   : nullptr});
  }
  return v;
}

bool showVirtualDisplayMenu(FFI& ffi) {
  const PeerInfo& pi = ffi.ffiModel().pi();
  return pi.platform == "Windows" && pi.isInstalled() && (pi.isLumeoIdd() || pi.isAmyuniIdd());
}

QList<VirtualDisplayEntry> getVirtualDisplayMenuChildren(std::shared_ptr<FFI> ffi, const QString& peerId) {
  if (!showVirtualDisplayMenu(*ffi)) return {};
  std::weak_ptr<FFI> weak = ffi;
  const auto privacyOff = [weak, peerId] {
    std::shared_ptr<FFI> held = weak.lock();
    if (!held) return false;
    std::shared_ptr<Observable<QString>> state = PrivacyModeState::find(held->window().registry(), peerId);
    return !state || state->value().isEmpty();
  };
  const auto send = [weak](int index, bool on) {
    std::shared_ptr<FFI> held = weak.lock();
    if (!held) return;
    spawnTask([held, index, on]() -> QCoro::Task<> {
      if (!coreOf(*held)) co_return;
      auto toggling = coreOf(*held)->sessionToggleVirtualDisplay(held->sessionId(), index, on);
      co_await toggling;
    });
  };
  const PeerInfo& pi = ffi->ffiModel().pi();
  QList<VirtualDisplayEntry> v;
  using Kind = VirtualDisplayEntry::Kind;
  if (pi.isLumeoIdd()) {
    const QList<int> plugged = pi.LumeoVirtualDisplays();
    for (int n = 1; n <= 4; ++n) {
      VirtualDisplayEntry entry{.kind = Kind::kCheckbox,
                                .label = tr(*ffi, "Virtual display") + " " + QString::number(n),
                                .value = plugged.contains(n),
                                .enabled = privacyOff,
                                .onChanged = [send, n](bool on) { send(n, on); }};
      v.append(entry);
    }
    v.append({.kind = Kind::kDivider});
    v.append({.kind = Kind::kButton, .label = tr(*ffi, "Plug out all"), .enabled = privacyOff,
              .onChanged = [send](bool) { send(-1, false); }});
  } else {
    const int count = pi.amyuniVirtualDisplayCount();
    v.append({.kind = Kind::kCounter,
              .label = QString::number(count),
              .enabled = [] { return true; },
              .minusEnabled = [privacyOff, count] { return privacyOff() && count != 0; },
              .plusEnabled = [privacyOff, count] { return privacyOff() && count != 4; },
              .onMinus = [send] { send(0, false); },
              .onPlus = [send] { send(0, true); }});
    v.append({.kind = Kind::kDivider});
    v.append({.kind = Kind::kButton, .label = tr(*ffi, "Plug out all"),
              .enabled = [privacyOff, count] { return privacyOff() && count != 0; },
              .onChanged = [send](bool) { send(-1, false); }});
  }
  return v;
}

QCoro::Task<> registerToolbarShortcuts(ToolbarShortcutHooks hooks, QString peerId, std::shared_ptr<FFI> ffi) {
  std::weak_ptr<FFI> weak = ffi;
  const std::function<bool()> mounted = hooks.mounted;
  // A family's builder, run again before one of its actions, while the page and session last.
  const auto refresher = [weak, mounted](std::function<QCoro::Task<>(std::shared_ptr<FFI>)> build) {
    return std::make_shared<const std::function<QCoro::Task<>()>>([weak, mounted, build]() -> QCoro::Task<> {
      std::shared_ptr<FFI> held = weak.lock();
      if (!held) co_return;
      if ((mounted && !mounted()) || held->closed()) {
        held->shortcutModel().clear();
        co_return;
      }
      QCoro::Task<> building = build(held);
      co_await building;
    });
  };
  ShortcutModel& shortcuts = ffi->shortcutModel();
  if (hooks.toolbarControls) {
    std::function<QCoro::Task<>()> controls = hooks.toolbarControls;
    shortcuts.registerRefresher(controlActionIds(), refresher([controls](std::shared_ptr<FFI>) { return controls(); }));
  }
  shortcuts.registerRefresher(keyboardToggleActionIds(), refresher([](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                toolbarKeyboardToggles(held);
                                co_return;
                              }));
  shortcuts.registerRefresher(cursorToggleActionIds(), refresher([peerId](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                QCoro::Task<QList<TToggleMenu>> building = toolbarCursor(peerId, held);
                                co_await building;
                              }));
  shortcuts.registerRefresher(displayToggleActionIds(), refresher([peerId](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                QCoro::Task<QList<TToggleMenu>> building = toolbarDisplayToggle(peerId, held);
                                co_await building;
                              }));
  shortcuts.registerRefresher(viewStyleActionIds(), refresher([](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                QCoro::Task<QList<TRadioMenu<QString>>> building = toolbarViewStyle(held);
                                co_await building;
                              }));
  shortcuts.registerRefresher(imageQualityActionIds(), refresher([peerId](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                QCoro::Task<QList<TRadioMenu<QString>>> building = toolbarImageQuality(peerId, held);
                                co_await building;
                              }));
  shortcuts.registerRefresher(codecActionIds(), refresher([](std::shared_ptr<FFI> held) -> QCoro::Task<> {
                                QCoro::Task<QList<TRadioMenu<QString>>> building = toolbarCodec(held);
                                co_await building;
                              }));
  toolbarKeyboardToggles(ffi);
  QCoro::Task<QList<TToggleMenu>> cursor = toolbarCursor(peerId, ffi);
  co_await cursor;
  if (weak.expired()) co_return;
  QCoro::Task<QList<TToggleMenu>> display = toolbarDisplayToggle(peerId, ffi);
  co_await display;
  QCoro::Task<QList<TRadioMenu<QString>>> view = toolbarViewStyle(ffi);
  co_await view;
  QCoro::Task<QList<TRadioMenu<QString>>> quality = toolbarImageQuality(peerId, ffi);
  co_await quality;
  QCoro::Task<QList<TRadioMenu<QString>>> codec = toolbarCodec(ffi);
  co_await codec;
  toolbarPrivacyMode(PrivacyModeState::find(ffi->window().registry(), peerId), ffi);
}

}  // namespace vantor::ui
