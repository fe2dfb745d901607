// Translation, version comparison, the application name and the platform flags of the shell.
// Every user-visible text key passes through `translate`. GUI thread.
#pragma once

#include <QString>

#include "ui/common/options.h"

namespace vantor::ui {

// A "Failed to ..." text holding ": " is translated piece by piece and joined again; any other
// text goes to the core whole, for the system's locale.
BridgeResult<QString> translate(WindowContext& window, const QString& text);
// The translation, or `text` itself when the core cannot translate or has no text for it.
QString translated(WindowContext& window, const QString& text);
// The first version's number minus the second's: negative when the first is older.
BridgeResult<int64_t> versionCmp(WindowContext& window, const QString& a, const QString& b);
// Asked of the core until it answers a non-empty name, then kept for the window.
BridgeResult<QString> appName(WindowContext& window);
// Whether the window's keyboard input source (its state's) is "Input source 2"; false in a
// window without a state.
bool isInputSourceUi(WindowContext& window);

// This shell runs on Linux desktops only; where a rule branches for the Mac, Linux takes that branch.
inline constexpr bool isLinux = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isMacOS = false;
inline constexpr bool isWindows = false;
inline constexpr bool isWin10 = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isMobile = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;

}  // namespace vantor::ui
