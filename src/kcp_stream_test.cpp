// test-label: kcp tsan
#include "src/kcp_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/sanitizer.h"
#include "tests/fixtures/udp_forwarder.h"

namespace vantor::kcp_stream {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using zqh_common::Bytes;
using zqh_common::PacketStream;

// Runs `task`, then lets the tasks that its streams stopped wind down before `io` goes away.
template <class T>
T run_and_settle(asio::io_context& io, Task<T> task) {
  T result = vantor::testing::run_task(io, std::move(task));
  io.restart();
  io.run_for(std::chrono::seconds(2));
  return result;
}
void run_and_settle(asio::io_context& io, Task<void> task) {
  vantor::testing::run_task(io, std::move(task));
  io.restart();
  io.run_for(std::chrono::seconds(2));
}

std::shared_ptr<udp::socket> loopback_socket(const zqh_common::Executor& ex) {
  auto s = std::make_shared<udp::socket>(ex, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  s->set_option(asio::socket_base::receive_buffer_size(4 << 20));
  s->set_option(asio::socket_base::send_buffer_size(4 << 20));
  return s;
}

// Two loopback sockets connected to each other.
std::pair<std::shared_ptr<udp::socket>, std::shared_ptr<udp::socket>> connected_pair(const zqh_common::Executor& ex) {
  auto a = loopback_socket(ex);
  auto b = loopback_socket(ex);
  a->connect(b->local_endpoint());
  b->connect(a->local_endpoint());
  return {a, b};
}

// Sets the io loop's hold on the datagrams it takes for the guard's life.
struct HoldDatagrams {
  explicit HoldDatagrams(std::function<Task<void>(const kcp_sys::KcpPacket&)> hold) {
    test_hooks::hold_datagram = std::move(hold);
  }
  ~HoldDatagrams() { test_hooks::hold_datagram = nullptr; }
};

zqh_common::SecretKey test_key() {
  std::array<uint8_t, 32> k;
  k.fill(0x5a);
  return zqh_common::SecretKey(k);
}

Bytes message(uint32_t index) {
  Bytes m(4 + (index * 7919u) % 3000);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(index + i * 13);
  std::memcpy(m.data(), &index, 4);
  return m;
}

Task<bool> send_messages(PacketStream& s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Bytes m = message(i);
    auto sent = co_await s.send_bytes(m);
    if (!sent) {
      ADD_FAILURE() << "send " << i << ": " << sent.error().message;
      co_return false;
    }
  }
  co_return true;
}

Task<bool> receive_messages(PacketStream& s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    auto frame = co_await s.next();
    if (!frame || !*frame) {
      ADD_FAILURE() << "message " << i << " missing: " << (frame ? "end of stream" : frame.error().message);
      co_return false;
    }
    if (**frame != message(i)) {
      ADD_FAILURE() << "message " << i << " differs";
      co_return false;
    }
  }
  co_return true;
}

constexpr size_t kFrame = 64 * 1024;

// `total` bytes of a seeded pattern in 64 KiB frames, then the sending side is shut down.
Task<bool> send_bulk(PacketStream& s, size_t total) {
  std::mt19937 rng(11);
  Bytes frame(kFrame);
  for (size_t sent = 0; sent < total; sent += frame.size()) {
    frame.resize(std::min(kFrame, total - sent));
    for (auto& b : frame) b = static_cast<uint8_t>(rng());
    auto r = co_await s.send_bytes(frame);
    if (!r) {
      ADD_FAILURE() << "bulk send: " << r.error().message;
      co_return false;
    }
  }
  if (auto flushed = co_await s.flush(); !flushed) {
    ADD_FAILURE() << "bulk flush: " << flushed.error().message;
    co_return false;
  }
  auto shut = co_await s.byte_stream().shutdown();
  co_return shut.has_value();
}

