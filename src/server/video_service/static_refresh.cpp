#include "src/server/video_service/static_refresh.h"

#include "libs/zqh_common/src/lib/log.h"

#include <algorithm>

namespace vantor::server::static_refresh {
namespace {

constexpr const char* kTarget = "vantor::server::video_service::static_refresh";

}  // namespace

uint32_t limit(CodecKind codec, float ratio) {
  switch (codec) {
    case CodecKind::VP8: return ratio >= 1.5f ? 30 : 20;
    case CodecKind::VP9: return ratio < 0.5f ? 40 : 20;
    default: return 0;
  }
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

void State::log_failure(const zqh_common::Error& error) {
  using zqh_common::RateLimiter;
  if (error.kind == zqh_common::ErrorKind::NoOutput) {
    if (auto n = no_output_log_.check()) {
      ZLOG_TRACE(kTarget, "{}",
                 RateLimiter::with_count("static refresh produced no output: " + error.message, *n));
    }
  } else if (auto n = failure_log_.check()) {
    ZLOG_DEBUG(kTarget, "{}",
               RateLimiter::with_count(
                   fmt::format("static refresh failed ({}): {}", consecutive_failures, error.message),
                   *n));
  }
}

}  // namespace vantor::server::static_refresh
