#pragma once

// Services of the controlled side: every continuous producer of peer messages (audio, display
// list, clipboards, cursor, position, window focus, one video service per display) is a named
// ServiceState with subscribers, options, an activity flag and one worker thread.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"
#include "src/server/connection/conn_handle.h"

namespace vantor::server {

// Outcome of a service action: success, or the error that ended it.
using ActionResult = zqh_common::Result<void>;

// The error text of a run that must be rebuilt with a fresh capturer and encoder.
inline constexpr std::string_view kSwitch = "SWITCH";

inline ActionResult action_error(std::string text) { return zqh_common::Error::other(std::move(text)); }

// What the server and the connections see of a service.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Admits the connection (pending until its snapshot when the service needs one).
  virtual void on_subscribe(ConnHandle handle) = 0;
  virtual void on_unsubscribe(ConnId id) = 0;
  virtual bool is_subscribed(ConnId id) const = 0;
  // Stops the worker and waits for it.
  virtual void join() = 0;
  virtual std::optional<std::string> get_option(const std::string& name) const = 0;
  // Stores the value and returns the one it replaced.
  virtual std::optional<std::string> set_option(const std::string& name,
                                                const std::string& value) = 0;
  // Running, with at least one subscriber (active or pending).
  virtual bool is_active() const = 0;
};

// The cursor-shape service's subscriber: the handle plus, by cursor id, the id-only message
// that stands for a cursor image this connection already has.
struct CursorSubscriber {
  explicit CursorSubscriber(ConnHandle h) : handle(std::move(h)) {}
  ConnId id() const { return handle.id(); }
  // A cursor image goes out in full the first time, afterwards as its id only.
  void send(const SharedMessage& message);

  ConnHandle handle;
  std::unordered_map<uint64_t, SharedMessage> sent_cursors;
};

namespace service_detail {

inline ConnId subscriber_id(const ConnHandle& s) { return s.id(); }
inline ConnId subscriber_id(const CursorSubscriber& s) { return s.id(); }
inline void subscriber_send(const ConnHandle& s, const SharedMessage& m) { s.send(m); }
inline void subscriber_send(CursorSubscriber& s, const SharedMessage& m) { s.send(m); }

// Worker log lines, kept out of the header's templates.
void log_exit(const std::string& name);
void log_enter_inner_loop(const std::string& name);
void log_exit_inner_loop(const std::string& name);
void log_action_error(const std::string& name, const std::string& error);
void log_snapshot(const std::string& name);
void log_join_failure(const std::string& name, const std::string& failure);

}  // namespace service_detail

// The continuous worker's wait after a failed action: back to the first step after a run of
// more than one second, else twice the previous wait, at most one second.
std::chrono::milliseconds next_error_timeout(std::chrono::milliseconds previous,
                                             std::chrono::steady_clock::duration ran_for);

inline constexpr std::chrono::milliseconds kWorkerPoll{30};

template <class Sub>
class SnapshotView;

template <class Sub>
class ServiceState : public Service, public std::enable_shared_from_this<ServiceState<Sub>> {
 public:
  using Ptr = std::shared_ptr<ServiceState>;
  using Action = std::function<ActionResult(const Ptr&)>;

  static Ptr create(std::string name, bool needs_snapshot) {
    return Ptr(new ServiceState(std::move(name), needs_snapshot));
  }

  ~ServiceState() override {
    // The last reference may be the worker's own: it cannot join itself.
    if (worker_.joinable()) worker_.detach();
  }

  // --- Service ---

  std::string name() const override { return name_; }

  void on_subscribe(ConnHandle handle) override {
    std::unique_lock lock(mutex_);
    const ConnId id = handle.id();
    if (subscribers_.contains(id)) return;
    auto& target = needs_snapshot_ ? pending_ : subscribers_;
    target.insert_or_assign(id, Sub(std::move(handle)));
  }

  void on_unsubscribe(ConnId id) override {
    std::unique_lock lock(mutex_);
    if (subscribers_.erase(id) == 0) pending_.erase(id);
  }