// Reads frames until the peer's end; everything must arrive, in order, before "stream closed".
Task<bool> receive_bulk(PacketStream& s, size_t total) {
  std::mt19937 rng(11);
  size_t received = 0;
  for (;;) {
    auto frame = co_await s.next();
    if (!frame || !*frame) {
      EXPECT_EQ(received, total);
      if (!frame) {
        EXPECT_EQ(frame.error().message, "stream closed");
      }
      co_return received == total;
    }
    for (uint8_t b : **frame) {
      if (b != static_cast<uint8_t>(rng())) {
        ADD_FAILURE() << "bulk byte " << received << " differs";
        co_return false;
      }
      ++received;
    }
  }
}

// Connects two KcpStreams over `a` and `b` (each connected to where the other's datagrams come
// from), seals both PacketStreams, exchanges `messages` each way, then `bulk` bytes a -> b.
Task<void> exchange(std::shared_ptr<udp::socket> a, std::shared_ptr<udp::socket> b, uint32_t messages, size_t bulk) {
  auto [accepted, connected] =
      co_await (KcpStream::accept(b, std::nullopt, 18000) && KcpStream::connect(a, 18000));
  CO_ASSERT_TRUE(accepted.has_value());
  CO_ASSERT_TRUE(connected.has_value());
  EXPECT_EQ((*accepted)->conn_id(), (*connected)->conn_id());
  auto server = (*accepted)->take_packet_stream();
  auto client = (*connected)->take_packet_stream();
  CO_ASSERT_TRUE(server && client);
  EXPECT_FALSE((*accepted)->take_packet_stream());
  server->set_shared_key(test_key());
  client->set_shared_key(test_key());
  server->set_max_frame_size(zqh_common::kNoFrameLimit);
  client->set_max_frame_size(zqh_common::kNoFrameLimit);

  auto [up, down, got_up, got_down] =
      co_await (send_messages(*client, messages) && send_messages(*server, messages) &&
                receive_messages(*server, messages) && receive_messages(*client, messages));
  EXPECT_TRUE(up && down && got_up && got_down);

  auto [sent, received] = co_await (send_bulk(*client, bulk) && receive_bulk(*server, bulk));
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received);
}

