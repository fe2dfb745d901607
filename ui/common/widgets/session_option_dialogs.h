// The small dialogs a remote session's toolbar, keyboard menu and tab menu open for one session:
// the custom image quality and frame rate, the peer's OS password with automatic login, the
// restart of the remote device, the switch of sides and the trackpad speed. Each shows through
// the window's dialog manager and changes the session through the core. The OS password,
// restart, switch-sides and trackpad dialogs are declared with the toolbar's other neighbours
// (toolbar_controls_neighbours.h). GUI thread.
//
// Tests find the parts by name: "customImageQuality" (the custom image quality control),
// "osPassword" (with "osPasswordField", "autoLogin"), "restartRemoteDevice", "switchSides",
// "trackpadSpeed" (the trackpad speed control); buttons by their label key.
#pragma once

#include <QString>
#include <QUuid>

#include <memory>

namespace vantor::ui {

class FFI;

// The quality range above 100 % and the frame-rate slider show only where the peer and the
// connection can take them: a peer of 1.2.2 or later (1.2.0 for the frame rate), connected
// directly when the public server is in use.
void customImageQualityDialog(QUuid sessionId, const QString& peerId, std::shared_ptr<FFI> session);

// "Invalid format: 10-1000" unless `text` is a whole percentage the core takes.
bool isValidTrackpadSpeed(const QString& text);

}  // namespace vantor::ui
