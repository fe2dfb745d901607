#pragma once

// Keeps the machine awake during incoming sessions: while option
// "keep-awake-during-incoming-sessions" is on and at least one connection is authorised, a wake
// lock is held, keeping the display on too while one of them is a remote session.

#include "src/platform/linux/wakelock.h"
#include "src/server/channel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace vantor::server {

// The decisions, one request (authorised count, remote count) at a time.
class KeepAwake {
 public:
  KeepAwake(std::shared_ptr<platform::PowerAssertions> assertions, std::function<bool()> option)
      : assertions_(std::move(assertions)), option_(std::move(option)) {}
  void apply(size_t authorised, size_t remote);
  bool holds_lock() const { return lock_ != nullptr; }

 private:
  std::shared_ptr<platform::PowerAssertions> assertions_;
  std::function<bool()> option_;
  std::unique_ptr<platform::WakeLock> lock_;
  bool display_ = false;
};

// Applies the requests on a thread of its own, in order.
class KeepAwakeWorker {
 public:
  explicit KeepAwakeWorker(KeepAwake keep_awake);
  ~KeepAwakeWorker();
  KeepAwakeWorker(const KeepAwakeWorker&) = delete;
  KeepAwakeWorker& operator=(const KeepAwakeWorker&) = delete;
  void request(size_t authorised, size_t remote);

 private:
  std::optional<ChannelSender<std::pair<size_t, size_t>>> sender_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts the process's worker on logind inhibitors and feeds it the authorised-connection
// registry's requests (once per process).
void start_keep_awake_worker();

}  // namespace vantor::server
