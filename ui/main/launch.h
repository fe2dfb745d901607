// What a window's launch arguments make of it: ["multi_window", id, JSON argument] a session
// sub-window of the argument's "type", "--cm" first the connection manager, "--install"
// anywhere the install page, anything else the main window.
#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

enum class LaunchKind { kSubWindow, kNothing, kConnectionManager, kInstallPage, kMainWindow };

struct LaunchPlan {
  LaunchKind kind = LaunchKind::kMainWindow;
  LaunchState state;
  // A sub-window's argument with its "windowId".
  QVariantMap argument;
  std::optional<AppType> appType;
};

// Fails for a window id that is not a decimal integer and for an argument that is not a JSON
// object; the window then starts nothing.
bridge::BridgeResult<LaunchPlan> planLaunch(const QStringList& arguments);

// The arguments as they may be logged: a sub-window's "password" and "connToken", the value of
// "--password" and a link's "password" parameter left out.
QString launchArgsForLog(const QStringList& arguments);

}  // namespace vantor::ui