TEST(KcpStreamOverUdp, SealedExchangeThroughALossyForwarder) {
  asio::io_context io;
  auto a = loopback_socket(io.get_executor());
  auto b = loopback_socket(io.get_executor());
  testkit::UdpForwarder forwarder(a->local_endpoint(), b->local_endpoint(), {.drop = 0.05, .delay_ms = 20, .seed = 3});
  a->connect(forwarder.port_for_a());
  b->connect(forwarder.port_for_b());
  run_and_settle(io, exchange(a, b, 10'000, 100u << 20));
  EXPECT_GT(forwarder.dropped(), 0u);
}

// Several threads run the context: endpoint, connection and io-loop tasks run in parallel. The
// exchange itself runs on a strand, as every task does: the legs of its `&&` share
// cancellation state that two threads must not touch at once.
TEST(KcpStreamOverUdp, SealedExchangeOnAMultiThreadedRuntime) {
  asio::io_context io;
  auto a = loopback_socket(io.get_executor());
  auto b = loopback_socket(io.get_executor());
  testkit::UdpForwarder forwarder(a->local_endpoint(), b->local_endpoint(), {.drop = 0.02, .delay_ms = 5, .seed = 8});
  a->connect(forwarder.port_for_a());
  b->connect(forwarder.port_for_b());
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  // Held until the threads are joined: the last owner of a strand frees it, and the sanitizer
  // cannot see the fence that orders that against a runtime thread's last use.
  const auto strand = zqh_common::own_strand(io.get_executor());
  auto done = asio::co_spawn(strand, exchange(a, b, 2'000, 10u << 20), asio::use_future);
  done.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // stopped tasks wind down
  work.reset();
  for (auto& t : threads) t.join();
}

// The same over the kernel's own lossy loopback (netem) in a network namespace of this test.
TEST(KcpStreamOverUdp, SealedExchangeOverNetemLoopback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespaces here";
  if (std::system("ip link set lo up") != 0) VANTOR_SKIP_UNLESS_CI("cannot bring up loopback (iproute2)");
  if (std::system("tc qdisc add dev lo root netem delay 20ms loss 5% 2>/dev/null") != 0)
    GTEST_SKIP() << "netem is not available";
  asio::io_context io;
  auto [a, b] = connected_pair(io.get_executor());
  run_and_settle(io, exchange(a, b, 2'000, 20u << 20));
}

// One connection from `a` to `b` and the packet streams of both sides.
struct Served {
  std::unique_ptr<KcpStream> accepted, connected;
  std::unique_ptr<PacketStream> server, client;
};
Task<std::optional<Served>> accept_and_connect(std::shared_ptr<udp::socket> a, std::shared_ptr<udp::socket> b) {
  auto [accepted, connected] =
      co_await (KcpStream::accept(b, std::nullopt, 18000) && KcpStream::connect(a, 18000));
  if (!accepted || !connected) {
    ADD_FAILURE() << "no connection: " << (accepted ? connected.error() : accepted.error()).message;
    co_return std::nullopt;
  }
  Served served{std::move(*accepted), std::move(*connected), nullptr, nullptr};
  served.server = served.accepted->take_packet_stream();
  served.client = served.connected->take_packet_stream();
  if (!served.server || !served.client) {
    ADD_FAILURE() << "no packet stream";
    co_return std::nullopt;
  }
  co_return served;
}

// The accepting side sends its last answer (a refusal, say), lets go of its stream and stops
// its KcpStream at once, as the listener does when the peer's connection ends: the answer still
// reaches the peer, and after it the end of the stream.
Task<void> last_answer_then_stop(std::shared_ptr<udp::socket> a, std::shared_ptr<udp::socket> b) {
  auto served = co_await accept_and_connect(a, b);
  CO_ASSERT_TRUE(served.has_value());
  auto& [accepted, connected, server, client] = *served;
  Bytes small = message(1);
  // Many segments, some of them lost on the way; fewer under a sanitizer, whose slowness would
  // otherwise outlast the stop's 5 s of lingering.
  Bytes large(testkit::kUnderSanitizer ? 20'000 : 100'000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 31);
  CO_ASSERT_TRUE((co_await server->send_bytes(small)).has_value());
  CO_ASSERT_TRUE((co_await server->send_bytes(large)).has_value());
  server.reset();
  accepted->stop_after_delivery();
  accepted.reset();
  for (const Bytes* want : {&small, &large}) {
    auto frame = co_await client->next_timeout(5000);
    if (!frame || !*frame) {
      ADD_FAILURE() << "the answer of " << want->size()
                    << " bytes never came: " << (frame ? "nothing" : frame.error().message);
      co_return;
    }
    EXPECT_TRUE(**frame == *want);
  }
  auto end = co_await client->next_timeout(5000);
  CO_ASSERT_FALSE(end.has_value());  // the peer's FIN ends the stream after the answer
  EXPECT_EQ(end.error().message, "stream closed");
}

TEST(KcpStreamOverUdp, TheLastAnswerBeforeAStopReachesThePeer) {
  for (double drop : {0.0, 0.2}) {
    SCOPED_TRACE(drop);
    asio::io_context io;
    auto a = loopback_socket(io.get_executor());
    auto b = loopback_socket(io.get_executor());
    testkit::UdpForwarder forwarder(a->local_endpoint(), b->local_endpoint(), {.drop = drop, .delay_ms = 5, .seed = 5});
    a->connect(forwarder.port_for_a());
    b->connect(forwarder.port_for_b());
    run_and_settle(io, last_answer_then_stop(a, b));
  }
}

// The peer's acknowledgements stop coming after the last answer, so the stop's lingering runs
// out with the answer unacknowledged: the FIN still goes out before the io loop ends, and the
// peer's stream ends after the answer instead of waiting a minute for its reaper.
Task<void> unacknowledged_answer_then_stop(std::shared_ptr<udp::socket> a, std::shared_ptr<udp::socket> b,
                                           testkit::UdpForwarder& forwarder) {
  auto served = co_await accept_and_connect(a, b);
  CO_ASSERT_TRUE(served.has_value());
  auto& [accepted, connected, server, client] = *served;
  forwarder.cut_towards_b();
  Bytes answer = message(1);
  CO_ASSERT_TRUE((co_await server->send_bytes(answer)).has_value());
  server.reset();
  accepted->stop_after_delivery();
  accepted.reset();
  auto frame = co_await client->next_timeout(5000);
  CO_ASSERT_TRUE(frame.has_value() && *frame);
  EXPECT_TRUE(**frame == answer);
  auto end = co_await client->next_timeout(KcpStream::kLingerBound.count() * 1000 + 2000);
  CO_ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().message, "stream closed");
}

TEST(KcpStreamOverUdp, TheFinOfAStopGoesOutWhenThePeerNeverAcknowledges) {
  asio::io_context io;
  auto a = loopback_socket(io.get_executor());
  auto b = loopback_socket(io.get_executor());
  testkit::UdpForwarder forwarder(a->local_endpoint(), b->local_endpoint(), {.delay_ms = 5});
  a->connect(forwarder.port_for_a());
  b->connect(forwarder.port_for_b());
  run_and_settle(io, unacknowledged_answer_then_stop(a, b, forwarder));
}

// The socket's buffer holds the stop's FIN back after the io loop took it off the endpoint's
// queue, so the queue is empty while the FIN is not out yet: the lingering waits for it, and the
// peer's stream still ends after the answer instead of waiting for its reaper.
TEST(KcpStreamOverUdp, AFinHeldBackByTheSocketGoesOutBeforeTheLingeringEnds) {
  HoldDatagrams hold([](const kcp_sys::KcpPacket& packet) -> Task<void> {
    if (packet.has(kcp_sys::KcpPacketHeaderFlags::FIN)) co_await zqh_common::sleep_for(std::chrono::milliseconds(300));
  });
  asio::io_context io;
  auto [a, b] = connected_pair(io.get_executor());
  run_and_settle(io, last_answer_then_stop(a, b));
}

// The stop's FIN finds the endpoint's output queue full and waits for room; the endpoint's
// strand is busy (other connections, say) while the io loop empties the queue, and the
// lingering looks next: the connection already closed and the queue empty, but its FIN not in
// it yet. The lingering still waits for the FIN, and the peer's stream ends after the answer
// instead of waiting for its reaper.
// Where the io loop stands with the first of the test's own packets.
struct Gate {
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
};

// Holds the io loop (with `hold`) until the gate is released.
Task<void> hold_until(bool hold, Gate& gate) {
  if (!hold) co_return;
  gate.holding = true;
  while (!gate.released) co_await zqh_common::sleep_for(std::chrono::milliseconds(1));
}

Task<void> fin_after_a_full_queue(std::shared_ptr<udp::socket> a, std::shared_ptr<udp::socket> b, Gate& gate) {
  auto served = co_await accept_and_connect(a, b);
  CO_ASSERT_TRUE(served.has_value());
  auto& [accepted, connected, server, client] = *served;
  Bytes answer = message(1);
  CO_ASSERT_TRUE((co_await server->send_bytes(answer)).has_value());
  auto frame = co_await client->next_timeout(5000);
  CO_ASSERT_TRUE(frame.has_value() && *frame);
  co_await zqh_common::sleep_for(std::chrono::milliseconds(200));  // the answer is acknowledged
  // Empty packets of no connection, which the peer ignores: the io loop holds the first, the
  // others fill the queue.
  const std::shared_ptr<kcp_sys::EndpointShared> shared = accepted->endpoint().shared();
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      const kcp_sys::TrySend put = shared->output->try_send(kcp_sys::KcpPacket());
      CO_ASSERT_TRUE(put != kcp_sys::TrySend::Closed);
      if (put == kcp_sys::TrySend::Full) break;
    }
    // Once the io loop holds the first, the room it left is filled too.
    for (int i = 0; i < 5000 && !gate.holding; ++i) co_await zqh_common::sleep_for(std::chrono::milliseconds(1));
    CO_ASSERT_TRUE(gate.holding);
  }
  server.reset();
  accepted->stop_after_delivery();
  accepted.reset();
  co_await zqh_common::sleep_for(std::chrono::milliseconds(200));  // the FIN waits for room
  asio::post(shared->ex, [&gate, shared] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the lingering's next look falls due
    gate.released = true;
    for (int i = 0; i < 5000 && shared->output->size() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto end = co_await client->next_timeout(KcpStream::kLingerBound.count() * 1000 + 2000);
  CO_ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().message, "stream closed");
}

TEST(KcpStreamOverUdp, AFinWaitingForRoomInAFullQueueGoesOutBeforeTheLingeringEnds) {
  Gate gate;
  HoldDatagrams hold([&gate](const kcp_sys::KcpPacket& packet) { return hold_until(packet.conn_id().conv == 0, gate); });
  asio::io_context io;
  auto [a, b] = connected_pair(io.get_executor());
  // Two threads: the io loop drains the queue while the endpoint's strand is held.
  auto work = asio::make_work_guard(io);
  std::thread second([&] { io.run(); });
  auto done = asio::co_spawn(asio::make_strand(io), fin_after_a_full_queue(a, b, gate), asio::use_future);
  std::thread first([&] { io.run(); });
  done.get();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the stopped streams wind down
  work.reset();
  io.stop();
  first.join();
  second.join();
}

TEST(KcpStreamOverUdp, AcceptFeedsOnlyWholeFirstDatagramsAndTimesOut) {
  asio::io_context io;
  for (size_t size : {13u, 14u}) {
    auto ours = loopback_socket(io.get_executor());
    auto peer = loopback_socket(io.get_executor());
    ours->connect(peer->local_endpoint());
    peer->connect(ours->local_endpoint());
    Bytes first(size, 0);
    first[0] = 9;  // conv 9
    if (size == 14) first[12] = kcp_sys::KcpPacketHeaderFlags::SYN;
    auto result = run_and_settle(io, KcpStream::accept(ours, first, 300));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "deadline has elapsed");
    // A fed SYN is answered with SYN|ACK (and resent); a 13-byte datagram is not fed at all.
    peer->non_blocking(true);
    std::array<uint8_t, 64> answer{};
    boost::system::error_code ec;
    size_t n = peer->receive(asio::buffer(answer), 0, ec);
    if (size == 13) {
      EXPECT_EQ(ec, asio::error::would_block);
    } else {
      ASSERT_FALSE(ec) << ec.message();
      ASSERT_EQ(n, 14u);
      EXPECT_EQ(answer[0], 9);
      EXPECT_EQ(answer[12], kcp_sys::KcpPacketHeaderFlags::SYN | kcp_sys::KcpPacketHeaderFlags::ACK);
    }
  }
}

TEST(KcpStreamOverUdp, CongestionControlFollowsTheOption) {
  testkit::TempConfigHome home;
  for (auto [value, no_congestion_control] : {std::pair{"Y", 0}, {"y", 1}, {"", 1}, {"N", 1}}) {
    zqh_common::config::Config::set_option("allow-kcp-congestion-control", value);
    kcp_sys::KcpConfig config = config_factory_from_options()(42);
    EXPECT_EQ(config.no_congestion_control, no_congestion_control) << "option " << value;
    EXPECT_EQ(config.conv, 42u);
    EXPECT_EQ(config.mtu, 1200);
    EXPECT_EQ(config.send_window, 1024);
  }
}

}  // namespace
}  // namespace vantor::kcp_stream
