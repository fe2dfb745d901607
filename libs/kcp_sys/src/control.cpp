/*
 * Wraps one ARQ core in an owning object: it chooses the settings, applies them to a new core,
 * feeds it received payloads and passes on the packets it wants sent. Received bytes enter through
 * input(); outgoing ones come back through on_output, which hands them to the output handler
 * together with the conv. The core keeps a raw pointer to its control, so the control must stay at
 * one address for as long as the core exists. Nothing here locks, so callers must serialise their
 * use of a control.
 */
#include "libs/kcp_sys/src/control.h"

#include <fmt/format.h>

#include "libs/kcp_sys/src/log.h"

namespace kcp_sys {
// The message is used only for Other and for a value outside the enumerators; the remaining kinds
// ignore it.
Error endpoint_error(KcpEndpointError kind, std::string message) {
  switch (kind) {
    case KcpEndpointError::InvalidState: return Error::other("Invalid state");
    case KcpEndpointError::InvalidStateNeedRst: return Error::other("Invalid state need reset");
    case KcpEndpointError::ConnectionReset: return Error::broken_pipe("Connection reset");
    case KcpEndpointError::CreateConnectionFailed: return Error::other("Create connection failed");
    case KcpEndpointError::Other: return Error::other(std::move(message));
    case KcpEndpointError::ConnectTimeout: return {zqh_common::ErrorKind::TimedOut, "Connect timeout"};
    case KcpEndpointError::Shutdown: return Error::other("Shutdown");
  }
  return Error::other(std::move(message));
}

KcpConfig KcpConfig::defaults(uint32_t conv) {
  KcpConfig c;
  c.mtu = 1200;
  c.send_window = 1024;
  c.recv_window = 1024;
  c.nodelay = 1;
  c.interval = 10;
  c.resend = 2;
  c.no_congestion_control = 1;
  c.conv = conv;
  return c;
}

KcpConfig KcpConfig::congestion_controlled(uint32_t conv) {
  KcpConfig c = defaults(conv);
  c.no_congestion_control = 0;
  return c;
}

KcpControl::KcpControl(const KcpConfig& config) : created_(zqh_common::clock().now()), config_(config) {}

Result<std::unique_ptr<KcpControl>> KcpControl::make(const KcpConfig& config) {
  // Allocated before the core because ikcp_new stores this address, which on_output later receives
  // as user.
  std::unique_ptr<KcpControl> control(new KcpControl(config));
  KcpControlBlock* kcp = ikcp_new(config.conv, control.get());
  if (kcp == nullptr) return endpoint_error(KcpEndpointError::CreateConnectionFailed);
  control->kcp_ = kcp;  // released with the control from here on
  auto refused = [](const char* what, int result) {
    return endpoint_error(KcpEndpointError::Other, fmt::format("{}{}", what, result));
  };
  kcp->stream_mode = 1;
  ikcp_set_output(kcp, &KcpControl::on_output);
  if (int r = ikcp_set_mtu(kcp, config.mtu.value_or(1200)); r < 0) return refused("setmtu failed, return: ", r);
  // An absent window is passed as -1, which leaves the core's own value in place; the nodelay call
  // below does the same.
  if (int r = ikcp_set_window(kcp, config.send_window.value_or(-1), config.recv_window.value_or(-1)); r < 0)
    return refused("wndsize failed, return: ", r);
  if (int r = ikcp_set_nodelay(kcp, config.nodelay.value_or(-1), config.interval.value_or(-1),
                               config.resend.value_or(-1), config.no_congestion_control.value_or(-1));
      r < 0)
    return refused("nodelay failed, return: ", r);
  // Set directly so that the core's lower bound on the interval does not apply.
  if (config.interval && *config.interval > 0) kcp->interval = static_cast<uint32_t>(*config.interval);
  return control;
}

KcpControl::~KcpControl() {
  if (kcp_ != nullptr) ikcp_release(kcp_);
}

// The narrowing cast makes the clock wrap: after 4294967296 ms, about 49.7 days, it starts again
// at 0.
uint32_t KcpControl::now_ms() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(zqh_common::clock().now() - created_);
  return static_cast<uint32_t>(elapsed.count());
}

Result<void> KcpControl::input(std::span<const uint8_t> payload) {
  int r = ikcp_feed(kcp_, payload.data(), static_cast<long>(payload.size()));
  if (r < 0) return endpoint_error(KcpEndpointError::Other, fmt::format("input failed, return: {}", r));
  return {};
}

int KcpControl::on_output(const uint8_t* data, int len, KcpControlBlock* kcp, void* user) {
  auto* self = static_cast<KcpControl*>(user);
  // The pair must match in both directions, or the packet would go out under another connection's
  // conv.
  if (self == nullptr || self->kcp_ != kcp) {
    static zqh_common::RateLimiter limiter{LOG_EVERY};
    if (auto count = limiter.check())
      logger("kcp_sys::ffi_safe")->error("[x{}] kcp output callback context mismatch", *count);
    return 0;
  }
  // The bytes are copied because data is the core's buffer, valid only during this call. Without a
  // handler the packet is dropped.
  if (self->output_handler_) self->output_handler_(self->config_.conv, std::vector<uint8_t>(data, data + len));
  return 0;
}

}  // namespace kcp_sys
