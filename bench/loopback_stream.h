#pragma once

// PacketStreams over TCP connections on 127.0.0.1, for benchmarks that measure what crosses a
// session's transport, and the baselines they are compared with: each end runs on its own
// io_context, on two threads as a session's runtime gives its streams more than one; sealed ends
// share one random key (directional, as a session installs it); ends
// take frames of any size. The sealed forms need sodium_init.

#include "libs/zqh_common/src/tcp/packet_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <sodium.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace vantor::bench {

inline std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::socket> loopback_socket_pair(
    boost::asio::io_context& a, boost::asio::io_context& b) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor(b, {boost::asio::ip::address_v4::loopback(), 0});
  tcp::socket client(a), server(b);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {std::move(client), std::move(server)};
}

// The sending end on `a` and the receiving end on `b` (either may also send).
inline std::pair<std::unique_ptr<zqh_common::PacketStream>, std::unique_ptr<zqh_common::PacketStream>>
loopback_stream_pair(boost::asio::io_context& a, boost::asio::io_context& b, bool sealed = true) {
  auto [client, server] = loopback_socket_pair(a, b);
  auto local = client.local_endpoint();
  auto tx = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(client)), local);
  auto rx = std::make_unique<zqh_common::PacketStream>(std::make_unique<zqh_common::TcpByteStream>(std::move(server)), local);
  if (sealed) {
    std::array<uint8_t, 32> raw;
    randombytes_buf(raw.data(), raw.size());
    zqh_common::KeyExchangeTranscript t{zqh_common::Bytes(32, 1), zqh_common::Bytes(32, 2), 1, 1};
    (void)tx->set_key(zqh_common::SecretKey(raw), true, t);
    (void)rx->set_key(zqh_common::SecretKey(raw), false, t);
  }
  tx->set_max_frame_size(zqh_common::kNoFrameLimit);
  rx->set_max_frame_size(zqh_common::kNoFrameLimit);
  return {std::move(tx), std::move(rx)};
}

inline double mib_per_s(uint64_t bytes, std::chrono::steady_clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

// Sends `n` frames of `size` bytes and waits until they are written.
inline zqh_common::Task<void> send_frames(zqh_common::PacketStream& out, size_t size, size_t n) {
  zqh_common::Bytes payload(size, 0x5A);
  for (size_t i = 0; i < n; ++i) (void)co_await out.send_bytes(payload);
  (void)co_await out.flush();
}

// Reads up to `n` frames; the payload bytes they held.
inline zqh_common::Task<uint64_t> receive_frames(zqh_common::PacketStream& in, size_t n) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    auto frame = co_await in.next();
    if (!frame || !*frame) break;
    bytes += (*frame)->size();
  }
  co_return bytes;
}

// MiB/s of `total` bytes sent in frames of `message` bytes from one end to the other.
inline double stream_mib_per_s(size_t message, uint64_t total, bool sealed = true) {
  boost::asio::io_context sender_io, receiver_io;
  auto [tx, rx] = loopback_stream_pair(sender_io, receiver_io, sealed);
  const size_t count = total / message;
  const auto start = std::chrono::steady_clock::now();
  auto sent = boost::asio::co_spawn(boost::asio::make_strand(sender_io), send_frames(*tx, message, count), boost::asio::use_future);
  std::thread sender[] = {std::thread([&] { sender_io.run(); }), std::thread([&] { sender_io.run(); })};
  auto received = boost::asio::co_spawn(boost::asio::make_strand(receiver_io), receive_frames(*rx, count), boost::asio::use_future);
  std::thread receiver[] = {std::thread([&] { receiver_io.run(); }), std::thread([&] { receiver_io.run(); })};
  const uint64_t bytes = received.get();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  sent.get();
  // The receiving end still reads ahead: closing the streams ends it.
  tx.reset();
  rx.reset();
  for (auto& t : sender) t.join();
  for (auto& t : receiver) t.join();
  return mib_per_s(bytes, elapsed);
}

// The same bytes in writes of `message` bytes over a plain TCP socket.
inline double tcp_socket_mib_per_s(size_t message, uint64_t total) {
  boost::asio::io_context a, b;
  auto sockets = loopback_socket_pair(a, b);
  auto& client = sockets.first;
  auto& server = sockets.second;
  const size_t count = total / message;
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    zqh_common::Bytes payload(message, 0x5A);
    for (size_t i = 0; i < count; ++i) boost::asio::write(client, boost::asio::buffer(payload));
  });
  zqh_common::Bytes buf(message);
  for (size_t i = 0; i < count; ++i) boost::asio::read(server, boost::asio::buffer(buf));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  sender.join();
  return mib_per_s(uint64_t(count) * message, elapsed);
}

}  // namespace vantor::bench
