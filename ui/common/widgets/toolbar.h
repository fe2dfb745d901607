// The menu builders of a session's toolbar: the session toggles, cursor toggles, keyboard
// toggles, view style, image quality, codec, privacy mode and virtual displays. Every build reads
// the core afresh and answers new entry records (snapshots of that moment); it also re-registers
// the keyboard shortcut handlers of its family with the session's shortcut model, so a shortcut
// always acts on the state of the latest build. `registerToolbarShortcuts` makes the shortcut
// model rebuild a family before one of its actions runs. GUI thread.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/common/widgets/toolbar_entries.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;
class WindowContext;
struct PeerInfo;

// The action ids of each family, in registration order.
const QStringList& controlActionIds();
const QStringList& keyboardToggleActionIds();
const QStringList& cursorToggleActionIds();
const QStringList& displayToggleActionIds();
const QStringList& viewStyleActionIds();
const QStringList& imageQualityActionIds();
const QStringList& codecActionIds();

QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi);
QList<TToggleMenu> toolbarKeyboardToggles(std::shared_ptr<FFI> ffi);
QCoro::Task<QList<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI> ffi);
QCoro::Task<QList<TRadioMenu<QString>>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<QList<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<FFI> ffi);
// `privacyModeState` is the peer's active implementation key (empty: privacy mode off).
QList<TToggleMenu> toolbarPrivacyMode(std::shared_ptr<Observable<QString>> privacyModeState, std::shared_ptr<FFI> ffi);

// An installed Windows peer with one of the two known virtual display drivers.
bool showVirtualDisplayMenu(FFI& ffi);

// One entry of the virtual-display submenu. `enabled` is asked afresh each time the menu shows
// it (the peer's privacy mode may change while the menu is open). A row entry shows a minus
// button, `label` and a plus button; `onMinus`/`onPlus` may be empty.
struct VirtualDisplayEntry {
  enum class Kind { kCheckbox, kButton, kDivider, kCounter };
  Kind kind = Kind::kButton;
  QString label;
  bool value = false;
  std::function<bool()> enabled;
  std::function<void(bool)> onChanged;  // checkbox: the new value; button: ignored
  std::function<bool()> minusEnabled;
  std::function<bool()> plusEnabled;
  std::function<void()> onMinus;
  std::function<void()> onPlus;
};
QList<VirtualDisplayEntry> getVirtualDisplayMenuChildren(std::shared_ptr<FFI> ffi, const QString& peerId);

// Whether switching displays does not conflict with privacy implementation `implKey`.
bool allowDisplaySwitchInPrivacyMode(WindowContext& window, const PeerInfo& pi, const QString& implKey);

QList<TToggleMenu> _registerToggleMenuShortcuts(FFI& ffi, QList<TToggleMenu> entries, const QStringList& actionIds);
QList<TRadioMenu<QString>> _registerRadioMenuShortcuts(FFI& ffi, QList<TRadioMenu<QString>> entries,
                                                        const QStringList& actionIds);

// The control entries' builder belongs to the control menu; until the page hands one in, the
// control family has no refresher. `mounted` answers whether the page that registers is shown.
struct ToolbarShortcutHooks {
  std::function<bool()> mounted;
  std::function<QCoro::Task<>()> toolbarControls;
};
// Registers one refresher per family, then builds every family once (registering its handlers).
QCoro::Task<> registerToolbarShortcuts(ToolbarShortcutHooks hooks, QString peerId, std::shared_ptr<FFI> ffi);

// The time of this window's last privacy-mode switch from the menu; one hour before the window's
// first look at it until then.
QDateTime togglePrivacyModeTime(WindowContext& window);
void setTogglePrivacyModeTime(WindowContext& window, QDateTime time);

// Runs `task` to its end without a caller waiting for it.
void spawnTask(std::function<QCoro::Task<>()> task);

}  // namespace vantor::ui
