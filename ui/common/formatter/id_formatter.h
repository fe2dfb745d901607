// Peer IDs as the UI shows them. Pure text work, any thread.
#pragma once

#include <QString>

namespace vantor::ui {

// Blanks removed; a trailing "\r" or "/r" kept at the end; an all-digit ID of 4 or more digits
// cut into groups of 3 ("1 234 567"); any other ID comes back without its blanks.
QString formatID(const QString& id);

}  // namespace vantor::ui
