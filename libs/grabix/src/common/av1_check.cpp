#include "libs/grabix/src/common/av1_check.h"

#include <libyuv/convert_from_argb.h>
#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/options.h"

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 10;
constexpr size_t kSquare = 300;

// Frame i: black, with a 300x300 grey square at (50 i, 50 i) whose shade grows with i and
// carries a little noise.
void draw_frame(std::vector<uint8_t>& bgra, int i, std::mt19937& random) {
  std::fill(bgra.begin(), bgra.end(), 0);
  std::uniform_int_distribution<int> noise(0, 254);
  const size_t origin = static_cast<size_t>(50 * i);
  for (size_t y = origin; y < origin + kSquare; ++y) {
    uint8_t* row = bgra.data() + y * kWidth * 4;
    for (size_t x = origin; x < origin + kSquare; ++x) {
      const float shade = static_cast<float>(i) / 10.0f * 255.0f + static_cast<float>(noise(random)) / 255.0f * 50.0f;
      const auto v = static_cast<uint8_t>(std::min(shade, 255.0f));
      row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 255;
    }
  }
}

const char* measure() {
  auto created = AomEncoder::create(AomEncoderConfig{kWidth, kHeight, 1.0f, std::nullopt}, false);
  if (!created) return "N";
  AomEncoder& encoder = **created;
  const InputLayout layout = encoder.input_layout();

  std::mt19937 random(std::random_device{}());
  std::vector<uint8_t> bgra(kWidth * kHeight * 4);
  std::vector<uint8_t> yuv(2 * layout.strides[0] * layout.height);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::chrono::nanoseconds key{0};
  std::chrono::nanoseconds non_key_sum{0};
  bool any_failed = false;

  for (int i = 0; i < kFrames; ++i) {
    draw_frame(bgra, i, random);
    std::fill(yuv.begin(), yuv.end(), 0);
    const int rc = libyuv::ARGBToI420(bgra.data(), kWidth * 4, yuv.data(), static_cast<int>(layout.strides[0]),
                                      yuv.data() + layout.u_offset, static_cast<int>(layout.strides[1]),
                                      yuv.data() + layout.v_offset, static_cast<int>(layout.strides[1]), kWidth, kHeight);
    if (rc != 0) return "N";

    const auto frame_start = Clock::now();
    const auto pts = std::chrono::duration_cast<std::chrono::milliseconds>(frame_start - start).count();
    const Status submitted = encoder.encode_image(pts, yuv, 64);
    const auto elapsed = Clock::now() - frame_start;
    if (!submitted) {
      ZLOG_DEBUG("grabix::common::codec", "av1 encode failed");
      any_failed = true;
      if (i == 0) return "N";
    }
    if (i == 0) {
      key = elapsed;
    } else {
      non_key_sum += elapsed;
    }
  }
  const auto average = non_key_sum / (kFrames - 1);
  ZLOG_INFO("grabix::common::codec", "av1 time: key: {}ns, non-key: {}ns, consume: {}ns", key.count(), average.count(),
               std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
  return av1_verdict(key, average, any_failed);
}

}  // namespace

const char* av1_verdict(std::chrono::nanoseconds key_frame, std::chrono::nanoseconds non_key_average, bool any_failed) {
  // A failed encode says nothing about speed, and an encoder that fails is no choice either.
  if (any_failed) return "N";
  using std::chrono::milliseconds;
  return key_frame < milliseconds(90) && non_key_average < milliseconds(30) ? "Y" : "N";
}

void av1_usable_test() {
  option_store()->set_option("av1-test", measure());
  // The trial encoder's buffers (about a hundred megabytes at 1080p) go back to the system.
  malloc_trim(0);
}

bool start_av1_test() {
  if (!option_store()->get_option("av1-test").empty()) {
    ZLOG_INFO("grabix::common::codec", "skip test av1");
    return false;
  }
  static std::once_flag once;
  bool started = false;
  std::call_once(once, [&] {
    std::thread(av1_usable_test).detach();
    started = true;
  });
  return started;
}

}  // namespace grabix
