// Reliable-UDP throughput, printed as "name value unit" lines:
//  - the whole stack (KcpStream + sealed PacketStream over UDP sockets) on clean loopback and
//    through a lossy forwarder (1% loss, 20 ms each way = 40 ms RTT);
//  - a plain TCP socket on clean loopback as the baseline;
//  - the bare ARQ core, ours against ours and the independent Go implementation against
//    itself, with the same settings on the same lossy path.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "src/kcp_stream.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/udp_forwarder.h"
#include "tests/interop/raw_udp_peer.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using vantor::kcp_stream::KcpStream;
using vantor::testkit::UdpForwarder;
using vantor::testkit::UdpForwarderConfig;

constexpr UdpForwarderConfig kLossy{.drop = 0.01, .delay_ms = 20, .seed = 21};

double mb_per_s(size_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

void print(const char* name, double value, const char* unit) { std::printf("%s %.1f %s\n", name, value, unit); }

// One io_context per side, each on its own thread.
struct Side {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Side() {
    work.reset();
    thread.join();
  }
};

zqh_common::Task<size_t> receive_until_end(zqh_common::PacketStream& s) {
  size_t total = 0;
  for (;;) {
    auto frame = co_await s.next();
    if (!frame || !*frame) co_return total;
    total += (*frame)->size();
  }
}

zqh_common::Task<bool> send_then_shutdown(zqh_common::PacketStream& s, size_t bytes) {
  zqh_common::Bytes frame(64 * 1024, 0x42);
  for (size_t sent = 0; sent < bytes; sent += frame.size()) {
    auto r = co_await s.send_bytes(frame);
    if (!r) co_return false;
  }
  co_return (co_await s.byte_stream().shutdown()).has_value();
}

// The whole stack: seconds to move `bytes` from one KcpStream to the other, sealed.
std::optional<double> kcp_stack(size_t bytes, std::optional<UdpForwarderConfig> lossy) {
  std::optional<double> seconds;
  std::unique_ptr<KcpStream> client_kcp, server_kcp;
  std::unique_ptr<zqh_common::PacketStream> client, server;
  {
    Side a, b;
    auto sa = std::make_shared<udp::socket>(a.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto sb = std::make_shared<udp::socket>(b.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    for (auto* s : {sa.get(), sb.get()}) {
      s->set_option(asio::socket_base::receive_buffer_size(8 << 20));
      s->set_option(asio::socket_base::send_buffer_size(8 << 20));
    }
    std::optional<UdpForwarder> forwarder;
    if (lossy) {
      forwarder.emplace(sa->local_endpoint(), sb->local_endpoint(), *lossy);
      sa->connect(forwarder->port_for_a());
      sb->connect(forwarder->port_for_b());
    } else {
      sa->connect(sb->local_endpoint());
      sb->connect(sa->local_endpoint());
    }
    auto accepted = asio::co_spawn(b.io, KcpStream::accept(sb, std::nullopt, 18000), asio::use_future);
    auto connected = asio::co_spawn(a.io, KcpStream::connect(sa, 18000), asio::use_future);
    auto acc = accepted.get();
    auto con = connected.get();
    if (!acc || !con) return std::nullopt;
    server_kcp = std::move(*acc);
    client_kcp = std::move(*con);
    server = server_kcp->take_packet_stream();
    client = client_kcp->take_packet_stream();
    std::array<uint8_t, 32> key;
    key.fill(7);
    server->set_shared_key(zqh_common::SecretKey(key));
    client->set_shared_key(zqh_common::SecretKey(key));
    server->set_max_frame_size(zqh_common::kNoFrameLimit);

    auto start = Clock::now();
    auto received = asio::co_spawn(b.io, receive_until_end(*server), asio::use_future);
    auto sent = asio::co_spawn(a.io, send_then_shutdown(*client, bytes), asio::use_future);
    size_t got = received.get();
    if (sent.get() && got == bytes) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Everything that lives on the two io threads ends there.
    asio::post(a.io, [&] { client.reset(); client_kcp.reset(); });
    asio::post(b.io, [&] { server.reset(); server_kcp.reset(); });
  }
  return seconds;
}

double tcp_loopback(size_t bytes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket writer(io);
  writer.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket reader = acceptor.accept();
  auto start = Clock::now();
  std::thread t([&] {
    std::vector<uint8_t> chunk(64 * 1024, 0x42);
    for (size_t sent = 0; sent < bytes; sent += chunk.size()) asio::write(writer, asio::buffer(chunk));
    writer.shutdown(asio::socket_base::shutdown_send);
  });
  std::vector<uint8_t> buf(256 * 1024);
  boost::system::error_code ec;
  size_t total = 0;
  while (!ec) total += reader.read_some(asio::buffer(buf), ec);
  t.join();
  return mb_per_s(total, std::chrono::duration<double>(Clock::now() - start).count());
}

// Bare cores, ours against ours: a sender and a receiver on two threads.
std::optional<double> our_core(size_t bytes, std::optional<UdpForwarderConfig> lossy) {
  using vantor::interop::RawUdpPeer;
  RawUdpPeer sender, receiver;
  std::optional<UdpForwarder> forwarder;
  uint16_t to_receiver = receiver.port(), to_sender = sender.port();
  if (lossy) {
    forwarder.emplace(UdpForwarder::Endpoint(asio::ip::address_v4::loopback(), sender.port()),
                      UdpForwarder::Endpoint(asio::ip::address_v4::loopback(), receiver.port()), *lossy);
    to_receiver = forwarder->port_for_a().port();
    to_sender = forwarder->port_for_b().port();
  }
  vantor::interop::KcpSettings settings;
  auto rx = std::async(std::launch::async, [&] {
    return receiver.exchange(9, settings, 0, 2, bytes, 1, to_sender, std::chrono::seconds(120));
  });
  auto tx = sender.exchange(9, settings, bytes, 1, 0, 2, to_receiver, std::chrono::seconds(120));
  auto r = rx.get();
  if (!tx.ok || !r.ok) return std::nullopt;
  return mb_per_s(bytes, r.seconds);
}

// The Go implementation against itself with the same settings on the same path.
std::optional<double> go_core(size_t bytes, std::optional<UdpForwarderConfig> lossy) {
  if (VANTOR_KCP_PEER[0] == '\0') return std::nullopt;
  const auto ports = vantor::interop::free_udp_ports(2);
  const uint16_t sender_port = ports[0], receiver_port = ports[1];
  std::optional<UdpForwarder> forwarder;
  uint16_t to_receiver = receiver_port, to_sender = sender_port;
  if (lossy) {
    forwarder.emplace(UdpForwarder::Endpoint(asio::ip::address_v4::loopback(), sender_port),
                      UdpForwarder::Endpoint(asio::ip::address_v4::loopback(), receiver_port), *lossy);
    to_receiver = forwarder->port_for_a().port();
    to_sender = forwarder->port_for_b().port();
  }
  auto args = [](uint16_t listen, uint16_t peer, size_t send, size_t recv) {
    return std::vector<std::string>{VANTOR_KCP_PEER, "-listen", "127.0.0.1:" + std::to_string(listen), "-peer",
                                    "127.0.0.1:" + std::to_string(peer), "-conv", "9", "-send", std::to_string(send),
                                    "-recv", std::to_string(recv), "-send-seed", "1", "-recv-seed", "1",
                                    "-timeout", "120s"};
  };
  vantor::testkit::ChildProcess receiver(args(receiver_port, to_sender, 0, bytes));
  if (!receiver.read_line(std::chrono::seconds(5))) return std::nullopt;  // "port N": bound
  auto start = Clock::now();
  vantor::testkit::ChildProcess sender(args(sender_port, to_receiver, bytes, 0));
  auto line = receiver.read_line(std::chrono::seconds(130));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!line || line->rfind("ok ", 0) != 0) return std::nullopt;
  return mb_per_s(bytes, seconds);
}

void report(const char* name, std::optional<double> value) {
  if (value)
    print(name, *value, "MB/s");
  else
    std::printf("%s failed -\n", name);
}

}  // namespace

int main() {
  constexpr size_t kClean = 200u << 20;
  constexpr size_t kLossyBytes = 20u << 20;
  auto stack_clean = kcp_stack(kClean, std::nullopt);
  report("kcp_stream_sealed_loopback", stack_clean ? std::optional(mb_per_s(kClean, *stack_clean)) : std::nullopt);
  auto stack_lossy = kcp_stack(kLossyBytes, kLossy);
  report("kcp_stream_sealed_loss1pct_rtt40ms",
         stack_lossy ? std::optional(mb_per_s(kLossyBytes, *stack_lossy)) : std::nullopt);
  print("tcp_plain_loopback", tcp_loopback(kClean), "MB/s");
  std::printf("tcp_loss1pct_rtt40ms skipped (the lossy path is a UDP forwarder; netem is unavailable)\n");
  report("kcp_core_ours_loopback", our_core(kClean, std::nullopt));
  report("kcp_core_go_loopback", go_core(kClean, std::nullopt));
  report("kcp_core_ours_loss1pct_rtt40ms", our_core(kLossyBytes, kLossy));
  report("kcp_core_go_loss1pct_rtt40ms", go_core(kLossyBytes, kLossy));
  return 0;
}
