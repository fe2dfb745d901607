// KcpControl: owns the ARQ core of one connection, its clock and its output hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/kcp_sys/src/ikcp.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"

namespace kcp_sys {

// Settings of one connection's core. An absent value keeps the core's own default, except the
// MTU (1200 when absent).
struct KcpConfig {
  std::optional<int32_t> mtu;
  std::optional<int32_t> send_window;
  std::optional<int32_t> recv_window;
  std::optional<int32_t> nodelay;
  std::optional<int32_t> interval;
  std::optional<int32_t> resend;
  std::optional<int32_t> no_congestion_control;
  uint32_t conv = 0;

  // The endpoint's default: low-latency settings with congestion control off.
  static KcpConfig defaults(uint32_t conv);
  // The same with congestion control on ("allow-kcp-congestion-control").
  static KcpConfig congestion_controlled(uint32_t conv);
};

using KcpConfigFactory = std::function<KcpConfig(uint32_t conv)>;

using zqh_common::Error;
using zqh_common::Result;

// Failures of the endpoint's operations. `Other` carries its own message; the rest have fixed
// texts ("Connect timeout", "Shutdown", ...). ConnectTimeout is reported as a timed-out error.
enum class KcpEndpointError { InvalidState, InvalidStateNeedRst, ConnectionReset, CreateConnectionFailed, Other, ConnectTimeout, Shutdown };
Error endpoint_error(KcpEndpointError kind, std::string message = {});

class KcpControl {
 public:
  using OutputHandler = std::function<void(uint32_t conv, std::vector<uint8_t> bytes)>;

  // Fails with CreateConnectionFailed, or Other carrying the core's refusal.
  static Result<std::unique_ptr<KcpControl>> make(const KcpConfig& config);
  ~KcpControl();
  KcpControl(const KcpControl&) = delete;
  KcpControl& operator=(const KcpControl&) = delete;

  KcpControlBlock* kcp() { return kcp_; }
  const KcpConfig& config() const { return config_; }
  // The core's clock: milliseconds since this control was made, wrapping at 32 bits.
  uint32_t now_ms() const;
  void set_output_handler(OutputHandler handler) { output_handler_ = std::move(handler); }
  // Feeds one received datagram payload; Other "input failed, return: …" on a refusal.
  Result<void> input(std::span<const uint8_t> payload);

 private:
  explicit KcpControl(const KcpConfig& config);
  static int on_output(const uint8_t* data, int len, KcpControlBlock* kcp, void* user);

  zqh_common::Clock::TimePoint created_;
  KcpControlBlock* kcp_ = nullptr;
  OutputHandler output_handler_;
  KcpConfig config_;
};

}  // namespace kcp_sys
