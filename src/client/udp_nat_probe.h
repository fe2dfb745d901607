#pragma once

// Finding the public UDP port under which the rendezvous server sees the socket of the UDP leg:
// TestNatRequest datagrams from that very socket, re-sent at a growing interval (20 ms × 1.5 up
// to 200 ms) until a TestNatResponse names the port or the exchange stops the test.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/client/stop_signal.h"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vantor::client {

// The public port found by the test; 0 until then.
class PublicPortCell {
 public:
  uint16_t get() const {
    std::lock_guard lock(mutex_);
    return port_;
  }
  void set(uint16_t port) {
    std::lock_guard lock(mutex_);
    port_ = port;
  }

 private:
  mutable std::mutex mutex_;
  uint16_t port_ = 0;
};

// The wait before the next re-send after one that waited `interval`.
std::chrono::milliseconds next_nat_test_interval(std::chrono::milliseconds interval);

// Runs until a response or the stop signal; success shows in `port`.
zqh_common::Task<void> udp_nat_test(std::shared_ptr<boost::asio::ip::udp::socket> socket,
                                    boost::asio::ip::udp::endpoint target, std::shared_ptr<PublicPortCell> port,
                                    std::shared_ptr<StopSignal> stop);

}  // namespace vantor::client
