// Peer IDs as the UI shows them. Pure text work, any thread.
#pragma once

#include <QString>

namespace vantor::ui {

// Every whitespace character removed; a trailing "\r" or "/r" (the relay marker) set aside and
// appended again; what is left, when it reads as a signed 64-bit integer (an optional sign, then
// decimal digits or a "0x" hexadecimal literal), is cut into groups of 3 from the right joined
// by single spaces ("1 234 567", "-12 345"). Any other input comes back unchanged, whitespace
// and all.
QString formatID(const QString& id);

}  // namespace vantor::ui
