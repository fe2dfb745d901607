// The one rule by which the UI turns option texts into booleans and back, its wrappers per
// option scope, the values a custom client build writes where an ordinary build writes none,
// the options fixed by the build, and the rule that blocks the local settings while a remote
// user is in control. Free functions of a window: each goes through that window's bridge and
// passes the core's errors on unchanged. GUI thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

using bridge::BridgeResult;

// The window's bridge; an error before it was created or after the window closed.
BridgeResult<bridge::Bridge*> bindOf(WindowContext& window);

// An empty value reads as the key's default: on, except for the "allow-" family, off.
bool option2bool(const QString& key, const QString& value);
// The text stored for `on`; `customClient` writes both states explicitly.
QString bool2option(const QString& key, bool on, bool customClient);
BridgeResult<QString> bool2option(WindowContext& window, const QString& key, bool on);

// Asked of the core once per window and kept.
BridgeResult<bool> isCustomClient(WindowContext& window);

// Each is computed from the custom-client answer on every read.
BridgeResult<QString> defaultOptionYes(WindowContext& window);
BridgeResult<QString> defaultOptionNo(WindowContext& window);
BridgeResult<QString> defaultOptionTheme(WindowContext& window);
BridgeResult<QString> defaultOptionLang(WindowContext& window);
BridgeResult<QString> defaultOptionWhitelist(WindowContext& window);
BridgeResult<QString> defaultOptionApproveMode(WindowContext& window);
BridgeResult<QString> defaultOptionAccessMode(WindowContext& window);

QCoro::Task<BridgeResult<bool>> mainGetBoolOption(WindowContext& window, QString key);
BridgeResult<bool> mainGetBoolOptionSync(WindowContext& window, const QString& key);
QCoro::Task<BridgeResult<bridge::Unit>> mainSetBoolOption(WindowContext& window, QString key, bool on);
BridgeResult<bool> mainGetLocalBoolOptionSync(WindowContext& window, const QString& key);
QCoro::Task<BridgeResult<bridge::Unit>> mainSetLocalBoolOption(WindowContext& window, QString key, bool on);
// Reads the peer's "allow-wayland-keyboard" only.
BridgeResult<bool> mainGetPeerBoolOptionSync(WindowContext& window, const QString& peerId);

// A built-in option fixed by the build equals "Y".
BridgeResult<bool> builtInOptionIsY(WindowContext& window, const QString& key);
BridgeResult<bool> isOptionFixed(WindowContext& window, const QString& key);
BridgeResult<bool> isUnlockPinDisabled(WindowContext& window);
BridgeResult<bool> isChangeIdDisabled(WindowContext& window);
BridgeResult<bool> isChangePermanentPasswordDisabled(WindowContext& window);
// The lists are empty when "" or ",".
BridgeResult<bool> whitelistNotEmpty(WindowContext& window);
BridgeResult<bool> idWhitelistNotEmpty(WindowContext& window);

// Whether the local settings may be blocked while a remote user is in control.
QCoro::Task<BridgeResult<bool>> canBeBlocked(WindowContext& window);
// Sets `block` when remote input came less than 120 ms before the call (after a 120-ms wait on
// the window's clock); `check` answering anything but true clears it at once. Each call sets
// `block` when its own wait ends; the last to end wins.
using BlockCheck = std::function<QCoro::Task<BridgeResult<bool>>()>;
QCoro::Task<BridgeResult<bridge::Unit>> shouldBeBlocked(WindowContext& window, Observable<bool>& block,
                                                  BlockCheck check = {});
// A page's check of its `block` flag when the application comes back to the front, with
// `canBeBlocked` as the check. It is decided on a copy and set only while the page lives
// (`alive` expires with it): the page may close during the wait, as when the click that
// brought the window back closed the page's tab.
QCoro::Task<> recheckPageBlock(WindowContext& window, Observable<bool>& block, std::weak_ptr<bool> alive);

// Awaits the core's super-user check, then brings the window to the front, and answers the check.
QCoro::Task<BridgeResult<bool>> callMainCheckSuperUserPermission(WindowContext& window);

}  // namespace vantor::ui
