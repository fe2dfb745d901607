#pragma once

// The registry of connections that have not logged in yet: at most 16 per IP address and 64 in
// the whole process. A full registry signals its oldest entry to quit so later arrivals find
// room; the holder of a guard watches that signal until it logs in or ends.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/server/connection/conn_handle.h"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor::server {



inline constexpr size_t kMaxUnauthPerIp = 16;
inline constexpr size_t kMaxUnauthTotal = 64;

// Shared by a registry entry and its guard: an evicted flag plus one pending wake-up.
class EvictionSignal {
 public:
  bool evicted() const { return evicted_.load(); }
  // Sets the flag; only the first marker wakes the holder. Answers whether this call set it.
  bool mark_evicted();
  // Completes at once when evicted, else when woken.
  zqh_common::Task<void> wait();

 private:
  std::atomic<bool> evicted_{false};
  std::mutex mutex_;
  bool pending_wake_ = false;
  std::shared_ptr<zqh_common::Notify> notify_;
};

class UnauthGuard {
 public:
  UnauthGuard(ConnId id, std::shared_ptr<EvictionSignal> signal)
      : id_(id), signal_(std::move(signal)) {}
  ~UnauthGuard() { release(); }
  UnauthGuard(const UnauthGuard&) = delete;
  UnauthGuard& operator=(const UnauthGuard&) = delete;

  ConnId id() const { return id_; }
  const std::shared_ptr<EvictionSignal>& signal() const { return signal_; }
  // Removes this connection's entries from the registry (idempotent).
  void release();

 private:
  ConnId id_;
  std::shared_ptr<EvictionSignal> signal_;
  bool released_ = false;
};

// Admits a connection, or nothing when its address already holds 16 entries or the registry is
// full (then the oldest entry is signalled, once).
std::unique_ptr<UnauthGuard> register_unauthenticated(ConnId id, const boost::asio::ip::address& ip);

// Number of entries (all, or of one address), for tests and diagnostics.
size_t unauthenticated_count();
size_t unauthenticated_count(const boost::asio::ip::address& ip);

}  // namespace vantor::server
