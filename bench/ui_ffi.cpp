// The UI boundary's costs, each beside a baseline measured in the same run: a synchronous
// export against a direct call of its body; the round trip of an asynchronous call from eight
// UI threads at once (p50, p99) against the same through a bare pool; per 1080p frame the
// notice, borrow and release cycle of a lent picture against a memcpy of it; building and
// posting one session event.
#include "src/ui_ffi/operations.h"
#include "src/ui_session_interface/ui_session_sink.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace ffi = vantor::ui_ffi;
namespace usi = vantor::ui_session_interface;

constexpr int kCallers = 8;
std::array<std::atomic<int>, kCallers> g_replies{};
std::atomic<uint64_t> g_posts{0};

bool routine(int64_t port, const PortValue*) {
  if (port >= 0 && port < kCallers) {
    g_replies[port].fetch_add(1, std::memory_order_release);
    g_replies[port].notify_one();
  }
  g_posts.fetch_add(1, std::memory_order_relaxed);
  return true;
}

double ns_per(Clock::duration d, int n) { return std::chrono::duration<double, std::nano>(d).count() / n; }

wire_uint_8_list* text(const char* s) {
  auto* l = new_uint_8_list_0(static_cast<int32_t>(std::strlen(s)));
  std::memcpy(l->ptr, s, std::strlen(s));
  return l;
}

// Round-trip times in µs, sorted, of `call(t)` from eight callers: caller t waits for the
// reply on port t before its next call.
template <class Call>
std::vector<double> round_trips(Call call) {
  constexpr int kAsync = 5'000;
  std::vector<std::vector<double>> latencies(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kAsync; ++i) {
        const int before = g_replies[t].load(std::memory_order_acquire);
        const auto sent = Clock::now();
        call(t);
        g_replies[t].wait(before, std::memory_order_acquire);
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    });
  }
  for (auto& c : callers) c.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  return all;
}

double percentile(const std::vector<double>& sorted, size_t p) { return sorted[sorted.size() * p / 100]; }

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  vantor_set_post_routine(&routine);

  // Synchronous export (decode, run, encode, free) against its body.
  constexpr int kSync = 200'000;
  auto start = Clock::now();
  for (int i = 0; i < kSync; ++i) free_WireSyncReturn(wire_peer_get_sessions_count(text("bench-peer"), 0));
  const double sync_ns = ns_per(Clock::now() - start, kSync);
  start = Clock::now();
  volatile uint64_t sum = 0;
  for (int i = 0; i < kSync; ++i) sum = sum + *ffi::ops::peer_get_sessions_count(std::string("bench-peer"), 0);
  const double direct_ns = ns_per(Clock::now() - start, kSync);
  std::printf("sync_call %.0f ns\n", sync_ns);
  std::printf("sync_call_direct_body %.0f ns\n", direct_ns);
  std::printf("sync_call_overhead %.2f us\n", (sync_ns - direct_ns) / 1000);

  // Asynchronous round trips, eight callers each waiting for its reply before the next call;
  // beside them the same round trip through a bare four-thread pool of the same kind, which
  // shows what the pool's own scheduling costs on this machine.
  auto export_call = [](int t) { wire_host_stop_system_key_propagate(t, false); };
  const auto exported = round_trips(export_call);
  boost::asio::thread_pool bare(4);
  const auto baseline = round_trips([&](int t) { boost::asio::post(bare, [t] { routine(t, nullptr); }); });
  std::printf("async_round_trip_p50 %.1f us\n", percentile(exported, 50));
  std::printf("async_round_trip_p99 %.1f us\n", percentile(exported, 99));
  std::printf("async_round_trip_bare_pool_p50 %.1f us\n", percentile(baseline, 50));
  std::printf("async_round_trip_bare_pool_p99 %.1f us\n", percentile(baseline, 99));

  // A 1080p frame: stored by exchanging vectors, announced, borrowed and given back.
  usi::UiSessionSink sink;
  usi::SessionId view;
  view.bytes.fill(1);
  sink.write_views([&](usi::ViewMap& v) { v[view].stream = ffi::PortSink{100}; });
  constexpr size_t kFrame = 1920 * 1080 * 4;
  grabix::RgbImage image{std::vector<uint8_t>(kFrame, 7), 1920, 1080, grabix::RgbLayout::Bgra, 1};
  constexpr int kFrames = 2'000;
  start = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    image.data.resize(kFrame);  // the decoder sizes the vector it got back (reused after the first frames)
    sink.on_rgba(0, image);
    const uint8_t* p = sink.get_rgba(view, 0);
    if (!p) return 1;
    sink.next_rgba(0, view);
  }
  const double lend_ns = ns_per(Clock::now() - start, kFrames);
  std::vector<uint8_t> copy(kFrame);
  start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    std::memcpy(copy.data(), image.data.data(), kFrame);
    asm volatile("" : : "r"(copy.data()) : "memory");
  }
  const double memcpy_ns = ns_per(Clock::now() - start, 200);
  std::printf("frame_1080p_lend_cycle %.2f us\n", lend_ns / 1000);
  std::printf("frame_1080p_memcpy %.2f us\n", memcpy_ns / 1000);
  std::printf("frame_1080p_lend_vs_memcpy %.4f ratio\n", lend_ns / memcpy_ns);

  // One event built and posted to one view.
  constexpr int kEvents = 100'000;
  start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    sink.msgbox("error", "Connection Error", "Connection reset by peer", "", true);
  }
  std::printf("event_build_and_post %.2f us\n", ns_per(Clock::now() - start, kEvents) / 1000);
  return 0;
}
