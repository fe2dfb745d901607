// Looking whether an X display answers before anything waits on it.
#pragma once

#include <chrono>

namespace grabix {

// How a display answered a connection: it took it, it refused it (no such display, no right to
// it), or it took it and said nothing within the time allowed.
enum class DisplayAnswer { Answers, Refuses, Silent };

// How long a display may take to answer before the program goes on without it: a display that
// takes connections and never answers them would otherwise hold its caller for good.
inline constexpr std::chrono::milliseconds kDisplayAnswerLimit = std::chrono::seconds(5);

// Looks whether the X server `name` names (null: $DISPLAY) answers a connection within `limit`.
// The look runs on a thread of its own through a bare xcb connection, which no Xlib extension
// list knows: a look stuck on one display holds none of `open_connection`'s lock (connection.h)
// for the others. A look that has not come back within the limit is left to end when the
// display answers or goes.
DisplayAnswer probe_display(const char* name, std::chrono::milliseconds limit = kDisplayAnswerLimit);

}  // namespace grabix
