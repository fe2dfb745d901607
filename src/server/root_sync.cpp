#include "src/server/root_sync.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/ipc/auth.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/handle.h"
#include "src/rendezvous_mediator/mediator.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <vector>

namespace vantor::server {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using ipc::ConfigPair;
using ipc::Data;
using zqh_common::Task;
using namespace std::chrono_literals;

// ---- signal ---------------------------------------------------------------------------------

InitialSyncSignal::State InitialSyncSignal::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void InitialSyncSignal::settle(State to) {
  std::vector<std::shared_ptr<Channel>> waiters;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::Pending) return;
    state_ = to;
    waiters.swap(waiters_);
  }
  // Each waiter's channel is used only on its own executor.
  for (auto& ch : waiters) asio::post(ch->get_executor(), [ch] { ch->try_send(boost::system::error_code{}); });
}

Task<InitialSyncSignal::State> InitialSyncSignal::wait_for(zqh_common::Clock::Duration limit) {
  auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mu_);
    if (state_ != State::Pending) co_return state_;
    waiters_.push_back(ch);
  }
  using namespace asio::experimental::awaitable_operators;
  co_await (ch->async_receive(asio::as_tuple(asio::use_awaitable)) || zqh_common::clock().sleep_for(limit));
  std::lock_guard lock(mu_);
  std::erase(waiters_, ch);
  co_return state_;
}

// ---- sync -----------------------------------------------------------------------------------

namespace {

// The settings that services read when they start (the rendezvous mediators, TLS choices, the
// audio and voice-call inputs), compared once the root's pair is stored: what changed restarts.
std::function<void()> watch_restart_settings() {
  auto watch = std::make_shared<ipc::OptionChangeWatch>();
  return [watch] { watch->release(); };
}

zqh_common::RateLimiter& process_rejection_log() {
  static zqh_common::RateLimiter limiter(30s);
  return limiter;
}

asio::thread_pool& apply_worker() {
  static asio::thread_pool pool(1);
  return pool;
}

Task<std::optional<std::string>> apply_pair(decltype(RootSyncHooks::apply) apply, ConfigPair pair) {
  co_return apply(pair.first, pair.second);
}

Data sync_data(std::optional<ConfigPair> pair) {
  Data d;
  d.value = Data::SyncConfig{std::move(pair)};
  return d;
}

void log_rejection(zqh_common::RateLimiter& limiter, const std::string& text) {
  if (auto count = limiter.check(zqh_common::clock().now())) {
    zqh_common::log::target("vantor::trusted_devices::config")
        ->error(zqh_common::RateLimiter::with_count("Configuration sync rejected: " + text, *count));
  }
}

// Drops `conn` and connects again; without a new connection the next push reports "not
// connected" and tries again.
Task<void> reconnect(ipc::IpcConnectionPtr& conn, const RootSyncHooks& hooks) {
  conn.reset();
  auto again = co_await hooks.connect(1000);
  if (again) {
    zqh_common::log::target("vantor::server")->info("reconnected to ipc_service");
    conn = std::move(*again);
  }
}

// Closes the signal when the task ends without a first sync, however it ends.
struct SignalGuard {
  std::shared_ptr<InitialSyncSignal> signal;
  ~SignalGuard() {
    if (signal) signal->close();
  }
  void notify() {
    if (signal) signal->notify();
  }
};

}  // namespace

RootSyncHooks default_root_sync_hooks() {
  RootSyncHooks hooks;
  hooks.connect = [](uint64_t ms) { return ipc::connect_root_service(ms); };
  // Through the process's device-trust rules: with the trust module installed the grants are
  // stored under its lock and running sessions re-check their trust.
  hooks.apply = [](const cfg::Config& config, const cfg::Config2& config2) {
    return ipc::device_trust().apply_synced_config(config, config2);
  };
  hooks.open_restart_check = watch_restart_settings;
  return hooks;
}

bool is_empty_config(const cfg::Config& config) {
  return (config.id.empty() && config.enc_id.empty()) || config.key_pair.secret_key.empty();
}

