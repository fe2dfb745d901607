#include "libs/clipboard/src/platform/unix/paste_observer.h"

#include "libs/zqh_common/src/lib/log.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

namespace clipboard::platform::unix {
namespace fs = std::filesystem;

namespace {

auto logger() { return zqh_common::log::target("clipboard::platform::unix::paste_observer"); }

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// inotify watches over a folder tree, hidden folders and links left out.
class TreeWatch {
 public:
  explicit TreeWatch(const std::string& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) {
      logger()->error("inotify: {}", std::strerror(errno));
      return;
    }
    add_tree(root);
  }
  ~TreeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Created files, by full path; new folders are watched too.
  void read_events(std::deque<std::string>& out) {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        auto dir = dirs_.find(ev->wd);
        if (dir == dirs_.end() || ev->len == 0) continue;
        const std::string path = dir->second + "/" + ev->name;
        if (ev->mask & IN_ISDIR) {
          if (ev->name[0] != '.') add_tree(path, &out);
        } else {
          out.push_back(path);
        }
      }
    }
  }

 private:
  // Watches `root` and the folders under it; `found`, for a folder that is new, gets the files
  // made in it before its watch was set.
  void add_tree(const std::string& root, std::deque<std::string>* found = nullptr) {
    add(root);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (dirs_.size() >= kMaxWatches) {
        logger()->debug("watch limit {} reached under {}", kMaxWatches, root);
        return;
      }
      std::error_code type_ec;
      if (found && it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) found->push_back(it->path().string());
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      if (it->path().filename().string().starts_with(".")) {
        it.disable_recursion_pending();
        continue;
      }
      add(it->path().string());
    }
  }
  void add(const std::string& dir) {
    if (dirs_.size() >= kMaxWatches) return;
    int wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask | IN_DONT_FOLLOW);
    if (wd >= 0) dirs_[wd] = dir;
  }

  int fd_;
  std::map<int, std::string> dirs_;
};

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::string file_name_of(std::string_view path) {
  size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

PasteObserver::~PasteObserver() { stop(); }

std::optional<std::string> PasteObserver::start(Callback callback) {
  auto home = home_dir();
  if (!home) return "No home dir is set, do not observe.";
  if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("pipe: ") + std::strerror(errno);
  callback_ = std::move(callback);
  started_ = true;
  worker_thread_ = std::thread([this] { run_worker(); });
  logger()->debug("inotify observe dir: {}", *home);
  watch_thread_ = std::thread([this, h = *home] { run_watch(h); });
  return std::nullopt;
}

uint64_t PasteObserver::send(Command c) {
  uint64_t starts = 0;
  {
    std::lock_guard lock(mu_);
    commands_.push_back(c);
    if (c == kStart) ++starts_queued_;
    starts = starts_queued_;
  }
  if (wake_fd_[1] >= 0) [[maybe_unused]] auto n = ::write(wake_fd_[1], "x", 1);
  return starts;
}

void PasteObserver::offer(PasteObserverInfo info) {
  if (!started_) return;
  {
    std::lock_guard lock(info_mu_);
    info_ = std::move(info);
  }
  const uint64_t ticket = send(kStart);
  std::unique_lock lock(mu_);
  applied_cv_.wait_for(lock, kWatchSetUpWait, [&] { return exit_ || starts_applied_ >= ticket; });
}

void PasteObserver::release() {
  if (!started_) return;
  {
    std::lock_guard lock(info_mu_);
    info_.reset();
  }
  send(kStop);
}

bool PasteObserver::watching() {
  std::lock_guard lock(mu_);
  return watching_;
}

void PasteObserver::stop() {
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard lock(mu_);
    exit_ = true;
  }
  cv_.notify_all();
  applied_cv_.notify_all();
  worker_thread_.join();
  send(kEnd);
  watch_thread_.join();
  ::close(wake_fd_[0]);
  ::close(wake_fd_[1]);
  wake_fd_[0] = wake_fd_[1] = -1;
}

void PasteObserver::run_watch(std::string home) {
  std::unique_ptr<TreeWatch> watch;
  auto idle_until = std::chrono::steady_clock::now() + kWatchIdle;
  auto set_watching = [&](bool on) {
    if (on && !watch) watch = std::make_unique<TreeWatch>(home);
    if (!on) watch.reset();
    std::lock_guard lock(mu_);
    watching_ = watch != nullptr;
  };
  for (;;) {
    pollfd fds[2] = {{wake_fd_[0], POLLIN, 0}, {watch ? watch->fd() : -1, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_until - std::chrono::steady_clock::now());
    ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
    char drain[64];
    while (::read(wake_fd_[0], drain, sizeof drain) > 0) {
    }
    if (watch && (fds[1].revents & POLLIN)) {
      std::deque<std::string> found;
      watch->read_events(found);
      if (!found.empty()) {
        {
          std::lock_guard lock(mu_);
          for (auto& f : found) events_.push_back(std::move(f));
        }
        cv_.notify_all();
      }
    }
    std::deque<Command> commands;
    {
      std::lock_guard lock(mu_);
      commands.swap(commands_);
    }
    for (Command c : commands) {
      if (c == kStart) {
        set_watching(true);
        idle_until = std::chrono::steady_clock::now() + kWatchIdle;
        {
          std::lock_guard lock(mu_);
          ++starts_applied_;
        }
        applied_cv_.notify_all();
      } else if (c == kStop) {
        set_watching(false);
      } else {
        logger()->info("inotify thread exit");
        set_watching(false);
        return;
      }
    }
    if (commands.empty() && std::chrono::steady_clock::now() >= idle_until) {
      set_watching(false);
      idle_until = std::chrono::steady_clock::now() + kWatchIdle;
    }
  }
}

void PasteObserver::run_worker() {
  for (;;) {
    std::string path;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(300), [&] { return exit_ || !events_.empty(); });
      if (exit_) return;
      if (events_.empty()) continue;
      path = std::move(events_.front());
      events_.pop_front();
    }
    std::lock_guard lock(info_mu_);
    // The placeholder itself, or a copy already reported (seen both by its folder's scan and by
    // its own event), is not a new paste.
    if (!info_ || path == info_->src || path == info_->dst || file_name_of(path) != file_name_of(info_->src)) continue;
    info_->dst = path;
    callback_(*info_);
  }
}

}  // namespace clipboard::platform::unix
