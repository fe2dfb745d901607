// The controlled side's answers to relayed requests, against the test rendezvous and relay
// servers on loopback, printed as "name value unit" lines:
//  - PunchHole to the PunchHoleSent the rendezvous server receives, p50 and p99;
//  - RequestRelay to the first frame the requester reads over the relay, p50 and p99;
//  - 64 KiB frames through the relay next to a direct loopback PacketStream;
//  - resident memory after 10,000 punch-hole requests next to before (every punch place held,
//    so each request reports and ends at once);
//  - the CPU a registered mediator uses while idle for a minute (VANTOR_BENCH_IDLE_SECONDS),
//    as a share of one core: the thread that runs it, measured with its CPU clock.
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/wire/socket_addr.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/answers.h"
#include "src/rendezvous_mediator/mediator.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
namespace rm = vantor::rendezvous_mediator;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using vantor::testkit::TestRendezvousServer;
using zqh_common::Task;
using namespace std::chrono_literals;

void print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

std::string requester(uint32_t n) {
  return zqh_common::encode_socket_addr(
      zqh_common::SocketAddr(asio::ip::address_v4(0x7f010000u + n), static_cast<uint16_t>(1024 + n % 60000)));
}

// When each requester's answer reached the rendezvous server.
struct Arrivals {
  std::mutex mu;
  std::condition_variable arrived;
  std::map<std::string, SteadyClock::time_point> at;
  size_t punch_reports = 0;
  bool keep = true;

  void note(const std::string& key, bool punch_report) {
    std::lock_guard lock(mu);
    if (punch_report) ++punch_reports;
    if (keep) at.emplace(key, SteadyClock::now());
    arrived.notify_all();
  }
  std::optional<SteadyClock::time_point> wait(const std::string& key) {
    std::unique_lock lock(mu);
    if (!arrived.wait_for(lock, 10s, [&] { return at.count(key) > 0; })) return std::nullopt;
    return at[key];
  }
  bool wait_reports(size_t n) {
    std::unique_lock lock(mu);
    return arrived.wait_for(lock, 60s, [&] { return punch_reports >= n; });
  }
};

struct Bench {
  Bench() {
    cfg::Config::set_option("key", rv.key_base64());
    rv.set_hook([this](const TestRendezvousServer::Event& e) {
      if (e.received && e.message.has_punch_hole_sent()) arrivals.note(e.message.punch_hole_sent().socket_addr(), true);
      return TestRendezvousServer::Verdict{};
    });
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    mediator.server_target = tcp::endpoint(asio::ip::address_v4::loopback(), 1);
    mediator.server_address = rv.address();
  }
  ~Bench() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }
  static TestRendezvousServer::Options options() {
    TestRendezvousServer::Options o;
    o.mode = TestRendezvousServer::Mode::Rendezvous;
    o.record_events = false;
    return o;
  }

  vantor::testkit::TempConfigHome home;
  TestRendezvousServer rv{options()};
  Arrivals arrivals;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> threads;
  vantor::server::ServerPtr server = std::make_shared<vantor::server::SharedServer>();
  rm::Mediator mediator;
};

void punch_hole_latency(Bench& b) {
  std::vector<double> ms;
  for (uint32_t i = 0; i < 300; ++i) {
    zqh::PunchHole request;
    request.set_socket_addr(requester(i));
    auto start = SteadyClock::now();
    asio::co_spawn(b.io, rm::handle_punch_hole(request, b.mediator, b.server), asio::detached);
    if (auto at = b.arrivals.wait(request.socket_addr())) ms.push_back(std::chrono::duration<double, std::milli>(*at - start).count());
  }
  print("punch_hole_to_sent_p50", percentile(ms, 0.50), "ms");
  print("punch_hole_to_sent_p99", percentile(ms, 0.99), "ms");
  print("punch_hole_to_sent_goal_p99", 50, "ms");
  print("punch_hole_answered", static_cast<double>(ms.size()), "of_300");
}

