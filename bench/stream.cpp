// Throughput of the sealed PacketStream against its limits: a plain TCP socket carrying the
// same bytes and bare crypto_secretbox on one core; and each direction alone, the sealed sender
// into a plain reader and bytes sealed beforehand into the sealed receiver; and the round trip of
// a small message, plain and sealed. Prints "name value unit" lines.

#include "bench/loopback_stream.h"

#include <sodium.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zqh_common;
using Clock = std::chrono::steady_clock;

using vantor::bench::mib_per_s;

// Rounds down to whole messages, so message must not be zero. The rate counts plaintext bytes
// only; the MAC written with each box is left out.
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

// The sealed sender alone: its frames go to a plain socket read that discards them.
double sealed_sender_mib_per_s(size_t message, uint64_t total) {
  // receiver_io is never run here: the far end is read by blocking calls on this thread, so only
  // sender_io needs threads.
  boost::asio::io_context sender_io, receiver_io;
  auto [tx, rx] = vantor::bench::loopback_stream_pair(sender_io, receiver_io, true);
  // Reaching under the PacketStream to its socket skips deframing and decryption, leaving the
  // sender's work as the main cost. The cast holds only while the pair is built on TcpByteStream.
  auto& socket = static_cast<TcpByteStream&>(rx->byte_stream()).socket();
  const size_t count = total / message;
  const auto start = Clock::now();
  auto sent = boost::asio::co_spawn(boost::asio::make_strand(sender_io), vantor::bench::send_frames(*tx, message, count),
                                    boost::asio::use_future);
  std::thread threads[] = {std::thread([&] { sender_io.run(); }), std::thread([&] { sender_io.run(); })};
  // Built only to learn its length: all frames have the same size, so one header's size serves for
  // the whole count.
  Bytes header;
  (void)append_frame_header(message + kSealOverhead, header);
  // The read loop stops on this exact byte count. Too high a figure would leave it waiting for
  // bytes that never come; too low would stop the clock early.
  const uint64_t wire = uint64_t(count) * (header.size() + message + kSealOverhead);
  Bytes sink(1 << 20);
  for (uint64_t got = 0; got < wire;) got += socket.read_some(boost::asio::buffer(sink));
  const auto elapsed = Clock::now() - start;
  sent.get();
  // run() returns only when its context has no work left, so the stream is released before the
  // joins.
  tx.reset();
  for (auto& t : threads) t.join();
  return mib_per_s(uint64_t(count) * message, elapsed);
}

// The sealed receiver alone: a plain socket write of frames sealed beforehand.
double sealed_receiver_mib_per_s(size_t message, uint64_t total) {
  boost::asio::io_context sender_io, receiver_io;
  // The pair starts unsealed and only rx is given a key, because tx merely lends its socket for
  // bytes that are already sealed.
  auto [tx, rx] = vantor::bench::loopback_stream_pair(sender_io, receiver_io, false);
  std::array<uint8_t, 32> raw;
  randombytes_buf(raw.data(), raw.size());
  rx->set_shared_key(SecretKey(raw));
  SessionCipher cipher;
  cipher.set_shared_key(SecretKey(raw));
  const size_t count = total / message;
  const Bytes payload(message, 0x5A);
  Bytes wire;
  // Reserved up front so that appending frames doesn't keep copying a buffer of hundreds of MiB.
  wire.reserve(count * (message + kSealOverhead + 4));
  for (size_t i = 0; i < count; ++i) {
    (void)append_frame_header(message + kSealOverhead, wire);
    const size_t at = wire.size();
    wire.resize(at + message + kSealOverhead);
    // The pointer is taken after the resize, which may move the buffer; at marks the first byte
    // behind this frame's header.
    cipher.encrypt_into(payload, wire.data() + at);
  }
  auto& socket = static_cast<TcpByteStream&>(tx->byte_stream()).socket();
  const auto start = Clock::now();
  // The blocking write needs its own thread: the socket buffers can't be counted on to hold all of
  // wire, so it finishes only as the receiver drains them.
  std::thread writer([&] { boost::asio::write(socket, boost::asio::buffer(wire)); });
  auto received = boost::asio::co_spawn(boost::asio::make_strand(receiver_io), vantor::bench::receive_frames(*rx, count),
                                        boost::asio::use_future);
  std::thread threads[] = {std::thread([&] { receiver_io.run(); }), std::thread([&] { receiver_io.run(); })};
  const uint64_t bytes = received.get();
  const auto elapsed = Clock::now() - start;
  // The writer uses tx's socket by reference, so it must finish before tx is reset.
  writer.join();
  tx.reset();
  rx.reset();
  for (auto& t : threads) t.join();
  return mib_per_s(bytes, elapsed);
}

