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

#include "libs/kcp_sys/src/clock.h"
#include "libs/kcp_sys/src/ikcp.h"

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

class KcpEndpointError : public std::runtime_error {
 public:
  enum class Kind { InvalidState, InvalidStateNeedRst, ConnectionReset, CreateConnectionFailed, Other, ConnectTimeout, Shutdown };
  KcpEndpointError(Kind kind, std::string message);
  explicit KcpEndpointError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class KcpControl {
 public:
  using OutputHandler = std::function<void(uint32_t conv, std::vector<uint8_t> bytes)>;

  // Throws KcpEndpointError (CreateConnectionFailed, or Other with the core's refusal).
  explicit KcpControl(const KcpConfig& config);
  ~KcpControl();
  KcpControl(const KcpControl&) = delete;
  KcpControl& operator=(const KcpControl&) = delete;

  KcpControlBlock* kcp() { return kcp_; }
  const KcpConfig& config() const { return config_; }
  // The core's clock: milliseconds since this control was made, wrapping at 32 bits.
  uint32_t now_ms() const;
  void set_output_handler(OutputHandler handler) { output_handler_ = std::move(handler); }
  // Feeds one received datagram payload; throws KcpEndpointError (Other) on a refusal.
  void input(std::span<const uint8_t> payload);

 private:
  static int on_output(const uint8_t* data, int len, KcpControlBlock* kcp, void* user);

  Clock::time_point created_;
  KcpControlBlock* kcp_ = nullptr;
  OutputHandler output_handler_;
  KcpConfig config_;
};

}  // namespace kcp_sys
