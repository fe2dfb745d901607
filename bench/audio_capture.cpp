// The audio capture path: CPU of the encoder thread per second of 48 kHz stereo next to bare
// opus_encode_float on the same PCM, and the cost and heap allocations of one hand-off push
// and of one capture callback block in steady state. Prints "name value unit" lines.
#include "proto/message.pb.h"
#include "src/server/audio_service/audio_capture.h"
#include "src/server/audio_service/audio_capture_encoder.h"

#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <numbers>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{0};

double cpu_seconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using namespace vantor::server;
using namespace vantor::server::audio_service;

constexpr int kSeconds = 20;
constexpr size_t kPacket = 960;  // 10 ms of 48 kHz stereo

std::vector<float> music(size_t samples) {
  std::vector<float> pcm(samples);
  for (size_t i = 0; i < samples / 2; ++i) {
    const double t = static_cast<double>(i) / 48000;
    const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                       0.1 * std::sin(2 * std::numbers::pi * 1250 * t + std::sin(t * 3)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = 0.8f * v;
  }
  return pcm;
}

double bare_opus(const std::vector<float>& pcm) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  std::vector<unsigned char> out(kPacket * 6);
  const double start = cpu_seconds();
  for (size_t off = 0; off + kPacket <= pcm.size(); off += kPacket) {
    if (opus_encode_float(encoder, pcm.data() + off, 480, out.data(), static_cast<opus_int32>(out.size())) < 0) {
      opus_encoder_destroy(encoder);
      return -1;
    }
  }
  const double spent = cpu_seconds() - start;
  opus_encoder_destroy(encoder);
  return spent;
}

// CPU of every thread but this one (the feeder): the encoder thread's.
double through_encoder_thread(const std::vector<float>& pcm) {
  auto service = GenericService::create("audio", false);
  auto [sender, inbox] = make_channel<OutboundItem>();
  service->on_subscribe(ConnHandle(1, std::move(sender), std::nullopt));
  auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
  auto encoder = AudioCaptureEncoder::start(queue, service, std::move(*new_opus_encoder(48000, 2)), 48000, 2);
  const double start = cpu_seconds() - cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  size_t pushed = 0, received = 0;
  for (size_t off = 0; off + kPacket <= pcm.size(); off += kPacket) {
    producer.push(std::span<const float>(pcm).subspan(off, kPacket));
    ++pushed;
    // Keep at most a few packets queued so nothing is dropped.
    while (pushed - received > 4 && inbox.recv_for(std::chrono::seconds(1))) ++received;
  }
  (*encoder)->stop();
  const double spent = cpu_seconds() - cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  while (inbox.try_recv()) ++received;
  std::printf("audio_encoder_bench_packets_lost %zu count\n", pushed - received);
  service->join();
  return spent;
}

void handoff_push() {
  auto [queue, producer] = AudioCaptureQueue::create(48000, 2, 2);
  const std::vector<float> packet(kPacket, 0.25f);
  constexpr int kRounds = 20000;
  uint64_t push_ns = 0;
  const uint64_t before = g_allocations.load();
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kHandoffPackets; ++i) producer.push(packet);
    push_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - t0).count());
    while (auto taken = queue->take_oldest()) queue->recycle(std::move(taken->samples));
  }
  const uint64_t allocations = g_allocations.load() - before;
  std::printf("audio_handoff_push %.1f ns\n", static_cast<double>(push_ns) / (kRounds * kHandoffPackets));
  std::printf("audio_handoff_push_allocations %llu count\n", static_cast<unsigned long long>(allocations));
}

void capture_callback() {
  // 44.1 kHz 5.1 in 441-frame blocks: conversion, resampling to 24 kHz, downmix and push.
  auto [queue, producer] = AudioCaptureQueue::create(24000, 2, 6);
  auto pipeline = AudioCapturePipeline::create(44100, 6, std::move(producer), std::make_shared<std::atomic<bool>>(false));
  std::vector<int16_t> block(441 * 6, 1200);
  for (int i = 0; i < 20; ++i) pipeline->on_captured_samples(std::span<const int16_t>(block));  // warm up
  constexpr int kBlocks = 20000;
  uint64_t ns = 0;
  const uint64_t before = g_allocations.load();
  for (int i = 0; i < kBlocks; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    pipeline->on_captured_samples(std::span<const int16_t>(block));
    ns += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    while (auto taken = queue->take_oldest()) queue->recycle(std::move(taken->samples));
  }
  std::printf("audio_capture_callback_10ms_block %.1f ns\n", static_cast<double>(ns) / kBlocks);
  std::printf("audio_capture_callback_allocations %llu count\n",
              static_cast<unsigned long long>(g_allocations.load() - before));
}

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
  const std::vector<float> pcm = music(static_cast<size_t>(48000) * 2 * kSeconds);
  const double bare_total = bare_opus(pcm);
  if (bare_total < 0) {
    std::fprintf(stderr, "opus_encode_float failed\n");
    return 1;
  }
  const double bare = bare_total / kSeconds;
  const double threaded = through_encoder_thread(pcm) / kSeconds;
  std::printf("audio_opus_encode_float_cpu_per_second %.2f ms\n", bare * 1000);
  std::printf("audio_encoder_thread_cpu_per_second %.2f ms\n", threaded * 1000);
  std::printf("audio_encoder_thread_vs_bare_opus %.3f ratio\n", threaded / bare);
  handoff_push();
  capture_callback();
  return 0;
}
