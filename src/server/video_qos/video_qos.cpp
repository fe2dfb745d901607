/*
 * Turns round-trip delays, overdue answers, viewer requests and sent-frame counts into one shared
 * frame rate and one quality ratio. Each delay sample updates its connection's record and yields
 * that connection's own fps; refresh_fps then takes the lowest across connections. Adaptive ratio
 * changes go through adjust_ratio, at least three seconds apart. While the ratio can still fall,
 * milder congestion lowers quality first and fps later. Nothing here takes a lock, so callers must
 * hold the controller's mutex.
 */
#include "src/server/video_qos/video_qos.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantor::server {
namespace {

constexpr const char* kTarget = "vantor::server::video_qos";
constexpr uint32_t kMaxFps = 120;
constexpr uint32_t kDefaultFps = 30;
constexpr float kDefaultRatio = 0.67f;

template <class T>
void push_bounded(std::deque<T>& queue, T value, size_t bound) {
  if (queue.size() >= bound) queue.pop_front();
  queue.push_back(value);
}

uint8_t saturating_inc(uint8_t v) { return v == 255 ? v : static_cast<uint8_t>(v + 1); }

}  // namespace

float Quality::ratio() const {
  switch (kind) {
    case QualityKind::Best: return 1.5f;
    case QualityKind::Balanced: return 0.67f;
    case QualityKind::Low: return 0.5f;
    case QualityKind::Custom: return custom_ratio;
  }
  return 0.67f;
}

Quality Quality::from_request(int32_t value) {
  switch (value) {
    case 2: return {QualityKind::Low};
    case 3: return {QualityKind::Balanced};
    case 4: return {QualityKind::Best};
    default: break;
  }
  // 12800 gives 50 / 50 = 1.0, and 256 gives 0.02, raised to 0.2. The mask admits up to 4095 / 50
  // = 81.9, which the clamp cuts to 40.
  const float ratio = static_cast<float>((static_cast<uint32_t>(value) >> 8) & 0xFFF) / 50.0f;
  return {QualityKind::Custom, std::clamp(ratio, 0.2f, 40.0f)};
}

// With both rates set the lower one wins, but a custom 0 yields to the automatic rate: 60 and 20
// give 20, 0 and 50 give 50. The result is never 0, as the clamp in user_network_delay requires.
uint32_t UserData::max_fps() const {
  auto clamp_fps = [](uint32_t x) { return x == 0 ? 1u : std::min(x, kMaxFps); };
  if (custom_fps && auto_adjust_fps) {
    const uint32_t c = *custom_fps, a = *auto_adjust_fps;
    return (c == 0 || a < c) ? clamp_fps(a) : std::min(c, kMaxFps);
  }
  if (custom_fps) return clamp_fps(*custom_fps);
  if (auto_adjust_fps) return *auto_adjust_fps < 30 ? clamp_fps(*auto_adjust_fps) : 30;
  return kDefaultFps;
}

uint32_t UserData::average_excess() const {
  if (recent_delays.empty()) return 150;
  uint64_t sum = 0;
  for (uint32_t d : recent_delays) sum += d;
  const int64_t average = static_cast<int64_t>(sum / recent_delays.size());
  // Signed arithmetic turns an average below the base into 0 instead of wrapping. Delays 60 and 71
  // over base 50 give 65 - 50 = 15.
  return static_cast<uint32_t>(std::max<int64_t>(average - base_delay.value_or(0), 0));
}

namespace {

std::chrono::steady_clock::time_point clock_now() { return zqh_common::clock().now(); }
int64_t unix_ms() { return std::max<int64_t>(zqh_common::clock().unix_millis(), 0); }

}  // namespace

VideoQoS::VideoQoS() : last_adjust_(clock_now()) {}

void VideoQoS::reset() {
  users_.clear();
  displays_.clear();
  fps = kDefaultFps;
  ratio = kDefaultRatio;
  bitrate = 0;
  abr = true;
  last_adjust_ = clock_now();
}

Quality VideoQoS::latest_quality() const {
  std::optional<std::pair<int64_t, Quality>> latest;
  for (const auto& [id, user] : users_) {
    // Of two requests in the same millisecond, the one with the lower connection id counts,
    // because the map is walked in id order and only a strictly newer one replaces it.
    if (user.quality && (!latest || user.quality->first > latest->first)) latest = user.quality;
  }
  return latest ? latest->second : Quality{QualityKind::Balanced};
}

