#include "libs/kcp_sys/src/control.h"

#include <fmt/format.h>

#include "libs/kcp_sys/src/log.h"

namespace kcp_sys {
namespace {

const char* kind_text(KcpEndpointError::Kind kind) {
  switch (kind) {
    case KcpEndpointError::Kind::InvalidState: return "Invalid state";
    case KcpEndpointError::Kind::InvalidStateNeedRst: return "Invalid state need reset";
    case KcpEndpointError::Kind::ConnectionReset: return "Connection reset";
    case KcpEndpointError::Kind::CreateConnectionFailed: return "Create connection failed";
    case KcpEndpointError::Kind::Other: return "KCP endpoint failure";
    case KcpEndpointError::Kind::ConnectTimeout: return "Connect timeout";
    case KcpEndpointError::Kind::Shutdown: return "Shutdown";
  }
  return "";
}

}  // namespace

KcpEndpointError::KcpEndpointError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
KcpEndpointError::KcpEndpointError(Kind kind) : std::runtime_error(kind_text(kind)), kind_(kind) {}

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

KcpControl::KcpControl(const KcpConfig& config) : created_(Clock::now()), config_(config) {
  kcp_ = ikcp_new(config.conv, this);
  if (kcp_ == nullptr) throw KcpEndpointError(KcpEndpointError::Kind::CreateConnectionFailed);
  auto fail = [this](const char* what, int result) {
    ikcp_release(kcp_);
    kcp_ = nullptr;
    throw KcpEndpointError(KcpEndpointError::Kind::Other, fmt::format("{}{}", what, result));
  };
  kcp_->stream_mode = 1;
  ikcp_set_output(kcp_, &KcpControl::on_output);
  if (int r = ikcp_set_mtu(kcp_, config.mtu.value_or(1200)); r < 0) fail("setmtu failed, return: ", r);
  if (int r = ikcp_set_window(kcp_, config.send_window.value_or(-1), config.recv_window.value_or(-1)); r < 0)
    fail("wndsize failed, return: ", r);
  if (int r = ikcp_set_nodelay(kcp_, config.nodelay.value_or(-1), config.interval.value_or(-1),
                               config.resend.value_or(-1), config.no_congestion_control.value_or(-1));
      r < 0)
    fail("nodelay failed, return: ", r);
  // Set directly so that the core's lower bound on the interval does not apply.
  if (config.interval && *config.interval > 0) kcp_->interval = static_cast<uint32_t>(*config.interval);
}

KcpControl::~KcpControl() {
  if (kcp_ != nullptr) ikcp_release(kcp_);
}

uint32_t KcpControl::now_ms() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - created_);
  return static_cast<uint32_t>(elapsed.count());
}

void KcpControl::input(std::span<const uint8_t> payload) {
  int r = ikcp_feed(kcp_, payload.data(), static_cast<long>(payload.size()));
  if (r < 0) throw KcpEndpointError(KcpEndpointError::Kind::Other, fmt::format("input failed, return: {}", r));
}

int KcpControl::on_output(const uint8_t* data, int len, KcpControlBlock* kcp, void* user) {
  auto* self = static_cast<KcpControl*>(user);
  if (self == nullptr || self->kcp_ != kcp) {
    static RateLimitedLog limiter;
    if (auto count = limiter.hit())
      logger("kcp_sys::ffi_safe")->error("[x{}] kcp output callback context mismatch", *count);
    return 0;
  }
  if (self->output_handler_) self->output_handler_(self->config_.conv, std::vector<uint8_t>(data, data + len));
  return 0;
}

}  // namespace kcp_sys