  // Both maps under one lock: a promotion between two looks would hide the connection.
  bool is_subscribed(ConnId id) const override {
    std::shared_lock lock(mutex_);
    return subscribers_.contains(id) || pending_.contains(id);
  }

  void join() override {
    {
      std::unique_lock lock(mutex_);
      active_ = false;
    }
    std::thread worker;
    {
      std::unique_lock lock(mutex_);
      worker = std::move(worker_);
    }
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
      return;
    }
    worker.join();
    std::unique_lock lock(mutex_);
    if (worker_failure_) service_detail::log_join_failure(name_, *worker_failure_);
  }

  std::optional<std::string> get_option(const std::string& name) const override {
    std::shared_lock lock(mutex_);
    auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> set_option(const std::string& name,
                                        const std::string& value) override {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = options_.try_emplace(name, value);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, value);
  }

  bool is_active() const override {
    std::shared_lock lock(mutex_);
    return active_ && (!subscribers_.empty() || !pending_.empty());
  }

  // --- template operations for the services' own code ---

  bool has_subscribers() const {
    std::shared_lock lock(mutex_);
    return !subscribers_.empty() || !pending_.empty();
  }

  bool has_pending_subscribers() const {
    std::shared_lock lock(mutex_);
    return !pending_.empty();
  }

  bool has_active_subscribers() const {
    std::shared_lock lock(mutex_);
    return !subscribers_.empty();
  }

  // Runs `action` on a view that reaches only the pending subscribers, then promotes them
  // (also when the action fails). Does nothing while nobody is pending.
  template <class F>
  ActionResult snapshot(F&& action) {
    {
      std::shared_lock lock(mutex_);
      if (pending_.empty()) return {};
    }
    service_detail::log_snapshot(name_);
    SnapshotView<Sub> view(this->shared_from_this());
    return action(view);
  }

  // Sends to every active subscriber.
  void send_shared(const SharedMessage& message) {
    std::unique_lock lock(mutex_);
    for (auto& [id, sub] : subscribers_) service_detail::subscriber_send(sub, message);
  }

  // Sends to every active subscriber and returns the ids it went to.
  std::set<ConnId> send_tracked(const SharedMessage& message) {
    return send_tracked(message, [](const std::set<ConnId>&) {});
  }

  // The same; `before_send` is handed the ids first, under the lock that subscribing and
  // unsubscribing take, so the caller can publish them before any receiver has the message.
  template <class F>
  std::set<ConnId> send_tracked(const SharedMessage& message, F&& before_send) {
    std::set<ConnId> sent;
    std::unique_lock lock(mutex_);
    for (const auto& [id, sub] : subscribers_) sent.insert(id);
    before_send(std::as_const(sent));
    for (auto& [id, sub] : subscribers_) service_detail::subscriber_send(sub, message);
    return sent;
  }

  // Sends to every active subscriber but `except`.
  void send_except(const SharedMessage& message, ConnId except) {
    std::unique_lock lock(mutex_);
    for (auto& [id, sub] : subscribers_) {
      if (id != except) service_detail::subscriber_send(sub, message);
    }
  }

  // Sends to the pending subscribers only.
  void send_to_pending(const SharedMessage& message) {
    std::unique_lock lock(mutex_);
    for (auto& [id, sub] : pending_) service_detail::subscriber_send(sub, message);
  }

  void promote_pending_subscribers() {
    std::unique_lock lock(mutex_);
    for (auto& [id, sub] : pending_) subscribers_.insert_or_assign(id, std::move(sub));
    pending_.clear();
  }

  // Starts the continuous worker: runs `action` while anybody is subscribed; a failed action
  // is retried after a growing back-off.
  void start_worker(Action action) {
    store_worker(std::thread([self = this->shared_from_this(), action = std::move(action)] {
      self->guarded([&] { self->run_continuous(action); });
    }));
  }

  // Starts the periodic worker: one pass per `interval` while anybody is subscribed, with a
  // per-service state that goes back to `initial()` once the last subscriber has left.
  template <class State>
  void start_periodic_worker(std::chrono::milliseconds interval, std::function<State()> initial,
                             std::function<ActionResult(const Ptr&, State&)> action) {
    store_worker(std::thread([self = this->shared_from_this(), interval,
                              initial = std::move(initial), action = std::move(action)] {
      self->guarded([&] { self->run_periodic(interval, initial, action); });
    }));
  }

  bool running() const {
    std::shared_lock lock(mutex_);
    return active_;
  }

 private:
  friend class SnapshotView<Sub>;

  ServiceState(std::string name, bool needs_snapshot)
      : name_(std::move(name)), needs_snapshot_(needs_snapshot) {}

  void store_worker(std::thread thread) {
    std::unique_lock lock(mutex_);
    if (worker_.joinable()) worker_.detach();
    worker_ = std::move(thread);
  }

  // Keeps a failure of the worker for join's report instead of ending the process.
  template <class F>
  void guarded(F&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      std::unique_lock lock(mutex_);
      worker_failure_ = e.what();
    } catch (...) {
      std::unique_lock lock(mutex_);
      worker_failure_ = "unknown failure";
    }
  }

  void run_continuous(const Action& action) {
    auto error_timeout = kWorkerPoll;
    const Ptr self = this->shared_from_this();
    while (running()) {
      if (has_subscribers()) {
        service_detail::log_enter_inner_loop(name_);
        const auto start = zqh_common::clock().now();
        ActionResult result = action(self);
        if (result) {
          service_detail::log_exit_inner_loop(name_);
        } else {
          service_detail::log_action_error(name_, result.error().message);
          error_timeout = next_error_timeout(error_timeout, zqh_common::clock().now() - start);
          std::this_thread::sleep_for(error_timeout);
        }
      }
      std::this_thread::sleep_for(kWorkerPoll);
    }
    service_detail::log_exit(name_);
  }

  template <class State>
  void run_periodic(std::chrono::milliseconds interval, const std::function<State()>& initial,
                    const std::function<ActionResult(const Ptr&, State&)>& action) {
    const Ptr self = this->shared_from_this();
    State state = initial();
    bool had_subscribers = false;
    while (running()) {
      const auto start = zqh_common::clock().now();
      if (has_subscribers()) {
        ActionResult result = action(self, state);
        if (!result) {
          service_detail::log_action_error(name_, result.error().message);
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        had_subscribers = true;
      } else if (had_subscribers) {
        state = initial();
        had_subscribers = false;
      }
      const auto spent = zqh_common::clock().now() - start;
      if (spent < interval) std::this_thread::sleep_for(interval - spent);
    }
    service_detail::log_exit(name_);
  }

  mutable std::shared_mutex mutex_;
  const std::string name_;
  std::map<ConnId, Sub> subscribers_;
  std::map<ConnId, Sub> pending_;
  std::map<std::string, std::string> options_;
  std::thread worker_;
  std::optional<std::string> worker_failure_;
  bool active_ = true;
  const bool needs_snapshot_;
};

// The snapshot action's view of a service: it reaches only the pending subscribers, and
// promotes them when it goes away.
template <class Sub>
class SnapshotView {
 public:
  explicit SnapshotView(typename ServiceState<Sub>::Ptr state) : state_(std::move(state)) {}
  SnapshotView(const SnapshotView&) = delete;
  SnapshotView& operator=(const SnapshotView&) = delete;
  ~SnapshotView() { state_->promote_pending_subscribers(); }

  // Whether anybody was already receiving the service before the pending ones.
  bool has_subscribers() const { return state_->has_active_subscribers(); }
  void send(const SharedMessage& message) { state_->send_to_pending(message); }

 private:
  typename ServiceState<Sub>::Ptr state_;
};

// The general service and the cursor-shape service.
using GenericService = ServiceState<ConnHandle>;
using CursorService = ServiceState<CursorSubscriber>;

}  // namespace vantor::server