bool VideoQoS::any_user_recording() const {
  return std::any_of(users_.begin(), users_.end(), [](const auto& u) { return u.second.record; });
}

bool VideoQoS::all_displays_support_changing_quality() const {
  return std::all_of(displays_.begin(), displays_.end(),
                     [](const auto& d) { return d.second.support_changing_quality; });
}

float VideoQoS::abr_floor() const {
  const QualityKind kind = latest_quality().kind;
  // For Best, ratio 1.5 at 5000 kbit/s gives 0.3, while at 2000 kbit/s the 0.75 is cut to 0.6. A
  // bitrate of 0 takes the upper bound and avoids the division.
  auto by_bitrate = [&](float upper, float lower) {
    if (bitrate == 0) return upper;
    const float r = ratio * 1000.0f / static_cast<float>(bitrate);
    return std::max(std::min(std::max(r, 0.1f), upper), lower);
  };
  switch (kind) {
    case QualityKind::Best: return by_bitrate(0.6f, 0.2f);
    case QualityKind::Balanced: return by_bitrate(0.335f, 0.1f);
    default: return 0.1f;
  }
}

bool VideoQoS::can_reduce() const {
  return abr && !displays_.empty() && all_displays_support_changing_quality() &&
         ratio > abr_floor() * 1.02f;
}

bool VideoQoS::adjust_due() const {
  return clock_now() - last_adjust_ >= std::chrono::seconds(3);
}

void VideoQoS::on_connection_open(ConnId id) {
  UserData user;
  user.opened = clock_now();
  users_.insert_or_assign(id, std::move(user));
  abr = zqh_common::config::Config::get_option("enable-abr") != "N";
}

void VideoQoS::on_connection_close(ConnId id) {
  users_.erase(id);
  if (users_.empty()) {
    reset();
  } else {
    refresh_fps();
  }
}

void VideoQoS::user_image_quality(ConnId id, int32_t value) {
  const int64_t at = unix_ms();
  const Quality quality = Quality::from_request(value);
  auto it = users_.find(id);
  if (it == users_.end()) return;
  it->second.quality = std::make_pair(at, quality);
  ratio = latest_quality().ratio();
}

void VideoQoS::user_custom_fps(ConnId id, int64_t value) {
  auto it = users_.find(id);
  if (it == users_.end() || value < 1 || value > kMaxFps) return;
  it->second.custom_fps = static_cast<uint32_t>(value);
}

void VideoQoS::user_auto_adjust_fps(ConnId id, int64_t value) {
  auto it = users_.find(id);
  if (it == users_.end() || value < 1 || value > kMaxFps) return;
  it->second.auto_adjust_fps = static_cast<uint32_t>(value);
}

void VideoQoS::user_record(ConnId id, bool record) {
  auto it = users_.find(id);
  if (it != users_.end()) it->second.record = record;
}

// The slowest connection sets the pace for all. One without an fps yet counts as 15, and one
// opened less than a second ago holds everybody at 15 or below.
void VideoQoS::refresh_fps() {
  if (users_.empty()) {
    fps = 15;
    return;
  }
  const auto now = clock_now();
  uint32_t lowest_max = std::numeric_limits<uint32_t>::max();
  uint32_t lowest = std::numeric_limits<uint32_t>::max();
  bool fresh = false;
  for (const auto& [id, user] : users_) {
    lowest_max = std::min(lowest_max, user.max_fps());
    lowest = std::min(lowest, user.fps.value_or(15));
    if (user.opened && now - *user.opened < std::chrono::seconds(1)) fresh = true;
  }
  const uint32_t m = std::max(1u, lowest_max);
  if (fresh) lowest = std::min(lowest, 15u);
  fps = lowest == 0 ? 1 : std::min(lowest, m);
}

