#pragma once

// The hand-off between the capture callback and the encoder thread: at most ten 10 ms packets,
// filled without waiting and without allocating (ten buffers made up front circulate between
// the free pool, the packet ring and the encoder). A full hand-off replaces its oldest packet;
// a block that meets the lock held, or that is larger than a packet, is dropped. Every loss is
// counted for the encoder thread's report.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vantor::server::audio_service {

inline constexpr size_t kHandoffPackets = 10;

// One 10 ms packet: interleaved samples in the encoder's channel layout.
struct PcmPacket {
  uint64_t sequence = 0;
  std::vector<float> samples;
};

// Losses and the deepest queue seen since the counters were last taken.
struct HandoffCounters {
  uint64_t dropped = 0;  // includes contention_dropped
  uint64_t contention_dropped = 0;
  uint64_t oversized = 0;
  uint64_t recycle_failures = 0;
  uint64_t observed_max = 0;
};

// Sleeps until woken or a timeout; a wake before the sleep is kept for it.
class Parker {
 public:
  void park_for(std::chrono::milliseconds timeout);
  void unpark();

 private:
  std::atomic<uint32_t> token_{0};
};

class AudioCaptureQueue {
 public:
  class Producer;

  // Ten buffers of (target rate / 100) × max(input channels, target channels) samples.
  static std::pair<std::shared_ptr<AudioCaptureQueue>, Producer> create(uint32_t target_rate, uint16_t target_channels,
                                                                         uint16_t input_channels);

  // Registers the encoder thread as the one every push wakes; false when one is registered.
  bool set_wake_thread();
  Parker& parker() { return parker_; }

  // The oldest packet, if any.
  std::optional<PcmPacket> take_oldest();
  // Hands a packet's buffer back to the free pool; a full pool frees it and counts a failure.
  void recycle(std::vector<float> buffer);
  // Takes the counters and the deepest queue, leaving zeros.
  HandoffCounters take_counters();
  // The lock the encoder side takes; held, it makes every push a contention drop.
  std::unique_lock<std::mutex> lock_packets() { return std::unique_lock(mutex_); }

  size_t packet_limit() const { return packet_limit_; }

 private:
  explicit AudioCaptureQueue(size_t packet_limit);
  void push(uint64_t sequence, std::span<const float> samples);
  void wake();

  const size_t packet_limit_;
  std::atomic<bool> wake_registered_{false};
  Parker parker_;

  std::mutex mutex_;
  std::vector<std::vector<float>> pool_;  // capacity kHandoffPackets, never grows
  std::array<PcmPacket, kHandoffPackets> ring_;
  size_t head_ = 0;  // oldest queued packet
  size_t queued_ = 0;

  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> contention_dropped_{0};
  std::atomic<uint64_t> oversized_{0};
  std::atomic<uint64_t> recycle_failures_{0};
  std::atomic<uint64_t> observed_max_{0};
};

// The capture side's end: numbers every push attempt, also the dropped ones.
class AudioCaptureQueue::Producer {
 public:
  explicit Producer(std::shared_ptr<AudioCaptureQueue> queue) : queue_(std::move(queue)) {}
  // Never waits; in steady state never allocates.
  void push(std::span<const float> samples) { queue_->push(next_sequence_++, samples); }

 private:
  std::shared_ptr<AudioCaptureQueue> queue_;
  uint64_t next_sequence_ = 0;
};

}  // namespace vantor::server::audio_service
