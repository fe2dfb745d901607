// Opening and closing connections to the X server.
#pragma once

struct _XDisplay;  // Xlib's Display

namespace grabix {

// Opens a connection to the X server `name` names (null: $DISPLAY); null when none can be had.
// Xlib's extension libraries keep process-wide lists of the connections they know, entered on a
// connection's first use of the extension and left when it closes, and connections opened, first
// used and closed on several threads at once corrupt them (records freed twice, records lost).
// So connections are opened, made known to every extension the program uses, and closed one at a
// time; later calls on a connection only look it up. The program opens and closes every X
// connection of its own with these two.
_XDisplay* open_connection(const char* name = nullptr);
void close_connection(_XDisplay* dpy);
struct ConnectionCloser {
  void operator()(_XDisplay* dpy) const { close_connection(dpy); }
};

// Protocol errors (a window that went away, a mode the server refuses) are reported through one
// process-wide handler whose default ends the process. Errors of a connection kept with
// `keep_errors` are recorded for `take_error` instead; every other connection's errors still go
// to the handler that was in place before. The handler serving them is installed once and never
// taken away, so threads keeping errors of their own connections never replace each other's
// handler. Keeping nests: a connection is let go by its last `release_errors`.
void keep_errors(_XDisplay* dpy);
// The last error code recorded for `dpy` since the previous take (0: none).
int take_error(_XDisplay* dpy);
void release_errors(_XDisplay* dpy);

// Keeps a connection's errors for the guard's life (declared after the connection it keeps, so
// that it lets go before the connection closes).
class KeptErrors {
 public:
  explicit KeptErrors(_XDisplay* dpy) : dpy_(dpy) { keep_errors(dpy_); }
  ~KeptErrors() { release_errors(dpy_); }
  KeptErrors(const KeptErrors&) = delete;
  KeptErrors& operator=(const KeptErrors&) = delete;

 private:
  _XDisplay* dpy_;
};

}  // namespace grabix