void VideoQoS::user_network_delay(ConnId id, uint32_t delay) {
  const float quality_ratio = latest_quality().ratio();
  const uint32_t min_fps = quality_ratio >= 1.5f ? 8 : quality_ratio >= 0.67f ? 10 : 12;
  const uint32_t step_cap = quality_ratio >= 1.5f ? 16 : quality_ratio >= 0.67f ? 20 : 24;
  const bool reducible = can_reduce();

  auto it = users_.find(id);
  if (it == users_.end()) {
    refresh_fps();
    return;
  }
  UserData& u = it->second;
  const bool had_fps = u.fps.has_value();

  const uint32_t d = std::max(delay, 10u);
  u.timeouts = 0;
  // True when this answer follows an overdue one. Such a sample enters the short average but not
  // the history or the base, triggers no congestion cut and ends slow start.
  const bool b = std::exchange(u.braked, false);
  const uint32_t prev = u.average_excess();

  if (!b) {
    push_bounded(u.delay_history, d, 20);
    u.base_delay = u.base_delay ? std::min(*u.base_delay, d) : d;
    // Lets the base follow a path that has become slower, which a plain minimum can't do. If the
    // newer ten samples' minimum is at most 10 ms above the older ten's, the base rises by half
    // the gap, 50 at most: base 50 with minima 90 and 95 becomes 70.
    if (u.delay_history.size() == 20) {
      const auto mid = u.delay_history.begin() + 10;
      const uint32_t a = *std::min_element(u.delay_history.begin(), mid);
      const uint32_t bmin = *std::min_element(mid, u.delay_history.end());
      const uint32_t m = std::min(a, bmin);
      if (bmin <= a + 10 && m > *u.base_delay) {
        const uint32_t diff = m - *u.base_delay;
        *u.base_delay += diff == 1 ? 1 : std::min(diff / 2, 50u);
      }
    }
  }
  push_bounded(u.recent_delays, d, 2);

  const uint32_t avg = u.average_excess();
  const uint32_t avgc = std::max(avg, 10u);
  const uint32_t maxf = u.max_fps();
  const uint32_t cur = u.fps.value_or(std::min(maxf, 15u));

  // New target from the smoothed delay.
  uint32_t next;
  if (avg < 150) {
    if (avg < 50) {
      if (++u.low_delay_count > 2) {
        u.low_delay_count = 0;
        next = cur + 5;
      } else {
        next = cur < step_cap ? cur + 1 : cur;
      }
    } else if (avg < 100) {
      next = (avgc < prev && cur < step_cap) ? cur + 1 : cur;
    } else {
      next = cur;
    }
    next = std::max(next, min_fps);
    // Adds one fps on every third sample that averages below 150, so even a flat delay lets the
    // target climb.
    if (++u.increase_count == 3) {
      u.increase_count = 0;
      next += 1;
    }
  } else {
    // 30 fps at an average of 180 gives 30 * 150 / 180 = 25. From 200 on the target can fall below
    // min_fps: 400 under Balanced gives 10 * 150 / 400 = 3.
    const auto t = static_cast<uint32_t>(
        std::ceil(static_cast<float>(cur) * 150.0f / static_cast<float>(avgc)));
    if (avg < 200) {
      next = std::max(min_fps, t);
    } else if (avg < 300) {
      next = std::min(min_fps, t);
    } else if (avg < 600) {
      next = min_fps * 150 / avgc;
    } else {
      next = std::min(min_fps * 150 / avgc, t);
    }
    u.increase_count = 0;
  }
  if (avg > 50) u.low_delay_count = 0;
  // While quality can still be reduced, the target stays at min_fps or above; otherwise it may
  // sink to 5, or to max_fps if that is lower.
  const uint32_t target = std::max(reducible ? std::max(next, min_fps) : next, std::min(maxf, 5u));

  // Decision from the raw sample.
  const uint32_t excess = d > *u.base_delay ? d - *u.base_delay : 0;
  if (u.restored) u.restored_age = saturating_inc(u.restored_age);
  const bool ratio_reduced_before = u.ratio_reduced;
  uint32_t f = cur;
  if (excess < 150) {
    u.bad_since_cut = 0;
    u.ratio_reduced = false;
    u.good = std::min<uint64_t>(u.good + 1, 3);
    u.bad = 0;
    // The first good sample after a cut adds a tenth, the second jumps back to the remembered fps:
    // with 30 cut to 12, the steps are 13 and 30.
    if (u.restore_fps && *u.restore_fps > cur) {
      if (u.good >= 2) {
        const uint32_t restore = *std::exchange(u.restore_fps, std::nullopt);
        u.restored = true;
        u.restored_age = 0;
        f = std::max(target, restore);
      } else {
        f = cur + std::max(cur / 10, 1u);
      }
    } else if (u.good >= 3) {
      u.restore_fps.reset();
      f = std::max(target, cur + std::max(cur / 5, 2u));
    } else {
      f = cur + std::max(cur / 10, 1u);
    }
  } else {
    u.bad = std::min<uint64_t>(u.bad + 1, 3);
    const unsigned k = u.bad_since_cut + 1u;
    u.bad_since_cut = static_cast<uint8_t>(std::min(k, 3u));
    if (u.ratio_reduced) u.ratio_reduced_age = std::min<uint8_t>(u.ratio_reduced_age + 1, 2);
    // The age already includes this sample, so the guard covers the five samples after a restore.
    // Congestion in that span lowers the restore goal by a quarter, 30 to 23: one sample is enough
    // from 600 ms, below that it takes three in a row.
    const bool guard = u.restored && u.restored_age < 6;
    const bool cond = excess < 600 ? (guard && u.bad >= 3) : guard;
    if (cond) {
      u.restore_fps = cur - cur / 4;
      u.restored = false;
    }
    if (target < cur && !b) {
      uint32_t divisor = 0;
      // An excess of 1000 ms halves the fps at once, as does 600 shortly after a restore. Milder
      // congestion needs three bad samples since the last cut and, while the ratio can fall, a
      // ratio reduction whose age has reached 2; it then takes a fifth, 30 to 24.
      if (excess >= 1000 || (excess >= 600 && cond)) {
        divisor = 2;
      } else if (k >= 3 && (!reducible || (u.ratio_reduced && u.ratio_reduced_age >= 2))) {
        divisor = 5;
      }
      if (divisor != 0) {
        u.good = 0;
        u.bad_since_cut = 0;
        u.slow_start = SlowStart::Ended;
        // Keeps the fps from before the first of several cuts, so 30, 24, 12 recovers to 30 and
        // not to 24.
        if (!u.restore_fps) u.restore_fps = cur;
        const uint32_t step = std::max(cur / divisor, 1u);
        f = std::max(target, cur > step ? cur - step : 0);
      }
    }
  }

  if (u.slow_start != SlowStart::Ended) {
    if (b || cur >= maxf || excess >= 50) {
      u.slow_start = SlowStart::Ended;
    } else if (u.slow_start == SlowStart::Step0) {
      u.slow_start = SlowStart::Step1;
    } else {
      // Doubles on every second sample: a new connection goes from 15 to 16, then to 32, held at a
      // maximum of 30.
      const uint32_t f2 = std::max(f, 2 * cur);
      f = std::min(f2, maxf);
      u.slow_start = f2 >= maxf ? SlowStart::Ended : SlowStart::Step0;
    }
  }

  const bool reduce_bitrate = reducible && excess >= 150 && u.bad >= 2 && !ratio_reduced_before;
  u.fps = std::clamp(f, 1u, maxf);
  ZLOG_TRACE(
      kTarget, "qos_trace t={} id={} delay={} base={} excess={} avg={} bad={} good={} braked={} fps={} "
      "ratio={} reduce_bitrate={}",
      unix_ms(), id, d, u.base_delay.value_or(0), excess, avgc, u.bad, u.good, b,
      *u.fps, ratio, reduce_bitrate);
  refresh_fps();
  // A connection's first fps may trigger an adjustment without any congestion. A completed
  // adjustment restarts the three seconds, so the next line can't apply a second factor for the
  // same sample.
  if (!had_fps && adjust_due()) adjust_ratio(false);
  if (reduce_bitrate && adjust_due()) adjust_ratio(false);
}

