// The WebRTC data-channel stream on loopback: time to open a pair cold (the first, which makes
// the process's DTLS certificate) and pre-warmed, one-way throughput of 64 KiB messages, the
// median round trip of 1,000 small messages and the CPU time per MiB sent, next to the framed
// TCP stream (PacketStream) on the same machine. Prints "name value unit" lines and whether
// the goals hold (open under 500 ms pre-warmed).

#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using zqh_common::Bytes;
using zqh_common::Task;
namespace rtc = zqh_common::webrtc;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Task<void> pump(std::unique_ptr<rtc::CandidateReceiver> from, rtc::RtcChannelStream to) {
  while (auto c = co_await from->next()) co_await to.add_ice_candidate(*c);
}

struct Pair {
  std::optional<rtc::RtcChannelStream> a, b;
};

Task<Pair> open_pair() {
  auto a = co_await rtc::RtcChannelStream::create("", 18'000, false);
  if (!a) throw std::runtime_error(a.error().message);
  auto b = co_await rtc::RtcChannelStream::create(a->local_endpoint(), 18'000, false);
  if (!b) throw std::runtime_error(b.error().message);
  if (auto r = co_await a->set_remote_sdp(b->local_endpoint()); !r) throw std::runtime_error(r.error().message);
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, pump(a->take_local_candidates(), *b), boost::asio::detached);
  boost::asio::co_spawn(ex, pump(b->take_local_candidates(), *a), boost::asio::detached);
  if (auto r = co_await a->wait_connected(15'000); !r) throw std::runtime_error(r.error().message);
  if (auto r = co_await b->wait_connected(15'000); !r) throw std::runtime_error(r.error().message);
  co_return Pair{*a, *b};
}

// Sender and reader of `count` messages of `size` bytes; returns MB/s.
template <class Send, class Read>
Task<double> throughput(Send send, Read read, size_t count, size_t size) {
  using namespace boost::asio::experimental::awaitable_operators;
  Bytes message(size, 7);
  auto start = Clock::now();
  auto sender = [&]() -> Task<void> {
    for (size_t i = 0; i < count; ++i) co_await send(message);
  };
  auto reader = [&]() -> Task<void> {
    for (size_t i = 0; i < count; ++i) co_await read();
  };
  co_await (sender() && reader());
  co_return count * size / 1e6 / (ms_since(start) / 1000);
}

template <class SendA, class ReadB, class SendB, class ReadA>
Task<double> median_rtt_us(SendA send_a, ReadB read_b, SendB send_b, ReadA read_a) {
  std::vector<double> rtts;
  Bytes ping(32, 1);
  for (int i = 0; i < 1000; ++i) {
    auto t = Clock::now();
    co_await send_a(ping);
    co_await read_b();
    co_await send_b(ping);
    co_await read_a();
    rtts.push_back(ms_since(t) * 1000);
  }
  std::sort(rtts.begin(), rtts.end());
  co_return rtts[rtts.size() / 2];
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  constexpr size_t kMessages = 512;
  constexpr size_t kSize = 64 * 1024;
  vantor::testing::run_task([&]() -> Task<void> {
    auto t = Clock::now();
    auto cold = co_await open_pair();
    std::printf("webrtc_open_cold %.1f ms\n", ms_since(t));
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
      t = Clock::now();
      auto p = co_await open_pair();
      opens.push_back(ms_since(t));
      p.a->close();
      p.b->close();
    }
    std::sort(opens.begin(), opens.end());
    std::printf("webrtc_open_prewarmed_p50 %.1f ms\n", opens[opens.size() / 2]);

    auto a = *cold.a, b = *cold.b;
    auto send_a = [a](const Bytes& m) mutable -> Task<void> { co_await a.send(m); };
    auto send_b = [b](const Bytes& m) mutable -> Task<void> { co_await b.send(m); };
    auto read_a = [a]() mutable -> Task<void> { co_await a.read_data_channel_frames(); };
    auto read_b = [b]() mutable -> Task<void> { co_await b.read_data_channel_frames(); };
    double cpu = cpu_seconds();
    double mbs = co_await throughput(send_a, read_b, kMessages, kSize);
    double cpu_per_mib = (cpu_seconds() - cpu) * 1000 / (kMessages * kSize / 1048576.0);
    std::printf("webrtc_throughput_64k %.1f MB/s\n", mbs);
    std::printf("webrtc_cpu_per_mib %.2f ms\n", cpu_per_mib);
    std::printf("webrtc_rtt_p50 %.0f us\n", co_await median_rtt_us(send_a, read_b, send_b, read_a));

    auto tcp = co_await vantor::testing::loopback_pair();
    auto* c = tcp.client.get();
    auto* s = tcp.server.get();
    auto tsend_c = [c](const Bytes& m) -> Task<void> { co_await c->send_bytes(m); };
    auto tsend_s = [s](const Bytes& m) -> Task<void> { co_await s->send_bytes(m); };
    auto tread_c = [c]() -> Task<void> { co_await c->next(); };
    auto tread_s = [s]() -> Task<void> { co_await s->next(); };
    s->set_max_frame_size(zqh_common::kNoFrameLimit);
    c->set_max_frame_size(zqh_common::kNoFrameLimit);
    cpu = cpu_seconds();
    double tcp_mbs = co_await throughput(tsend_c, tread_s, kMessages, kSize);
    std::printf("tcp_throughput_64k %.1f MB/s\n", tcp_mbs);
    std::printf("tcp_cpu_per_mib %.2f ms\n", (cpu_seconds() - cpu) * 1000 / (kMessages * kSize / 1048576.0));
    std::printf("tcp_rtt_p50 %.0f us\n", co_await median_rtt_us(tsend_c, tread_s, tsend_s, tread_c));
    std::printf("goal_open_under_500ms %d bool\n", opens[opens.size() / 2] < 500 ? 1 : 0);
    a.close();
    b.close();
  }());
  // Let the closes run before the process ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  return 0;
}