void relay_latency(Bench& b) {
  std::vector<double> ms;
  for (uint32_t i = 0; i < 100; ++i) {
    const std::string uuid = "bench-relay-" + std::to_string(i);
    auto elapsed = b.run([](Bench& b, std::string uuid, uint32_t i) -> Task<double> {
      auto stream = co_await zqh_common::PacketStream::connect(b.rv.relay_address(), std::nullopt, 5000);
      if (!stream) co_return -1;
      zqh::RendezvousMessage hello;
      hello.mutable_request_relay()->set_uuid(uuid);
      co_await (*stream)->send(hello);
      zqh::RequestRelay request;
      request.set_uuid(uuid);
      request.set_relay_server(b.rv.relay_address());
      request.set_socket_addr(requester(100'000 + i));
      request.set_secure(true);
      auto start = SteadyClock::now();
      asio::co_spawn(b.io, rm::handle_request_relay(request, b.server, b.mediator), asio::detached);
      auto first = co_await (*stream)->next();  // the controlled side's first handshake frame
      double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
      (*stream)->close();
      co_return first && *first ? took : -1;
    }(b, uuid, i));
    if (elapsed >= 0) ms.push_back(elapsed);
  }
  print("request_relay_to_stream_p50", percentile(ms, 0.50), "ms");
  print("request_relay_to_stream_p99", percentile(ms, 0.99), "ms");
  print("request_relay_to_stream_goal_p99", 100, "ms");
  print("request_relay_served", static_cast<double>(ms.size()), "of_100");
}

// MB/s of 64 KiB frames from `from` to `to`.
Task<double> pump(zqh_common::Stream& from, zqh_common::Stream& to) {
  constexpr size_t kFrame = 64 * 1024, kFrames = 4096;
  const zqh_common::Bytes frame(kFrame, 0x5a);
  auto start = SteadyClock::now();
  auto sender = [](zqh_common::Stream& s, const zqh_common::Bytes& frame) -> Task<void> {
    for (size_t i = 0; i < kFrames; ++i)
      if (!co_await s.send_bytes(frame)) co_return;
  };
  asio::co_spawn(co_await asio::this_coro::executor, sender(from, frame), asio::detached);
  size_t got = 0;
  while (got < kFrame * kFrames) {
    auto f = co_await to.next();
    if (!f || !*f) break;
    got += (*f)->size();
  }
  double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  co_return got / seconds / 1e6;
}

void relay_throughput(Bench& b) {
  double relayed = b.run([](Bench& b) -> Task<double> {
    auto a = co_await zqh_common::PacketStream::connect(b.rv.relay_address(), std::nullopt, 5000);
    auto c = co_await zqh_common::PacketStream::connect(b.rv.relay_address(), std::nullopt, 5000);
    if (!a || !c) co_return 0;
    zqh::RendezvousMessage hello;
    hello.mutable_request_relay()->set_uuid("bench-throughput");
    co_await (*a)->send(hello);
    co_await (*c)->send(hello);
    co_return co_await pump(**a, **c);
  }(b));
  double direct = b.run([](Bench&) -> Task<double> {
    tcp::acceptor acceptor(co_await asio::this_coro::executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto a = co_await zqh_common::PacketStream::connect("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                                                        std::nullopt, 5000);
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto local = socket.local_endpoint();
    zqh_common::PacketStream c(std::make_unique<zqh_common::TcpByteStream>(std::move(socket)), local);
    if (!a) co_return 0;
    co_return co_await pump(**a, c);
  }(b));
  print("relayed_64k_throughput", relayed, "MB/s");
  print("direct_64k_throughput", direct, "MB/s");
  print("relayed_to_direct_ratio", direct > 0 ? relayed / direct : 0, "x");
  print("relayed_to_direct_goal", 0.8, "x");
}

void rss_after_requests(Bench& b) {
  // Every place taken: each TCP way reports and ends at once.
  std::vector<rm::PunchSlot> held;
  while (auto s = rm::PunchSlot::take(rm::PunchPool::Tcp)) held.push_back(std::move(*s));
  {
    std::lock_guard lock(b.arrivals.mu);
    b.arrivals.keep = false;
    b.arrivals.punch_reports = 0;
  }
  auto batch = [&](uint32_t from, uint32_t count) {
    std::atomic<uint32_t> done{0};
    for (uint32_t i = from; i < from + count; ++i) {
      zqh::PunchHole request;
      request.set_socket_addr(requester(200'000 + i));
      asio::co_spawn(b.io, rm::handle_punch_hole(request, b.mediator, b.server), [&](std::exception_ptr) { ++done; });
      if ((i + 1) % 50 == 0)
        while (done < i + 1 - from) std::this_thread::sleep_for(100us);
    }
    while (done < count) std::this_thread::sleep_for(1ms);
  };
  batch(0, 1000);  // warm-up: pools and caches settle
  std::this_thread::sleep_for(200ms);
  const double before = rss_kib();
  batch(1000, 10'000);
  b.arrivals.wait_reports(11'000);
  std::this_thread::sleep_for(200ms);
  const double after = rss_kib();
  print("rss_before_requests", before / 1024, "MiB");
  print("rss_after_10000_requests", after / 1024, "MiB");
  print("rss_growth", before > 0 ? (after - before) / before * 100 : 0, "percent");
  print("rss_growth_goal", 5, "percent");
}

double thread_cpu_seconds(std::thread& t) {
  clockid_t id{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void idle_cpu(Bench& b) {
  const char* configured = std::getenv("VANTOR_BENCH_IDLE_SECONDS");
  const int seconds = configured ? std::max(1, std::atoi(configured)) : 60;
  cfg::Config::set_option("custom-rendezvous-server", b.rv.address());
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  rm::STOP_MEDIATORS = false;
  auto done = asio::co_spawn(io, rm::run_mediator(b.rv.address(), b.server), asio::use_future);
  std::thread runner([&io] { io.run(); });
  const std::string id = cfg::Config::get_id();
  for (int i = 0; i < 1000 && !b.rv.peer(id); ++i) std::this_thread::sleep_for(10ms);
  const bool registered = b.rv.peer(id).has_value();
  std::this_thread::sleep_for(2s);  // the key registration round settles
  const double cpu_before = thread_cpu_seconds(runner);
  const auto start = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = thread_cpu_seconds(runner) - cpu_before;
  const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
  rm::STOP_MEDIATORS = true;
  done.wait_for(5s);
  work.reset();
  io.stop();
  runner.join();
  print("idle_mediator_registered", registered ? 1 : 0, "bool");
  print("idle_mediator_seconds", wall, "s");
  print("idle_mediator_cpu", cpu / wall * 100, "percent_of_core");
  print("idle_mediator_cpu_goal", 0.1, "percent_of_core");
}

}  // namespace

int main() {
  Bench b;
  punch_hole_latency(b);
  relay_latency(b);
  relay_throughput(b);
  rss_after_requests(b);
  idle_cpu(b);
  return 0;
}