void VideoQoS::user_delay_response_elapsed(ConnId id, uint64_t elapsed) {
  auto it = users_.find(id);
  if (elapsed <= 2000 || it == users_.end()) return;
  UserData& u = it->second;
  u.timeouts = saturating_inc(u.timeouts);
  push_bounded(u.recent_delays,
               static_cast<uint32_t>(std::min<uint64_t>(elapsed, std::numeric_limits<uint32_t>::max())),
               2);
  const uint32_t maxf = u.max_fps();
  if (!u.braked) {
    u.braked = true;
    u.braked_fps = u.fps.value_or(std::min(maxf, 15u));
    u.good = 0;
    u.bad_since_cut = 0;
    u.slow_start = SlowStart::Ended;
    if (!u.restore_fps) u.restore_fps = u.braked_fps;
  }
  const uint64_t whole_seconds = elapsed / 1000;
  // Halves once per whole second beyond the first, five times at most: 100 fps after 4500 ms gives
  // 100 >> 3 = 12. The shift starts from the fps saved at the first overdue report, so repeated
  // reports don't compound.
  const uint64_t shift = std::min<uint64_t>(whole_seconds > 1 ? whole_seconds - 1 : 0, 5);
  const uint32_t v = u.braked_fps >> shift;
  const uint32_t floor_v = v < std::min(maxf, 5u) ? 5 : v;
  const uint32_t cur = u.fps.value_or(u.braked_fps);
  u.fps = std::min({cur, maxf, floor_v});
  ZLOG_TRACE(kTarget, "qos_trace t={} id={} timeout={} fps={}", unix_ms(), id, elapsed,
                *u.fps);
  refresh_fps();
}

