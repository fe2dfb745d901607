#pragma once

// Who owns the console, and starting a program in that user's session. The console user is the
// user of the active graphical session of the machine's first seat ("seat0"), as the login
// manager reports it, when that user is a person: not a system account, a service's dynamic user
// or "nobody" (directory and home-manager users, whose uids may lie far above 60000, are). A
// login-screen (greeter) session counts as user 0: nobody is logged in at the screen. Anything
// else (no seat, a text console, a system or root session) has no console user.
//
// Every question asks the login manager once through `active_seat0_session`; tests put a fake
// answer behind it with `set_seat0_query`. Blocking; any thread.

#include "libs/zqh_common/src/error.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::platform {

// The login manager's record of seat0's active session.
struct SeatSession {
  std::string id;
  uid_t uid = 0;
  std::string session_class;  // "user", "greeter", "lock-screen", ...
  std::string type;           // "x11", "wayland", "tty", ...
  std::string display;        // the X11 display of the session, when it has one
  pid_t leader = 0;           // the session leader, 0 when unknown
};

// The active session of seat0; none without a seat or an active session.
std::optional<SeatSession> active_seat0_session();
using SeatQuery = std::function<std::optional<SeatSession>()>;
// Replaces the login-manager query (nullptr: the real one again). For tests.
void set_seat0_query(SeatQuery query);

// The console rule on one answer: the uid of a normal user's graphical session, 0 for a greeter,
// none otherwise.
std::optional<uid_t> console_owner_uid(const std::optional<SeatSession>& session);

// With "-n" the numeric user id of the console user ("0" at the login screen), with "-l" the
// user's name ("root" at the login screen); empty when there is no console user, the user cannot
// be looked up, or the flag is another one.
std::string get_console_owner(std::string_view flag);

// Nobody is logged in at the screen: the login screen shows.
bool is_console_owner_root();

// Starts this executable with `args` in the console user's session, without waiting for it; the
// caller reaps the child. Fails when there is no console user (also at the login screen).
zqh_common::Result<pid_t> run_as_console_user(const std::vector<std::string>& args);

// Starts `program` with `args` as the user of `session`: that user's uid, gid and groups, HOME,
// USER and LOGNAME, and the session's DISPLAY, XDG_RUNTIME_DIR and XAUTHORITY taken from the
// session leader's environment (DISPLAY from the login manager when the leader has none). The
// error of a failed start (unknown user, exec failure) is returned, not left to the child.
zqh_common::Result<pid_t> run_in_session(const SeatSession& session, const std::string& program,
                                         const std::vector<std::string>& args);

}  // namespace vantor::platform
