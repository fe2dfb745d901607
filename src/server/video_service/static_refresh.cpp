#include "src/server/video_service/static_refresh.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace vantor::server::static_refresh {
namespace {

constexpr const char* kTarget = "vantor::server::video_service::static_refresh";

std::string times_suffix(uint64_t n) { return n > 1 ? fmt::format(" (x{})", n) : std::string(); }

}  // namespace

uint32_t limit(CodecKind codec, float ratio) {
  switch (codec) {
    case CodecKind::VP8: return ratio >= 1.5f ? 30 : 20;
    case CodecKind::VP9: return ratio < 0.5f ? 40 : 20;
    default: return 0;
  }
}

uint64_t LogLimiter::allow(std::chrono::steady_clock::time_point now) {
  ++held_;
  if (logged_ && now - last_ < interval_) return 0;
  logged_ = true;
  last_ = now;
  return std::exchange(held_, 0);
}

void State::reset_for_new_frame() {
  eligible = false;
  refresh_count = 0;
  limit = 0;
  empty_count = 0;
}

bool State::due(CodecKind codec, float ratio, bool input_held, std::chrono::duration<double> spf,
                std::chrono::steady_clock::time_point now) {
  limit = std::max(limit, static_refresh::limit(codec, ratio));
  const std::chrono::duration<double> since = now - last_send;
  return codec != CodecKind::AV1 && eligible && empty_count <= 99 && refresh_count < limit &&
         input_held && since >= spf && since >= std::chrono::milliseconds(100);
}

void State::log_failure(const EncodeError& error) {
  const auto now = std::chrono::steady_clock::now();
  if (error.no_output) {
    if (uint64_t n = no_output_log_.allow(now)) {
      spdlog::trace("[{}] static refresh produced no output: {}{}", kTarget, error.text,
                    times_suffix(n));
    }
  } else if (uint64_t n = failure_log_.allow(now)) {
    spdlog::debug("[{}] static refresh failed ({}): {}{}", kTarget, consecutive_failures, error.text,
                  times_suffix(n));
  }
}

}  // namespace vantor::server::static_refresh
