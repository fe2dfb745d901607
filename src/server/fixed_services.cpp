#include "src/server/fixed_services.h"

#include <mutex>

#include "libs/zqh_common/src/lib/log.h"
#include "src/clipboard/sync.h"

namespace vantor::server {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger =
      new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server::clipboard_service"));
  return *logger;
}

constexpr std::chrono::milliseconds kNoticeWait{333};

std::mutex& sync_mutex() {
  static std::mutex m;
  return m;
}
FileClipboardSync& file_sync() {
  static FileClipboardSync sync;
  return sync;
}

void on_change(const GenericService::Ptr& service, clipboard::ClipboardHub& hub, clipboard::PasteboardSlot& slot) {
  if (service->name() == "file-clipboard") {
    auto files = hub.get_clipboard_file_urls(slot);
    if (!files || clipboard::is_own_temp_file_url(*files)) return;
    FileClipboardSync sync;
    {
      std::lock_guard lock(sync_mutex());
      sync = file_sync();
    }
    if (sync) {
      sync(*files);
    } else {
      log()->debug("{} copied files, no file clipboard here", files->size());
    }
    return;
  }
  if (auto msg = hub.get_clipboard_msg(slot)) service->send_shared(std::make_shared<const zqh::Message>(std::move(*msg)));
}

// A service's subscription to the clipboard listener. It is taken when a connection joins,
// before the join returns, so that a change right after the join is queued even though the
// service thread starts its body a little later; it is given up by the body once nobody is
// subscribed.
class ClipboardWatch {
 public:
  ClipboardWatch(std::string name, clipboard::ClipboardHub& hub) : name_(std::move(name)), hub_(hub) {}

  // The queue of changes since the watch began; an error when the listener cannot start. A
  // watch whose watcher ended (no display at the time, a lost connection) starts again.
  zqh_common::Result<std::shared_ptr<clipboard::NoticeQueue>> start() {
    std::lock_guard lock(mutex_);
    if (!queue_ || !hub_.listener().watcher_running()) {
      auto queue = std::make_shared<clipboard::NoticeQueue>();
      if (auto failed = hub_.listener().subscribe(name_, clipboard::NoticeSender(queue))) {
        hub_.listener().unsubscribe(name_);
        return zqh_common::Error::other(*failed);
      }
      queue_ = std::move(queue);
    }
    return queue_;
  }
  // Ends the watch unless somebody joined meanwhile (a join starts the watch after it is
  // counted, so it is either seen here or starts a new watch).
  void stop_unless_subscribed(const GenericService& service) {
    std::lock_guard lock(mutex_);
    if (!service.has_subscribers()) stop_locked();
  }
  // Ends the watch whoever is subscribed: the service itself is going.
  void stop() {
    std::lock_guard lock(mutex_);
    stop_locked();
  }

 private:
  void stop_locked() {
    if (!queue_) return;
    hub_.listener().unsubscribe(name_);
    queue_.reset();
  }

  const std::string name_;
  clipboard::ClipboardHub& hub_;
  std::mutex mutex_;
  std::shared_ptr<clipboard::NoticeQueue> queue_;
};

// One run of a clipboard service's body: until the service has nobody left or stops.
ActionResult run_clipboard_service(const GenericService::Ptr& service, clipboard::ClipboardHub& hub,
                                   ClipboardWatch& watch) {
  auto queue = watch.start();
  if (!queue) return action_error(queue.error().message);
  std::string error;
  clipboard::PasteboardSlot slot = hub.open(error);
  if (!slot) {
    watch.stop_unless_subscribed(*service);
    return action_error(error);
  }
  while (service->is_active()) {
    service->promote_pending_subscribers();
    const auto next = (*queue)->next_change(kNoticeWait, *log());
    if (next == clipboard::NoticeQueue::Change::Ended) break;
    if (next == clipboard::NoticeQueue::Change::Changed) on_change(service, hub, slot);
  }
  watch.stop_unless_subscribed(*service);
  return {};
}

// The service with its watch: a join starts watching at once.
class ClipboardService : public Service {
 public:
  ClipboardService(const std::string& name, clipboard::ClipboardHub& hub)
      : inner_(GenericService::create(name, false)), watch_(std::make_shared<ClipboardWatch>(name, hub)) {
    inner_->start_worker([&hub, watch = watch_](const GenericService::Ptr& self) {
      return run_clipboard_service(self, hub, *watch);
    });
  }
  ~ClipboardService() override {
    inner_->join();
    // A server torn down while a connection is still counted leaves no subscription behind on
    // the process-wide listener.
    watch_->stop();
  }

  std::string name() const override { return inner_->name(); }
  void on_subscribe(ConnHandle handle) override {
    inner_->on_subscribe(std::move(handle));
    // A failure is the body's to report when it runs.
    (void)watch_->start();
  }
  void on_unsubscribe(ConnId id) override { inner_->on_unsubscribe(id); }
  bool is_subscribed(ConnId id) const override { return inner_->is_subscribed(id); }
  void join() override { inner_->join(); }
  std::optional<std::string> get_option(const std::string& name) const override { return inner_->get_option(name); }
  std::optional<std::string> set_option(const std::string& name, const std::string& value) override {
    return inner_->set_option(name, value);
  }
  bool is_active() const override { return inner_->is_active(); }

 private:
  GenericService::Ptr inner_;
  std::shared_ptr<ClipboardWatch> watch_;
};

}  // namespace

void set_file_clipboard_sync(FileClipboardSync sync) {
  std::lock_guard lock(sync_mutex());
  file_sync() = std::move(sync);
}

std::shared_ptr<Service> new_clipboard_service(const std::string& name, clipboard::ClipboardHub& hub) {
  return std::make_shared<ClipboardService>(name, hub);
}

std::shared_ptr<Service> new_clipboard_service(const std::string& name) {
  return new_clipboard_service(name, clipboard::ClipboardHub::process());
}

}  // namespace vantor::server
