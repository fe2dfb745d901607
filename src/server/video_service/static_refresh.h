#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "libs/zqh_common/src/rate_limiter.h"
#include "src/server/video_service/media.h"

namespace vantor::server::static_refresh {

// How many times an idle picture is re-encoded at most, by codec and quality ratio.
uint32_t limit(CodecKind codec, float ratio);

// The re-encoding of an unchanged screen, reset by every new captured frame.
struct State {
  bool eligible = false;
  uint32_t refresh_count = 0;
  uint32_t empty_count = 0;
  uint32_t consecutive_failures = 0;
  uint32_t limit = 0;  // largest since the last new frame
  std::chrono::steady_clock::time_point last_send{};

  void reset_for_new_frame();
  // Whether a refresh may run now (the codec's limit for `ratio` is folded in first).
  bool due(CodecKind codec, float ratio, bool input_held, std::chrono::duration<double> spf,
           std::chrono::steady_clock::time_point now);
  // Logs a failed refresh through the rate limiters.
  void log_failure(const zqh_common::Error& error);

 private:
  zqh_common::RateLimiter no_output_log_{std::chrono::seconds(60)};
  zqh_common::RateLimiter failure_log_{std::chrono::seconds(60)};
};

}  // namespace vantor::server::static_refresh
