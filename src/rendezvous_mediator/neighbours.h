#pragma once

// What the mediators' start-up uses of the installer, which is not built yet: the default here
// (weak, so the installer's replaces it) says the program is not installed.

namespace vantor::platform {
// The program runs from its installed location.
bool is_installed();
}  // namespace vantor::platform
