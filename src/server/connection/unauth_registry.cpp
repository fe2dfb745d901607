#include "src/server/connection/unauth_registry.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace vantor::server {

namespace {

struct UnauthEntry {
  ConnId id;
  boost::asio::ip::address ip;
  std::shared_ptr<EvictionSignal> signal;
};

struct Registry {
  std::mutex mutex;
  std::vector<UnauthEntry> entries;  // oldest first
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool EvictionSignal::mark_evicted() {
  if (evicted_.exchange(true)) return false;
  std::lock_guard lock(mutex_);
  if (notify_) {
    notify_->notify_one();
  } else {
    pending_wake_ = true;
  }
  return true;
}

zqh_common::Task<void> EvictionSignal::wait() {
  if (evicted()) co_return;
  std::shared_ptr<zqh_common::Notify> notify;
  {
    std::lock_guard lock(mutex_);
    if (!notify_) notify_ = std::make_shared<zqh_common::Notify>(co_await boost::asio::this_coro::executor);
    notify = notify_;
    if (pending_wake_) {
      pending_wake_ = false;
      notify->notify_one();
    }
  }
  co_await notify->wait();
}

void UnauthGuard::release() {
  if (released_) return;
  released_ = true;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [&](const UnauthEntry& e) { return e.id == id_; });
}

std::unique_ptr<UnauthGuard> register_unauthenticated(ConnId id, const boost::asio::ip::address& ip) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto same_ip = std::count_if(r.entries.begin(), r.entries.end(), [&](const UnauthEntry& e) { return e.ip == ip; });
  if (static_cast<size_t>(same_ip) >= kMaxUnauthPerIp) return nullptr;
  if (r.entries.size() < kMaxUnauthTotal) {
    auto signal = std::make_shared<EvictionSignal>();
    r.entries.push_back({id, ip, signal});
    return std::make_unique<UnauthGuard>(id, std::move(signal));
  }
  // Full: ask the oldest to make room. It stays listed until its guard is released, so a
  // second arrival meanwhile finds it already marked and signals nobody else.
  r.entries.front().signal->mark_evicted();
  return nullptr;
}

size_t unauthenticated_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.entries.size();
}

size_t unauthenticated_count(const boost::asio::ip::address& ip) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return std::count_if(r.entries.begin(), r.entries.end(), [&](const UnauthEntry& e) { return e.ip == ip; });
}

}  // namespace vantor::server
