#pragma once

// Tells interested loops that the local clipboard changed. Loops subscribe under a name with a
// `NoticeSender`; one watcher thread (XFixes owner events of the display) runs while at least
// one subscriber is registered and stops with the last one. Every change raises the change
// counter by one and sends `Changed` to every subscriber without waiting; a notice carries no
// data, the subscriber reads the clipboard itself. Thread-safe; lock order: the listener state,
// then the subscriber table (the watcher takes only the table).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace spdlog {
class logger;
}

namespace vantor::clipboard {

struct ListenerNotice {
  enum class Kind { Changed, Stop, Failed };
  Kind kind = Kind::Changed;
  std::string error;  // Failed
};

// An unbounded queue from the listener to one subscriber. The receiver sees it closed once the
// sender is gone and everything queued was taken.
class NoticeQueue {
 public:
  void push(ListenerNotice notice);
  void close();
  enum class Wait { Notice, Timeout, Closed };
  // Waits up to `timeout` for the next notice.
  Wait pop(std::chrono::milliseconds timeout, ListenerNotice& out);
  enum class Change { Changed, Timeout, Ended };
  // The next notice as a clipboard loop reads it: a change, nothing within `timeout`, or the end
  // of listening (the listener gone, stopped or failed), which is written to `log`.
  Change next_change(std::chrono::milliseconds timeout, spdlog::logger& log);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ListenerNotice> items_;
  bool closed_ = false;
};

// The sending end: dropping it closes the queue.
class NoticeSender {
 public:
  explicit NoticeSender(std::shared_ptr<NoticeQueue> queue) : queue_(std::move(queue)) {}
  NoticeSender(NoticeSender&&) = default;
  NoticeSender& operator=(NoticeSender&& other) noexcept;
  ~NoticeSender();
  void send(ListenerNotice notice) const;

 private:
  std::shared_ptr<NoticeQueue> queue_;
};

class ClipboardListener {
 public:
  // Watches the clipboard of `display` (empty: $DISPLAY).
  explicit ClipboardListener(std::string display);
  ~ClipboardListener();  // stops the watcher
  ClipboardListener(const ClipboardListener&) = delete;
  ClipboardListener& operator=(const ClipboardListener&) = delete;

  // Registers `name` (replacing and closing an earlier sender of that name) and starts the
  // watcher when none runs. An error text when the watcher cannot report its start; the name
  // stays registered then.
  std::optional<std::string> subscribe(const std::string& name, NoticeSender sender);
  // Removes `name` (its sender gets `Stop`), and stops the watcher when nobody is left.
  void unsubscribe(const std::string& name);
  // One change: the counter rises by one and every subscriber gets `Changed`.
  void notify();

  uint64_t change_count() const { return counter_.load(std::memory_order_acquire); }
  const std::string& display() const { return display_; }
  bool watcher_running() const;

 private:
  struct Table {
    std::mutex mutex;
    std::map<std::string, NoticeSender> senders;
  };
  struct Watcher {
    int stop_fd = -1;  // the writing end of the watcher's stop pipe; closing it stops the thread
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void stop_watcher(Watcher& w);

  std::string display_;
  std::atomic<uint64_t> counter_{0};
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
  mutable std::mutex state_mutex_;
  std::optional<Watcher> watcher_;
};

}  // namespace vantor::clipboard
