// vantor-privacy-watchdog <state file>: started by the server when privacy mode goes on; puts
// the displays and input devices back if the server dies before turning it off.

#include "src/privacy_mode/linux/watchdog.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return vantor::privacy_mode::linux_x11::run_watchdog(vantor::privacy_mode::linux_x11::kWatchdogFd, argv[1]);
}
