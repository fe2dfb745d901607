#pragma once

// Finding where the user pasted a placeholder: while a placeholder is handed out, inotify
// watches the home tree (hidden folders skipped, watches capped); a file created with the
// placeholder's name anywhere under it (the placeholder itself aside) is taken for the paste
// and reported to the callback. Watching starts at an offer and stops 30 s after the last one.
//
// Threads: the watch thread (commands and inotify) and the worker (matching, callback). Locks:
// the info mutex is held around the callback.

#include "libs/clipboard/src/platform/unix/paste_task.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace clipboard::platform::unix {

inline constexpr size_t kMaxWatches = 8192;
inline constexpr auto kWatchIdle = std::chrono::seconds(30);
// How long an offer waits for the watches to be set before it lets its caller go on.
inline constexpr auto kWatchSetUpWait = std::chrono::seconds(2);

// The last component of a path ("/" first, then "\").
std::string file_name_of(std::string_view path);

class PasteObserver {
 public:
  using Callback = std::function<void(const PasteObserverInfo&)>;
  PasteObserver() = default;
  ~PasteObserver();  // stop()
  PasteObserver(const PasteObserver&) = delete;
  PasteObserver& operator=(const PasteObserver&) = delete;

  // Starts both threads over the home folder ($HOME, else the password database).
  std::optional<std::string> start(Callback callback);
  // Hands out a placeholder: remembered for matching, and watching switched on. Returns once the
  // watches are set (at most kWatchSetUpWait): a client copies the placeholder as soon as it has
  // its path, and a copy made before then would go unseen.
  void offer(PasteObserverInfo info);
  // Forgets the placeholder and switches watching off.
  void release();
  void stop();
  // Whether inotify watches are set (for tests).
  bool watching();

 private:
  enum Command : uint8_t { kStart = 0, kStop = 1, kEnd = 2 };
  // Queues a command and wakes the watch thread; returns the number of start commands queued.
  uint64_t send(Command c);
  void run_watch(std::string home);
  void run_worker();

  Callback callback_;
  std::mutex info_mu_;
  std::optional<PasteObserverInfo> info_;

  std::mutex mu_;  // commands, events, flags
  std::condition_variable cv_;
  std::deque<Command> commands_;
  std::deque<std::string> events_;  // paths of created files
  bool exit_ = false;
  bool started_ = false;
  bool watching_ = false;
  uint64_t starts_queued_ = 0, starts_applied_ = 0;
  std::condition_variable applied_cv_;  // the watch thread applied a start command
  int wake_fd_[2] = {-1, -1};  // wakes the watch thread's poll
  std::thread watch_thread_, worker_thread_;
};

}  // namespace clipboard::platform::unix
