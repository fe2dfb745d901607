#include "src/server/connection/close_requests.h"

#include <map>
#include <vector>
#include <mutex>
#include <utility>

namespace vantor::server {

struct CloseRequestInbox::State {
  std::mutex mutex;
  bool privacy_mode = false;
  bool privacy_ended = false;
  std::function<void()> wake;
};

namespace {

struct Inboxes {
  std::mutex mutex;
  std::multimap<ConnId, std::weak_ptr<CloseRequestInbox::State>> by_id;
};

Inboxes& inboxes() {
  static Inboxes i;
  return i;
}

void file_request(ConnId id, bool CloseRequestInbox::State::*flag) {
  std::vector<std::shared_ptr<CloseRequestInbox::State>> targets;
  {
    auto& all = inboxes();
    std::lock_guard lock(all.mutex);
    auto [first, last] = all.by_id.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (auto state = it->second.lock()) targets.push_back(std::move(state));
    }
  }
  for (auto& state : targets) {
    {
      std::lock_guard lock(state->mutex);
      (*state).*flag = true;
    }
    if (state->wake) state->wake();
  }
}

}  // namespace

void request_privacy_close(ConnId id) { file_request(id, &CloseRequestInbox::State::privacy_mode); }

void request_privacy_ended_notice(ConnId id) { file_request(id, &CloseRequestInbox::State::privacy_ended); }

CloseRequestInbox::CloseRequestInbox(ConnId id, std::function<void()> wake)
    : id_(id), state_(std::make_shared<State>()) {
  state_->wake = std::move(wake);
  auto& all = inboxes();
  std::lock_guard lock(all.mutex);
  all.by_id.emplace(id_, state_);
}

CloseRequestInbox::~CloseRequestInbox() {
  auto& all = inboxes();
  std::lock_guard lock(all.mutex);
  auto [first, last] = all.by_id.equal_range(id_);
  for (auto it = first; it != last; ++it) {
    if (it->second.lock() == state_) {
      all.by_id.erase(it);
      break;
    }
  }
}

std::optional<CloseRequest> CloseRequestInbox::take() {
  std::lock_guard lock(state_->mutex);
  if (state_->privacy_mode) return CloseRequest::PrivacyMode;
  if (std::exchange(state_->privacy_ended, false)) return CloseRequest::PrivacyModeEnded;
  return std::nullopt;
}

}  // namespace vantor::server
