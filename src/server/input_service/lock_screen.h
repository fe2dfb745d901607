#pragma once

// Locking this machine's screen: on a peer's LockScreen key and when a session that asked for
// it ends. The login manager locks the session this process runs in; tests install a fake.

#include <memory>

namespace vantor::server::input_service {

class ScreenLocker {
 public:
  virtual ~ScreenLocker() = default;
  // Asks for the lock; false (after logging why) when it could not be asked for.
  virtual bool lock() = 0;
};

// logind's LockSession for this process's session ($XDG_SESSION_ID, else the caller's own).
std::shared_ptr<ScreenLocker> logind_screen_locker();

// Installs `locker` (nothing: back to logind).
void set_screen_locker(std::shared_ptr<ScreenLocker> locker);

// Locks the screen; returns once the login manager answered. Any thread.
void lock_screen();

// Locks the screen on a thread of its own and returns at once. A request made while a lock is
// under way adds one more lock after it instead of another thread, so a stream of requests
// costs one thread.
void lock_screen_in_background();

}  // namespace vantor::server::input_service