// Round trips of a 64-byte message, echoed by the far end: the p50 and p90 in microseconds.
std::pair<double, double> round_trip_us(bool sealed, size_t rounds) {
  boost::asio::io_context near_io, far_io;
  auto [near, far] = vantor::bench::loopback_stream_pair(near_io, far_io, sealed);
  // The lambda captures nothing and takes its stream and count as parameters, which live in the
  // coroutine frame. Captures would die with the temporary lambda while the coroutine still runs.
  auto echoed = boost::asio::co_spawn(boost::asio::make_strand(far_io), [](PacketStream& far, size_t n) -> Task<void> {
    for (size_t i = 0; i < n; ++i) {
      auto frame = co_await far.next();
      if (!frame || !*frame) co_return;
      (void)co_await far.send_bytes(**frame);
    }
  }(*far, rounds), boost::asio::use_future);
  auto timed = boost::asio::co_spawn(boost::asio::make_strand(near_io), [](PacketStream& near, size_t n) -> Task<std::vector<double>> {
    const Bytes ping(64, 0x5A);
    std::vector<double> us;
    for (size_t i = 0; i < n; ++i) {
      const auto start = Clock::now();
      (void)co_await near.send_bytes(ping);
      // The next ping waits for this echo, so one message is in flight at a time and each sample
      // is a full round trip.
      auto frame = co_await near.next();
      // A failed or empty read ends the loop but keeps the samples gathered so far.
      if (!frame || !*frame) break;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    co_return us;
  }(*near, rounds), boost::asio::use_future);
  std::thread threads[] = {std::thread([&] { near_io.run(); }), std::thread([&] { near_io.run(); }),
                           std::thread([&] { far_io.run(); }), std::thread([&] { far_io.run(); })};
  std::vector<double> us = timed.get();
  echoed.get();
  near.reset();
  far.reset();
  for (auto& t : threads) t.join();
  std::sort(us.begin(), us.end());
  if (us.empty()) return {0, 0};
  // With 20,000 samples these are indexes 10,000 and 18,000; a single sample gives index 0 for
  // both.
  return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

}  // namespace

int main() {
  // Must come before any other sodium call. It returns 1 when already initialised, so only a
  // negative result is a failure.
  if (sodium_init() < 0) return 1;
  constexpr size_t kTotal = 1024ull * 1024 * 1024;
  // Small messages cost more per byte, so they get fewer bytes: 131,072 messages of 1 KiB, against
  // 16,384 of 64 KiB in kTotal.
  constexpr size_t kSmallTotal = 128ull * 1024 * 1024;
  // Kept because it is the denominator of the three percentages below: 1500 MiB/s sealed against
  // 2000 here prints 75.0.
  double box = bare_secretbox(64 * 1024, kTotal);
  double sealed64 = vantor::bench::stream_mib_per_s(64 * 1024, kTotal, true);
  std::printf("secretbox_64k %.1f MiB/s\n", box);
  std::printf("sealed_stream_64k %.1f MiB/s\n", sealed64);
  std::printf("sealed_stream_1k %.1f MiB/s\n", vantor::bench::stream_mib_per_s(1024, kSmallTotal, true));
  std::printf("plain_stream_64k %.1f MiB/s\n", vantor::bench::stream_mib_per_s(64 * 1024, kTotal, false));
  std::printf("tcp_socket_64k %.1f MiB/s\n", vantor::bench::tcp_socket_mib_per_s(64 * 1024, kTotal));
  std::printf("tcp_socket_1k %.1f MiB/s\n", vantor::bench::tcp_socket_mib_per_s(1024, kSmallTotal));
  std::printf("secretbox_1k %.1f MiB/s\n", bare_secretbox(1024, kSmallTotal));
  std::printf("sealed_vs_secretbox_64k %.1f %%\n", 100.0 * sealed64 / box);
  const double sender = sealed_sender_mib_per_s(64 * 1024, kTotal);
  std::printf("sealed_sender_64k %.1f MiB/s\n", sender);
  std::printf("sealed_sender_vs_secretbox_64k %.1f %%\n", 100.0 * sender / box);
  // Sealed beforehand, so held in memory whole: a quarter of the others' bytes.
  const double receiver = sealed_receiver_mib_per_s(64 * 1024, kTotal / 4);
  std::printf("sealed_receiver_64k %.1f MiB/s\n", receiver);
  std::printf("sealed_receiver_vs_secretbox_64k %.1f %%\n", 100.0 * receiver / box);
  for (bool sealed : {false, true}) {
    const auto [p50, p90] = round_trip_us(sealed, 20'000);
    std::printf("%s_round_trip_64b_p50 %.1f us\n", sealed ? "sealed" : "plain", p50);
    std::printf("%s_round_trip_64b_p90 %.1f us\n", sealed ? "sealed" : "plain", p90);
  }
  return 0;
}
