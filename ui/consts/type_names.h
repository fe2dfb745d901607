// The kinds of session the UI opens and the names of the window and session kinds as logs and
// cross-window texts write them ("DesktopType.remote", "ConnType.fileTransfer").
#pragma once

#include <QString>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

// Numbered as the core numbers its connection kinds: the value is what the core's per-peer
// session count takes.
enum class ConnType { kDefaultConn = 0, kFileTransfer = 1, kPortForward = 2, kRdp = 3, kViewCamera = 4, kTerminal = 5 };

QString desktopTypeName(DesktopType type);
QString connTypeName(ConnType type);

}  // namespace vantor::ui
