// Small shared helpers of the window shell: window titles and tab labels, the connection-type
// text, refreshing a session's video, and a timer that also fires at once. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

// `appName`: the core's application name.
QString getWindowName(WindowType kind, const QString& appName);
// The peer's tab label, " - ", then the window name.
QString getWindowNameWithId(const QString& tabLabel, WindowType kind, const QString& appName);
// The alias (else the peer ID), with "@" and the stored host name unless the label already
// holds it in any letter case.
QString getDesktopTabLabel(bridge::Bridge& bridge, const QString& peerId, const QString& alias);
// The translated kind of connection; "Relay" shows as "TCP".
QString getConnectionText(bool encrypted, bool direct, const QString& streamType,
                          const std::function<QString(const QString&)>& translate);

// Asks for fresh video of the shown display, or of each display (one after the other) while all
// are shown (`currentDisplay` -1).
QCoro::Task<> sessionRefreshVideo(bridge::Bridge& bridge, QUuid session, int currentDisplay, int displayCount);

// Fixes the window at its current size, or frees it.
void setResizable(QWidget* window, bool resizable);

// Runs `callback` after the current task and then every `periodMs`; the timer belongs to
// `owner`. Stopping it stops the repeats, not the first run.
QTimer* periodic_immediate(QObject* owner, int periodMs, std::function<void()> callback);

}  // namespace vantor::ui
