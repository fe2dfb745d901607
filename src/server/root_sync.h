#pragma once

// Keeping this user's configuration pair (`Config`, `Config2`) in step with the root service's
// copy over "_service". `sync_config_with_root_service` runs for the life of the process once its
// first sync succeeded: it fetches and adopts the root's pair (or notes an empty root), then
// pushes every local change until the root service confirms it. It returns only when its tries
// to reach the root service are used up.
//
// The server start-up spawns it on its runtime, optionally with an `InitialSyncSignal` that it
// waits on for a bounded time; the task keeps running whatever the waiter does. Waits run on the
// process clock (`zqh_common::clock()`).

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/ipc/connection.h"

#include <boost/asio/experimental/channel.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::server {

// One-shot signal of the first finished sync. The sync notifies it once, or closes it when it
// gives up (or ends without a sync). Thread-safe; any number of waiters.
class InitialSyncSignal {
 public:
  enum class State { Pending, Synced, Closed };

  void notify() { settle(State::Synced); }
  void close() { settle(State::Closed); }
  State state() const;
  // The state once it is settled, or Pending when `limit` of clock time passed first.
  zqh_common::Task<State> wait_for(zqh_common::Clock::Duration limit);

 private:
  using Channel = boost::asio::experimental::channel<void(boost::system::error_code)>;
  void settle(State to);

  mutable std::mutex mu_;
  State state_ = State::Pending;
  std::vector<std::shared_ptr<Channel>> waiters_;
};

// What the sync uses of its neighbours; tests replace them.
struct RootSyncHooks {
  // Connects to the root service within the time-out (ms); the default insists on a root peer.
  std::function<zqh_common::Task<zqh_common::Result<ipc::IpcConnectionPtr>>(uint64_t)> connect;
  // Stores a received pair (blocking; run on a worker thread): nothing or the refusal's text.
  std::function<std::optional<std::string>(const zqh_common::config::Config&, const zqh_common::config::Config2&)>
      apply;
  // Opened before a received pair is applied; the returned close compares the settings that need
  // a restart of network or audio services and restarts what changed.
  std::function<std::function<void()>()> open_restart_check;
  // The limiter of the refusal log lines (30 s); the default is process-wide.
  zqh_common::RateLimiter* rejection_log = nullptr;
  // Tries to reach the root service; 0: 30 in a "--server" process, else 3.
  int tries = 0;
};
RootSyncHooks default_root_sync_hooks();

// A `Config` that holds no identity: no id and no stored id, or no secret key.
bool is_empty_config(const zqh_common::config::Config& config);

zqh_common::Task<void> sync_config_with_root_service(std::shared_ptr<InitialSyncSignal> signal,
                                                     RootSyncHooks hooks = default_root_sync_hooks());

}  // namespace vantor::server
