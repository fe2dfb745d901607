// How the X server repeats a held key for the UI's own connection. By default a repeat is a
// release and a press with the same time stamp, and Qt calls the release an auto-repeat only when
// the press is already queued behind it; on a busy machine it often is not, and a window sees the
// key let go and pressed again while it is held. With detectable repeat (XKB's per-client flag)
// the server sends presses only while a key is held and one release when it is let go; Qt marks
// none of those presses as auto-repeats. GUI thread.
#pragma once

namespace vantor::ui {

// Turns detectable repeat on or off for the whole connection; false where the server cannot, or
// without an X11 connection (offscreen, Wayland).
bool setDetectableKeyRepeat(bool on);

}  // namespace vantor::ui