Task<void> sync_config_with_root_service(std::shared_ptr<InitialSyncSignal> signal, RootSyncHooks hooks) {
  auto log = zqh_common::log::target("vantor::server");
  auto& clock = zqh_common::clock();
  auto& rejections = hooks.rejection_log ? *hooks.rejection_log : process_rejection_log();
  SignalGuard guard{std::move(signal)};
  ConfigPair last_synced{cfg::Config::get(), cfg::Config2::get()};
  bool root_was_empty = false;
  const int tries = hooks.tries > 0 ? hooks.tries : (common::is_server_process() ? 30 : 3);
  log->debug("#tries of ipc service connection: {}", tries);

  ipc::IpcConnectionPtr conn;
  bool synced = false;
  for (int i = 1; i <= tries && !synced; ++i) {
    co_await clock.sleep_for(std::chrono::milliseconds(300) * i);
    auto connected = co_await hooks.connect(1000);
    if (!connected) {
      log->info("#{} try: failed to connect to ipc_service", i);
      continue;
    }
    conn = std::move(*connected);
    std::optional<ConfigPair> root;
    auto asked = co_await conn->send(sync_data(std::nullopt));
    if (asked) {
      auto reply = co_await conn->next_timeout(1000);
      if (reply && *reply) {
        if (auto* sync = std::get_if<Data::SyncConfig>(&(*reply)->value); sync && sync->value) root = std::move(sync->value);
      }
    }
    if (!root) {
      log->warn("initial config sync from root failed, reconnecting to ipc_service");
      conn.reset();
      continue;
    }
    auto close_restart_check = hooks.open_restart_check ? hooks.open_restart_check() : std::function<void()>();
    const auto cached_pk = cfg::Config::get_cached_pk();
    auto finish_checks = [&] {
      rendezvous_mediator::mark_pk_changed(cached_pk);
      if (close_restart_check) close_restart_check();
    };
    if (is_empty_config(root->first)) {
      root_was_empty = true;
    } else {
      std::optional<std::string> refused;
      try {
        refused = co_await asio::co_spawn(apply_worker(), apply_pair(hooks.apply, *root), asio::use_awaitable);
      } catch (const std::exception& e) {
        refused = e.what();
      }
      if (refused) {
        log_rejection(rejections, *refused);
        finish_checks();
        conn.reset();
        continue;
      }
      last_synced = std::move(*root);
      log->info("sync config from root");
    }
    synced = true;
    guard.notify();
    finish_checks();
  }
  if (!synced) {
    log->warn("skipped config sync");
    co_return;
  }

  for (;;) {
    co_await clock.sleep_for(300ms);
    ConfigPair current{cfg::Config::get(), cfg::Config2::get()};
    if (current == last_synced && !(root_was_empty && !is_empty_config(current.first))) continue;
    log->info(root_was_empty ? "root config is empty, sync our config to root" : "config updated, sync to root");
    // (No co_await in a condition or a conditional expression: the compiler mishandles those.)
    zqh_common::Result<void> sent = zqh_common::Error::broken_pipe("not connected");
    if (conn) sent = co_await conn->send(sync_data(current));
    if (!sent) {
      log->error("sync config to root failed: {}", sent.error().message);
      // A connection that failed a send is never used again (later writes on it may never
      // complete).
      co_await reconnect(conn, hooks);
      continue;
    }
    auto reply = co_await conn->next_timeout(1000);
    const Data* answer = reply && *reply ? &**reply : nullptr;
    if (auto* sync = answer ? std::get_if<Data::SyncConfig>(&answer->value) : nullptr; sync && !sync->value) {
      last_synced = std::move(current);
      root_was_empty = false;
    } else if (auto* error = answer ? std::get_if<Data::SecurityConfigError>(&answer->value) : nullptr) {
      log_rejection(rejections, error->value);
    } else {
      log_rejection(rejections, "Host did not confirm configuration sync");
      // An answer that comes after the wait would be read as the answer to the next push (a
      // refusal taken for a confirmation): the connection is not used again.
      if (!reply) co_await reconnect(conn, hooks);
    }
  }
}

}  // namespace vantor::server
