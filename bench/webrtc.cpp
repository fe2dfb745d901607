// The WebRTC data-channel stream on loopback: time to open a pair cold (the first, which makes
// the process's DTLS certificate) and pre-warmed, one-way throughput of 64 KiB messages, the
// median round trip of 1,000 small messages and the CPU time per MiB sent, next to the framed
// TCP stream (PacketStream) on the same machine, and bare webrtcbin: two pipelines in this
// process, one data channel, the same 64 KiB messages paced by the buffered amount, with our
// throughput as a ratio of it. Prints "name value unit" lines and whether the goals hold (open
// under 500 ms pre-warmed, throughput within 10% of bare webrtcbin).

#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"

#include <sys/resource.h>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// User plus system time of the whole process, all threads included, so a difference of two
// readings covers both the sending and the receiving end.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Passes one side's ICE candidates to the other until next() yields nothing. Both parameters are
// taken by value, so the detached coroutine keeps them alive in its own frame.
Task<void> pump(std::unique_ptr<rtc::CandidateReceiver> from, rtc::RtcChannelStream to) {
  while (auto c = co_await from->next()) co_await to.add_ice_candidate(*c);
}

struct Pair {
  std::optional<rtc::RtcChannelStream> a, b;
};

// Signalling happens in memory: a's endpoint creates b, and b's endpoint goes back to a. Any
// failed step throws, so a returned Pair has both members set.
Task<Pair> open_pair() {
  auto a = co_await rtc::RtcChannelStream::create("", 18'000, false);
  if (!a) throw std::runtime_error(a.error().message);
  auto b = co_await rtc::RtcChannelStream::create(a->local_endpoint(), 18'000, false);
  if (!b) throw std::runtime_error(b.error().message);
  if (auto r = co_await a->set_remote_sdp(b->local_endpoint()); !r) throw std::runtime_error(r.error().message);
  auto ex = co_await boost::asio::this_coro::executor;
  // Spawned before the waits below, because the pumps deliver candidates on this same executor
  // while those waits are suspended.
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
  // The coroutines reach their captures through the closure objects, so sender and reader must be
  // named locals that live until the joint await ends.
  auto sender = [&]() -> Task<void> {
    for (size_t i = 0; i < count; ++i) co_await send(message);
  };
  auto reader = [&]() -> Task<void> {
    for (size_t i = 0; i < count; ++i) co_await read();
  };
  // Both run together so that the reader drains what the sender queues; sending everything first
  // could stall on full buffers. The clock stops when the last message has been read, not when it
  // was sent.
  co_await (sender() && reader());
  // Decimal megabytes: 512 messages of 65536 bytes are 33.55 MB, which in 250 ms gives about 134
  // MB/s.
  co_return count * size / 1e6 / (ms_since(start) / 1000);
}

template <class SendA, class ReadB, class SendB, class ReadA>
Task<double> median_rtt_us(SendA send_a, ReadB read_b, SendB send_b, ReadA read_a) {
  std::vector<double> rtts;
  Bytes ping(32, 1);
  // Only one message is in flight at a time, so each sample is a full there-and-back trip without
  // queueing behind others.
  for (int i = 0; i < 1000; ++i) {
    auto t = Clock::now();
    co_await send_a(ping);
    co_await read_b();
    co_await send_b(ping);
    co_await read_a();
    rtts.push_back(ms_since(t) * 1000);
  }
  std::sort(rtts.begin(), rtts.end());
  // With 1000 samples this is index 500, the upper of the two middle values.
  co_return rtts[rtts.size() / 2];
}


// Bare webrtcbin: two pipelines, one data channel from `a` to `b`, no framing and no glue.
struct BarePeer {
  GstElement* pipe = nullptr;
  GstElement* rtc = nullptr;
};

// Shared between the main thread and webrtcbin's callbacks: mu guards candidates, the atomics are
// written by callbacks, and cv wakes the sender and the final wait in bare_throughput.
struct Bare {
  BarePeer a, b;
  GstWebRTCDataChannel* channel = nullptr;  // a's end
  std::mutex mu;
  std::condition_variable cv;
  // Each entry names the peer that must receive the candidate, then its media line index and text.
  std::vector<std::pair<BarePeer*, std::pair<guint, std::string>>> candidates;
  std::atomic<uint64_t> received{0};
  std::atomic<bool> remote_open{false};
};

// The callbacks are connected with null user data and find their state here, so it must be set
// before bare_open and stay set until bare_stop has shut the pipelines down.
Bare* g_bare = nullptr;

// Only queues the candidate for the opposite peer; bare_open delivers it. The text is copied into
// a std::string because the signal's argument lasts only for the call.
void bare_on_candidate(GstElement* from, guint mline, gchar* candidate, gpointer) {
  std::lock_guard lock(g_bare->mu);
  BarePeer* to = from == g_bare->a.rtc ? &g_bare->b : &g_bare->a;
  g_bare->candidates.push_back({to, {mline, candidate}});
}

void bare_on_message(GstWebRTCDataChannel*, GBytes* data, gpointer) {
  g_bare->received += g_bytes_get_size(data);
  g_bare->cv.notify_all();
}

void bare_on_low(GstWebRTCDataChannel*, gpointer) { g_bare->cv.notify_all(); }

// The message handler is attached before remote_open is set, so once bare_open returns, arriving
// messages are counted.
void bare_on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer) {
  g_signal_connect(channel, "on-message-data", G_CALLBACK(bare_on_message), nullptr);
  g_bare->remote_open = true;
}

// The reply belongs to the promise, so the caller must read what it needs before dropping the
// promise.
GstStructure* wait_reply(GstPromise* p) {
  gst_promise_wait(p);
  return const_cast<GstStructure*>(gst_promise_get_reply(p));
}

void bare_start(BarePeer& p) {
  p.pipe = gst_pipeline_new(nullptr);
  p.rtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!p.rtc) throw std::runtime_error("no webrtcbin element");
  // The bin takes over the element's floating reference, so releasing the pipeline in bare_stop
  // releases webrtcbin too.
  gst_bin_add(GST_BIN(p.pipe), p.rtc);
  g_object_set(p.rtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  GstWebRTCICE* ice = nullptr;
  g_object_get(p.rtc, "ice-agent", &ice, nullptr);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  // Giving libnice an explicit address stops it from gathering on all interfaces. This has to
  // happen before gathering starts, which the local description triggers later.
  NiceAddress loopback;
  nice_address_init(&loopback);
  nice_address_set_from_string(&loopback, "127.0.0.1");
  nice_agent_add_local_address(agent, &loopback);
  // g_object_get returned new references to the agent and the ICE object; both are given back
  // here.
  g_object_unref(agent);
  gst_object_unref(ice);
  g_signal_connect(p.rtc, "on-ice-candidate", G_CALLBACK(bare_on_candidate), nullptr);
  gst_element_set_state(p.pipe, GST_STATE_PLAYING);
}

// Blocks until webrtcbin has processed the description, which keeps the offer/answer steps in
// order. The description stays the caller's, so one offer can serve both peers.
void bare_set(GstElement* rtc, const char* signal, GstWebRTCSessionDescription* d) {
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(rtc, signal, d, p);
  gst_promise_wait(p);
  gst_promise_unref(p);
}

// The structure hands out a copy of the description, so it outlives the promise and bare_open
// frees it.
GstWebRTCSessionDescription* bare_make(GstElement* rtc, const char* signal, const char* field) {
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(rtc, signal, nullptr, p);
  GstWebRTCSessionDescription* d = nullptr;
  gst_structure_get(wait_reply(p), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  gst_promise_unref(p);
  return d;
}

// Opens the pair; returns the time it took in ms.
double bare_open(Bare& bare) {
  // The clock starts before the pipelines are built, so the printed time includes creating the
  // elements.
  auto t = Clock::now();
  bare_start(bare.a);
  bare_start(bare.b);
  // Connected before negotiation, so b's end of the channel cannot appear without a handler.
  g_signal_connect(bare.b.rtc, "on-data-channel", G_CALLBACK(bare_on_data_channel), nullptr);
  // The channel must exist before the offer is made, since it is what puts a data section into the
  // offer.
  g_signal_emit_by_name(bare.a.rtc, "create-data-channel", "bench", nullptr, &bare.channel);
  if (!bare.channel) throw std::runtime_error("webrtcbin made no data channel");
  // The sender is woken at 256 KiB, a quarter of its 1 MiB limit, so data remains queued while it
  // resumes.
  g_object_set(bare.channel, "buffered-amount-low-threshold", static_cast<guint64>(256 * 1024), nullptr);
  g_signal_connect(bare.channel, "on-buffered-amount-low", G_CALLBACK(bare_on_low), nullptr);
  auto* offer = bare_make(bare.a.rtc, "create-offer", "offer");
  bare_set(bare.a.rtc, "set-local-description", offer);
  bare_set(bare.b.rtc, "set-remote-description", offer);
  auto* answer = bare_make(bare.b.rtc, "create-answer", "answer");
  bare_set(bare.b.rtc, "set-local-description", answer);
  bare_set(bare.a.rtc, "set-remote-description", answer);
  gst_webrtc_session_description_free(offer);
  gst_webrtc_session_description_free(answer);
  auto until = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    std::vector<std::pair<BarePeer*, std::pair<guint, std::string>>> batch;
    {
      // The list is swapped out under the lock and delivered after it is released, so
      // bare_on_candidate is not held up by the signal emissions.
      std::lock_guard lock(bare.mu);
      batch.swap(bare.candidates);
    }
    for (auto& [to, c] : batch) g_signal_emit_by_name(to->rtc, "add-ice-candidate", c.first, c.second.c_str());
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(bare.channel, "ready-state", &state, nullptr);
    // Needs both ends: a's channel must be open for sending, and b must have its message handler
    // in place.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && bare.remote_open) break;
    if (Clock::now() > until) throw std::runtime_error("bare webrtcbin pair did not open");
    // Polling every millisecond limits the resolution of the reported opening time to about that.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ms_since(t);
}

// One-way MB/s of `count` messages of `size` bytes, paced by the buffered amount.
double bare_throughput(Bare& bare, size_t count, size_t size) {
  // The GBytes owns the zeroed buffer, and the same message is sent every time, so no allocation
  // of payloads is timed here.
  GBytes* message = g_bytes_new_take(g_malloc0(size), size);
  const uint64_t start_bytes = bare.received;
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(bare.mu);
    // With 15 messages queued (983040 bytes) the next goes out at once; with 16 (1048576) it
    // waits. The limit is soft: after 50 ms the message is sent anyway.
    bare.cv.wait_for(lock, std::chrono::milliseconds(50), [&] {
      guint64 buffered = 0;
      g_object_get(bare.channel, "buffered-amount", &buffered, nullptr);
      return buffered < 1024 * 1024;
    });
    // Released before sending so that callbacks needing mu are not blocked by the send.
    lock.unlock();
    gst_webrtc_data_channel_send_data(bare.channel, message);
  }
  const uint64_t want = start_bytes + count * size;
  {
    std::unique_lock lock(bare.mu);
    // Waits for b to receive everything, not just for a to hand it over. If 60 s pass first, the
    // rate is worked out from the bytes that did arrive.
    bare.cv.wait_for(lock, std::chrono::seconds(60), [&] { return bare.received >= want; });
  }
  double mbs = (bare.received - start_bytes) / 1e6 / (ms_since(start) / 1000);
  g_bytes_unref(message);
  return mbs;
}

// The pipelines go to NULL before their references are dropped, as GStreamer requires, and the
// channel's own reference is released last.
void bare_stop(Bare& bare) {
  if (bare.channel) gst_webrtc_data_channel_close(bare.channel);
  for (auto* p : {&bare.a, &bare.b}) {
    gst_element_set_state(p->pipe, GST_STATE_NULL);
    gst_object_unref(p->pipe);
  }
  if (bare.channel) g_object_unref(bare.channel);
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  // Keeps ICE on loopback, as bare_start does for the bare pair, so the two are compared over the
  // same path.
  rtc::set_ice_local_addresses_for_test(std::vector<std::string>{"127.0.0.1"});
  constexpr size_t kMessages = 512;
  constexpr size_t kSize = 64 * 1024;
  double webrtc_mbs = 0;
  // The closure is a temporary that lives until run_task returns, which keeps the captured
  // references usable throughout the coroutine.
  vantor::testing::run_task([&]() -> Task<void> {
    auto t = Clock::now();
    // Must be the first pair opened in the process to count as cold. It stays open and carries the
    // throughput and round-trip runs below.
    auto cold = co_await open_pair();
    std::printf("webrtc_open_cold %.1f ms\n", ms_since(t));
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
      t = Clock::now();
      auto p = co_await open_pair();
      // The time is taken before the closes, so shutting the pair down is not part of it; index 2
      // of the five sorted values is the median.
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
    // The 512 messages make 32 MiB, so 0.16 s of CPU time comes out as 5 ms per MiB.
    double cpu_per_mib = (cpu_seconds() - cpu) * 1000 / (kMessages * kSize / 1048576.0);
    std::printf("webrtc_throughput_64k %.1f MB/s\n", mbs);
    std::printf("webrtc_cpu_per_mib %.2f ms\n", cpu_per_mib);
    std::printf("webrtc_rtt_p50 %.0f us\n", co_await median_rtt_us(send_a, read_b, send_b, read_a));

    auto tcp = co_await vantor::testing::loopback_pair();
    // Raw pointers for the lambdas below; tcp keeps ownership and must outlive the runs that use
    // them.
    auto* c = tcp.client.get();
    auto* s = tcp.server.get();
    auto tsend_c = [c](const Bytes& m) -> Task<void> { co_await c->send_bytes(m); };
    auto tsend_s = [s](const Bytes& m) -> Task<void> { co_await s->send_bytes(m); };
    auto tread_c = [c]() -> Task<void> { co_await c->next(); };
    auto tread_s = [s]() -> Task<void> { co_await s->next(); };
    // Lifted on both ends before any traffic, so no frame limit interferes with the 64 KiB
    // messages.
    s->set_max_frame_size(zqh_common::kNoFrameLimit);
    c->set_max_frame_size(zqh_common::kNoFrameLimit);
    cpu = cpu_seconds();
    double tcp_mbs = co_await throughput(tsend_c, tread_s, kMessages, kSize);
    std::printf("tcp_throughput_64k %.1f MB/s\n", tcp_mbs);
    std::printf("tcp_cpu_per_mib %.2f ms\n", (cpu_seconds() - cpu) * 1000 / (kMessages * kSize / 1048576.0));
    std::printf("tcp_rtt_p50 %.0f us\n", co_await median_rtt_us(tsend_c, tread_s, tsend_s, tread_c));
    std::printf("goal_open_under_500ms %d bool\n", opens[opens.size() / 2] < 500 ? 1 : 0);
    webrtc_mbs = mbs;
    a.close();
    b.close();
  }());
  // Let the closes run before the process ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  // Needed before the first element is made; a repeated gst_init in one process does nothing.
  gst_init(nullptr, nullptr);
  Bare bare;
  g_bare = &bare;
  std::printf("bare_webrtcbin_open %.1f ms\n", bare_open(bare));
  // Read after the pair has opened, so connection setup is left out of the CPU figure.
  double cpu = cpu_seconds();
  double bare_mbs = bare_throughput(bare, kMessages, kSize);
  std::printf("bare_webrtcbin_throughput_64k %.1f MB/s\n", bare_mbs);
  std::printf("bare_webrtcbin_cpu_per_mib %.2f ms\n", (cpu_seconds() - cpu) * 1000 / (kMessages * kSize / 1048576.0));
  std::printf("webrtc_vs_bare_throughput %.2f ratio\n", bare_mbs > 0 ? webrtc_mbs / bare_mbs : 0.0);
  // Holds from 90% upwards: against a bare 200 MB/s, 180 passes. Being faster than bare passes
  // too.
  std::printf("goal_throughput_within_10pct_of_bare %d bool\n", webrtc_mbs >= 0.9 * bare_mbs ? 1 : 0);
  bare_stop(bare);
  // Cleared only after bare_stop, because callbacks may still use it while the pipelines run.
  g_bare = nullptr;
  return 0;
}
