// Throughput of the sealed PacketStream against its limits: a plain TCP socket carrying the
// same bytes and bare crypto_secretbox on one core. Prints "name value unit" lines.

#include "libs/zqh_common/src/tcp/packet_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zqh_common::Bytes;
using zqh_common::PacketStream;
using zqh_common::Task;
using Clock = std::chrono::steady_clock;

double mib_per_s(size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

// A connected pair of sockets, the client on `a` and the server on `b`.
std::pair<tcp::socket, tcp::socket> socket_pair(asio::io_context& a, asio::io_context& b) {
  tcp::acceptor acceptor(b, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(a), server(b);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {std::move(client), std::move(server)};
}

double sealed_stream(size_t message, size_t total, bool sealed) {
  asio::io_context sender_io, receiver_io;
  auto [client, server] = socket_pair(sender_io, receiver_io);
  auto local = client.local_endpoint();
  PacketStream tx(std::make_unique<zqh_common::TcpByteStream>(std::move(client)), local);
  PacketStream rx(std::make_unique<zqh_common::TcpByteStream>(std::move(server)), local);
  if (sealed) {
    std::array<uint8_t, 32> raw;
    randombytes_buf(raw.data(), raw.size());
    zqh_common::KeyExchangeTranscript t{Bytes(32, 1), Bytes(32, 2), 1, 1};
    (void)tx.set_key(zqh_common::SecretKey(raw), true, t);
    (void)rx.set_key(zqh_common::SecretKey(raw), false, t);
  }
  size_t count = total / message;
  auto start = Clock::now();
  std::thread sender([&] {
    // Coroutine lambdas take what they use as parameters: captures die with the temporary.
    auto done = asio::co_spawn(sender_io, [](PacketStream& out, size_t size, size_t n) -> Task<void> {
      Bytes payload(size, 0x5A);
      for (size_t i = 0; i < n; ++i) (void)co_await out.send_bytes(payload);
    }(tx, message, count), asio::use_future);
    sender_io.run();
    done.get();
  });
  auto received = asio::co_spawn(receiver_io, [](PacketStream& in, size_t n) -> Task<size_t> {
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
      auto frame = co_await in.next();
      if (!frame || !*frame) break;
      bytes += (*frame)->size();
    }
    co_return bytes;
  }(rx, count), asio::use_future);
  receiver_io.run();
  size_t bytes = received.get();
  auto elapsed = Clock::now() - start;
  sender.join();
  return mib_per_s(bytes, elapsed);
}

double plain_socket(size_t message, size_t total) {
  asio::io_context a, b;
  auto [client, server] = socket_pair(a, b);
  size_t count = total / message;
  auto start = Clock::now();
  std::thread sender([&] {
    Bytes payload(message, 0x5A);
    for (size_t i = 0; i < count; ++i) asio::write(client, asio::buffer(payload));
  });
  Bytes buf(message);
  for (size_t i = 0; i < count; ++i) asio::read(server, asio::buffer(buf));
  auto elapsed = Clock::now() - start;
  sender.join();
  return mib_per_s(count * message, elapsed);
}

double bare_secretbox(size_t message, size_t total) {
  Bytes in(message, 0x5A), out(message + crypto_secretbox_MACBYTES);
  uint8_t key[crypto_secretbox_KEYBYTES], nonce[crypto_secretbox_NONCEBYTES] = {};
  randombytes_buf(key, sizeof key);
  size_t count = total / message;
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    nonce[0] = static_cast<uint8_t>(i);
    crypto_secretbox_easy(out.data(), in.data(), in.size(), nonce, key);
  }
  return mib_per_s(count * message, Clock::now() - start);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  constexpr size_t kTotal = 1024ull * 1024 * 1024;
  constexpr size_t kSmallTotal = 128ull * 1024 * 1024;
  double box = bare_secretbox(64 * 1024, kTotal);
  double sealed64 = sealed_stream(64 * 1024, kTotal, true);
  std::printf("secretbox_64k %.1f MiB/s\n", box);
  std::printf("sealed_stream_64k %.1f MiB/s\n", sealed64);
  std::printf("sealed_stream_1k %.1f MiB/s\n", sealed_stream(1024, kSmallTotal, true));
  std::printf("plain_stream_64k %.1f MiB/s\n", sealed_stream(64 * 1024, kTotal, false));
  std::printf("tcp_socket_64k %.1f MiB/s\n", plain_socket(64 * 1024, kTotal));
  std::printf("tcp_socket_1k %.1f MiB/s\n", plain_socket(1024, kSmallTotal));
  std::printf("secretbox_1k %.1f MiB/s\n", bare_secretbox(1024, kSmallTotal));
  std::printf("sealed_vs_secretbox_64k %.1f %%\n", 100.0 * sealed64 / box);
  return 0;
}
