#include "src/clipboard/listener.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "libs/clipboard/src/platform/unix/x11/selection.h"
#include "libs/zqh_common/src/lib/log.h"

namespace vantor::clipboard {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger =
      new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::clipboard::clipboard_listener"));
  return *logger;
}

}  // namespace

void NoticeQueue::push(ListenerNotice notice) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  items_.push_back(std::move(notice));
  cv_.notify_one();
}

void NoticeQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

NoticeQueue::Wait NoticeQueue::pop(std::chrono::milliseconds timeout, ListenerNotice& out) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return Wait::Timeout;
  if (items_.empty()) return Wait::Closed;
  out = std::move(items_.front());
  items_.pop_front();
  return Wait::Notice;
}

NoticeQueue::Change NoticeQueue::next_change(std::chrono::milliseconds timeout, spdlog::logger& log) {
  ListenerNotice notice;
  switch (pop(timeout, notice)) {
    case Wait::Timeout:
      return Change::Timeout;
    case Wait::Closed:
      log.error("Clipboard listener disconnected");
      return Change::Ended;
    case Wait::Notice:
      break;
  }
  switch (notice.kind) {
    case ListenerNotice::Kind::Stop:
      log.debug("Clipboard listener stopped");
      return Change::Ended;
    case ListenerNotice::Kind::Failed:
      log.error("Clipboard listener stopped with error: {}", notice.error);
      return Change::Ended;
    case ListenerNotice::Kind::Changed:
      break;
  }
  return Change::Changed;
}

NoticeSender& NoticeSender::operator=(NoticeSender&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

NoticeSender::~NoticeSender() {
  if (queue_) queue_->close();
}

void NoticeSender::send(ListenerNotice notice) const {
  if (queue_) queue_->push(std::move(notice));
}

ClipboardListener::ClipboardListener(std::string display) : display_(std::move(display)) {}

ClipboardListener::~ClipboardListener() {
  std::lock_guard lock(state_mutex_);
  if (watcher_) stop_watcher(*watcher_);
  watcher_.reset();
}

bool ClipboardListener::watcher_running() const {
  std::lock_guard lock(state_mutex_);
  return watcher_ && !watcher_->finished->load();
}

void ClipboardListener::stop_watcher(Watcher& w) {
  if (w.stop_fd >= 0) close(w.stop_fd);
  w.stop_fd = -1;
  if (w.thread.joinable()) w.thread.join();
}

std::optional<std::string> ClipboardListener::subscribe(const std::string& name, NoticeSender sender) {
  log()->info("Subscribe clipboard listener: {}", name);
  std::lock_guard state(state_mutex_);
  {
    std::lock_guard table(table_->mutex);
    table_->senders.insert_or_assign(name, std::move(sender));
  }
  if (watcher_ && watcher_->finished->load()) {
    log()->warn("Cleaning up stale clipboard listener handle");
    stop_watcher(*watcher_);
    watcher_.reset();
  }
  if (!watcher_) {
    log()->info("Start clipboard listener thread");
    std::promise<int> report;
    auto reported = report.get_future();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, report = std::move(report), finished]() mutable {
      // The stop handle first: the writing end of a pipe, closed by whoever stops us.
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        finished->store(true);
        return;  // the promise breaks: the subscriber learns the start failed
      }
      // The watch is set up before the start is reported, so that no change after the
      // subscribe returns goes unseen.
      std::string error;
      auto watcher = ::clipboard::platform::unix::x11::SelectionWatcher::open(display_, error);
      report.set_value(fds[1]);
      log()->debug("Clipboard listener started");
      if (!watcher) {
        log()->error("Failed to run clipboard listener: {}", error);
      } else if (!watcher->run(fds[0], [this] { notify(); }, error)) {
        log()->error("Failed to run clipboard listener: {}", error);
      }
      close(fds[0]);
      log()->debug("Clipboard listener stopped");
      finished->store(true);
    });
    try {
      int stop_fd = reported.get();
      watcher_ = Watcher{stop_fd, std::move(thread), finished};
      log()->info("Clipboard listener thread started");
    } catch (const std::future_error& e) {
      thread.detach();
      return std::string("Failed to create clipboard listener: ") + e.what();
    }
  }
  log()->info("Clipboard listener subscribed: {}", name);
  return std::nullopt;
}

void ClipboardListener::unsubscribe(const std::string& name) {
  log()->info("Unsubscribe clipboard listener: {}", name);
  std::lock_guard state(state_mutex_);
  size_t left = 0;
  {
    std::lock_guard table(table_->mutex);
    auto found = table_->senders.find(name);
    if (found != table_->senders.end()) {
      found->second.send(ListenerNotice{ListenerNotice::Kind::Stop, {}});
      table_->senders.erase(found);
    }
    left = table_->senders.size();
  }
  if (left == 0 && watcher_) {
    log()->info("Stop clipboard listener thread");
    stop_watcher(*watcher_);
    watcher_.reset();
    log()->info("Clipboard listener thread stopped");
  }
  log()->info("Clipboard listener unsubscribed: {}", name);
}

void ClipboardListener::notify() {
  counter_.fetch_add(1, std::memory_order_seq_cst);
  std::lock_guard table(table_->mutex);
  for (const auto& [name, sender] : table_->senders) sender.send(ListenerNotice{ListenerNotice::Kind::Changed, {}});
}

}  // namespace vantor::clipboard
