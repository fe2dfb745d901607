// vantor-privacy-watchdog <state file>: started by the server when privacy mode goes on; puts
// the displays and input devices back if the server dies before turning it off.

#include "src/privacy_mode/linux/watchdog.h"

#include <signal.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // A service manager stops a unit with SIGTERM to each of its processes, this one too: it lives
  // on until the server's end has closed the pipe and the screen is put back, then ends by itself.
  // The server starts it with SIGTERM blocked, so that one sent meanwhile is dropped here too.
  ::signal(SIGTERM, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
  return vantor::privacy_mode::linux_x11::run_watchdog(vantor::privacy_mode::linux_x11::kWatchdogFd, argv[1]);
}
