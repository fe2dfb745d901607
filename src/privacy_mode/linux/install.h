#pragma once

// Installs the X11 privacy mode as the server process's privacy-mode service. Called once at
// server start: it first restores what an earlier server left blacked out or disabled.

namespace vantor::privacy_mode::linux_x11 {

void install_privacy_mode();

}  // namespace vantor::privacy_mode::linux_x11
