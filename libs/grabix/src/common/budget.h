// How many threads a codec instance may use, and the bitrate a picture size starts from.
#pragma once

#include <cstdint>

namespace grabix {

// What the thread count is derived from, read from the system when a codec is created.
struct SystemLoad {
  unsigned cpus = 1;
  double load[3] = {0, 0, 0};  // one-, five- and fifteen-minute load averages
  uint64_t available_memory = 0;
};

SystemLoad read_system_load();
uint64_t total_physical_memory();

// Threads for one codec instance: at least 1, at most `max` when that is at least 1.
unsigned codec_thread_count(unsigned max);
unsigned codec_thread_count(const SystemLoad& load, unsigned max);

// Base target bitrate of a picture size in kbit/s, before the quality ratio.
uint32_t base_bitrate_kbps(uint32_t width, uint32_t height);

}  // namespace grabix
