#include "src/zqhs_http/sync/sync_signals.h"

#include "src/zqhs_http/sync/heartbeat.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace vantor::zqhs_http {

struct SyncSignalReceiver::State {
  std::mutex mutex;
  std::deque<SyncSignal> lists;
  size_t lost = 0;
  std::function<void()> wake;
};

namespace {

// The sending end: the receivers that still exist. Its creation starts the heartbeat task.
struct Sender {
  Sender() { launch_heartbeat_task(); }
  std::mutex mutex;
  std::vector<std::weak_ptr<SyncSignalReceiver::State>> receivers;
};

Sender& sender() {
  static Sender s;
  return s;
}

}  // namespace

SyncSignalReceiver::SyncSignalReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

SyncSignalReceiver::~SyncSignalReceiver() {
  if (!state_) return;
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.receivers, [&](const auto& weak) {
    auto held = weak.lock();
    return !held || held == state_;
  });
}

std::optional<SyncSignal> SyncSignalReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  if (state_->lists.empty()) return std::nullopt;
  SyncSignal front = std::move(state_->lists.front());
  state_->lists.pop_front();
  return front;
}

size_t SyncSignalReceiver::take_lost() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->lost, 0);
}

SyncSignalReceiver subscribe_sync_signals(std::function<void()> wake) {
  auto state = std::make_shared<SyncSignalReceiver::State>();
  state->wake = std::move(wake);
  auto& s = sender();
  std::lock_guard lock(s.mutex);
  s.receivers.push_back(state);
  return SyncSignalReceiver(std::move(state));
}

void broadcast_sync_signal(const SyncSignal& ids) {
  std::vector<std::shared_ptr<SyncSignalReceiver::State>> targets;
  {
    auto& s = sender();
    std::lock_guard lock(s.mutex);
    for (const auto& weak : s.receivers)
      if (auto held = weak.lock()) targets.push_back(std::move(held));
  }
  for (auto& state : targets) {
    {
      std::lock_guard lock(state->mutex);
      if (state->lists.size() == kSyncSignalCapacity) {
        state->lists.pop_front();
        ++state->lost;
      }
      state->lists.push_back(ids);
    }
    if (state->wake) state->wake();
  }
}

void start_heartbeat_sync() {
  auto& s = sender();
  std::lock_guard lock(s.mutex);
}

}  // namespace vantor::zqhs_http