// A known name starts over with support off, and one such display suspends ratio adjustment for
// all of them.
void VideoQoS::new_display(const std::string& name) { displays_.insert_or_assign(name, DisplayData{}); }

void VideoQoS::remove_display(const std::string& name) { displays_.erase(name); }

void VideoQoS::set_support_changing_quality(const std::string& name, bool support) {
  auto it = displays_.find(name);
  if (it != displays_.end()) it->second.support_changing_quality = support;
}

void VideoQoS::update_display_data(const std::string& name, uint64_t frames) {
  auto it = displays_.find(name);
  if (it != displays_.end()) it->second.send_counter += frames;
  refresh_fps();
  if (!abr || !all_displays_support_changing_quality()) {
    ratio = latest_quality().ratio();
    return;
  }
  if (!adjust_due()) return;
  const bool increase = std::any_of(displays_.begin(), displays_.end(),
                                    [](const auto& d) { return d.second.send_counter >= 6; });
  adjust_ratio(increase);
}

void VideoQoS::adjust_ratio(bool increase) {
  if (!abr || !all_displays_support_changing_quality() || users_.empty()) return;

  uint32_t maxd = 0;
  std::optional<float> factor;
  for (const auto& [id, u] : users_) {
    const uint32_t excess = u.average_excess();
    maxd = std::max(maxd, excess);
    // Two bad samples in a row or two timeouts call for a reduction, and the smallest factor wins.
    // An average excess of 400 gives 0.85, or 0.7 at the third bad sample.
    if (u.bad <= 1 && u.timeouts < 2) continue;
    const bool worst = u.bad == 3;
    float f;
    if (u.recent_delays.empty() || excess < 200) {
      f = 0.95f;
    } else if (excess < 300) {
      f = 0.9f;
    } else if (excess < 500) {
      f = worst ? 0.7f : 0.85f;
    } else {
      f = worst ? 0.5f : 0.8f;
    }
    factor = factor ? std::min(*factor, f) : f;
  }
  auto clear_counters = [&] {
    for (auto& [name, display] : displays_) display.send_counter = 0;
  };
  // High delay without a bad run holds the ratio where it is. The timer is left alone, so the next
  // update may try again.
  if (!factor && maxd >= 150) {
    clear_counters();
    return;
  }

  const float max = latest_quality().ratio();
  const float floor = abr_floor();
  float candidate;
  if (factor) {
    candidate = ratio * *factor;
  } else {
    const float step = !increase ? 1.0f : maxd < 50 ? 1.15f : maxd < 100 ? 1.1f : 1.05f;
    candidate = ratio * step;
  }
  if (bitrate != 0) {
    // Limits growth to about 150 kbit/s: at 3000 kbit/s, ratio 1.0 may reach 1.05 even if the step
    // asks for 1.15. Ratios under 0.5 skip this cap.
    const float cap = ratio * static_cast<float>(bitrate + 150) / static_cast<float>(bitrate);
    if (candidate > cap && cap > ratio && ratio >= 0.5f) candidate = cap;
  }
  const float next = std::clamp(candidate, floor, max);
  if (factor) {
    for (auto& [id, u] : users_) {
      if ((u.bad > 1 || u.timeouts >= 2) && !u.ratio_reduced) {
        u.ratio_reduced = true;
        // Must run before ratio is overwritten. Age 2 means the ratio did not fall, so an fps cut
        // need not wait for it; age 0 makes the cut wait for two more bad samples.
        u.ratio_reduced_age = next >= ratio ? 2 : 0;
      }
    }
  }
  ratio = next;
  clear_counters();
  last_adjust_ = clock_now();
}

std::chrono::duration<double> VideoQoS::spf() const {
  const uint32_t f = (fps >= 1 && fps <= kMaxFps) ? fps : kDefaultFps;
  return std::chrono::duration<double>(1.0 / f);
}

namespace qos_detail {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

// Built once, on the first call. The object has no lock of its own, so use it only while holding
// mutex(), as with_video_qos does.
VideoQoS& instance() {
  static VideoQoS qos;
  return qos;
}

}  // namespace qos_detail
}  // namespace vantor::server
