#include "src/server/audio_service/audio_capture_queue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace vantor::server::audio_service {

void Parker::park_for(std::chrono::milliseconds timeout) {
  if (token_.exchange(0) == 1) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  ts.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1'000'000);
  // Returns at once when a wake came after the exchange (the word is no longer 0).
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&token_), FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
  token_.store(0);
}

void Parker::unpark() {
  if (token_.exchange(1) == 0) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&token_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

std::pair<std::shared_ptr<AudioCaptureQueue>, AudioCaptureQueue::Producer> AudioCaptureQueue::create(
    uint32_t target_rate, uint16_t target_channels, uint16_t input_channels) {
  const size_t limit = static_cast<size_t>(target_rate / 100) * std::max(input_channels, target_channels);
  std::shared_ptr<AudioCaptureQueue> queue(new AudioCaptureQueue(limit));
  return {queue, Producer(queue)};
}

AudioCaptureQueue::AudioCaptureQueue(size_t packet_limit) : packet_limit_(packet_limit) {
  pool_.reserve(kHandoffPackets);
  for (size_t i = 0; i < kHandoffPackets; ++i) {
    pool_.emplace_back();
    pool_.back().reserve(packet_limit);
  }
}

bool AudioCaptureQueue::set_wake_thread() { return !wake_registered_.exchange(true); }

void AudioCaptureQueue::wake() {
  if (wake_registered_.load()) parker_.unpark();
}

void AudioCaptureQueue::push(uint64_t sequence, std::span<const float> samples) {
  if (samples.size() > packet_limit_) {
    oversized_.fetch_add(1, std::memory_order_relaxed);
    wake();
    return;
  }
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    contention_dropped_.fetch_add(1, std::memory_order_relaxed);
    wake();
    return;
  }
  std::vector<float> buffer;
  if (!pool_.empty()) {
    buffer = std::move(pool_.back());
    pool_.pop_back();
  } else if (queued_ > 0) {
    // Full: the oldest packet makes room for the newest.
    buffer = std::move(ring_[head_].samples);
    head_ = (head_ + 1) % kHandoffPackets;
    --queued_;
    dropped_.fetch_add(1, std::memory_order_relaxed);
  } else {
    // Every buffer is with the encoder.
    dropped_.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    wake();
    return;
  }
  buffer.assign(samples.begin(), samples.end());
  PcmPacket& slot = ring_[(head_ + queued_) % kHandoffPackets];
  slot.sequence = sequence;
  slot.samples = std::move(buffer);
  ++queued_;
  uint64_t seen = observed_max_.load(std::memory_order_relaxed);
  while (seen < queued_ && !observed_max_.compare_exchange_weak(seen, queued_, std::memory_order_relaxed)) {
  }
  lock.unlock();
  wake();
}

std::optional<PcmPacket> AudioCaptureQueue::take_oldest() {
  std::lock_guard lock(mutex_);
  if (queued_ == 0) return std::nullopt;
  PcmPacket packet = std::move(ring_[head_]);
  head_ = (head_ + 1) % kHandoffPackets;
  --queued_;
  return packet;
}

void AudioCaptureQueue::recycle(std::vector<float> buffer) {
  std::lock_guard lock(mutex_);
  if (pool_.size() >= kHandoffPackets) {
    recycle_failures_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  pool_.push_back(std::move(buffer));
}

HandoffCounters AudioCaptureQueue::take_counters() {
  HandoffCounters c;
  const uint64_t contention = contention_dropped_.exchange(0, std::memory_order_relaxed);
  c.dropped = dropped_.exchange(0, std::memory_order_relaxed) + contention;
  c.contention_dropped = contention;
  c.oversized = oversized_.exchange(0, std::memory_order_relaxed);
  c.recycle_failures = recycle_failures_.exchange(0, std::memory_order_relaxed);
  c.observed_max = observed_max_.exchange(0, std::memory_order_relaxed);
  return c;
}

}  // namespace vantor::server::audio_service
