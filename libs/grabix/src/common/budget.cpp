#include "libs/grabix/src/common/budget.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

struct BitrateRow {
  uint32_t width, height, kbps;
};

constexpr BitrateRow kBaseBitrates[] = {
    {640, 480, 400},     {800, 600, 500},     {1024, 768, 800},    {1280, 720, 1000},  {1366, 768, 1100},
    {1440, 900, 1300},   {1600, 900, 1500},   {1920, 1080, 2073},  {2048, 1080, 2200}, {2560, 1440, 3000},
    {3440, 1440, 4000},  {3840, 2160, 5000},  {7680, 4320, 12000},
};

std::mutex log_time_mutex;
std::optional<std::chrono::steady_clock::time_point> codec_log_time;

// MemAvailable of /proc/meminfo, in bytes (0 when unreadable).
uint64_t read_available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

unsigned power_of_two_floor(unsigned t) {
  for (unsigned p : {64u, 32u, 16u, 8u, 4u, 2u}) {
    if (t >= p) return p;
  }
  return 1;
}

}  // namespace

SystemLoad read_system_load() {
  SystemLoad load;
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  load.cpus = cpus > 0 ? static_cast<unsigned>(cpus) : 1;
  if (getloadavg(load.load, 3) != 3) load.load[0] = load.load[1] = load.load[2] = 0;
  load.available_memory = read_available_memory();
  return load;
}

uint64_t total_physical_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

unsigned codec_thread_count(const SystemLoad& load, unsigned max) {
  const unsigned cpus = std::max(load.cpus, 1u);
  const double idle_half = std::round((cpus - load.load[0]) * 0.5);
  unsigned t = idle_half > 0 ? static_cast<unsigned>(idle_half) : 0;
  t = std::min({t, cpus / 2, static_cast<unsigned>(load.available_memory >> 31)});
  t = power_of_two_floor(t);
  return max >= 1 ? std::min(t, max) : t;
}

unsigned codec_thread_count(unsigned max) {
  const SystemLoad load = read_system_load();
  const unsigned threads = codec_thread_count(load, max);

  const auto now = std::chrono::steady_clock::now();
  bool due;
  {
    std::lock_guard lock(log_time_mutex);
    due = !codec_log_time || now - *codec_log_time >= std::chrono::seconds(2);
  }
  if (due) {
    ZLOG_INFO("grabix::common::codec", "cpu num: {}, cpu loadavg: {:.2f} {:.2f} {:.2f}, available memory: {}G, codec thread: {}",
                 load.cpus, load.load[0], load.load[1], load.load[2], load.available_memory >> 30, threads);
    std::lock_guard lock(log_time_mutex);
    codec_log_time = now;
  }
  return threads;
}

uint32_t base_bitrate_kbps(uint32_t width, uint32_t height) {
  const uint32_t pixels = width * height;
  const BitrateRow* nearest = &kBaseBitrates[0];
  uint64_t best = UINT64_MAX;
  for (const auto& row : kBaseBitrates) {
    const int64_t diff = static_cast<int64_t>(row.width * row.height) - static_cast<int64_t>(pixels);
    const uint64_t distance = static_cast<uint64_t>(diff < 0 ? -diff : diff);
    if (distance < best) {
      best = distance;
      nearest = &row;
    }
  }
  const float ratio = static_cast<float>(pixels) / static_cast<float>(nearest->width * nearest->height);
  return static_cast<uint32_t>(std::lround(ratio * static_cast<float>(nearest->kbps)));
}

}  // namespace grabix
