// Throughput of the sealed PacketStream against its limits: a plain TCP socket carrying the
// same bytes and bare crypto_secretbox on one core. Prints "name value unit" lines.

#include "bench/loopback_stream.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>

namespace {

using zqh_common::Bytes;
using Clock = std::chrono::steady_clock;

using vantor::bench::mib_per_s;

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
  double sealed64 = vantor::bench::stream_mib_per_s(64 * 1024, kTotal, true);
  std::printf("secretbox_64k %.1f MiB/s\n", box);
  std::printf("sealed_stream_64k %.1f MiB/s\n", sealed64);
  std::printf("sealed_stream_1k %.1f MiB/s\n", vantor::bench::stream_mib_per_s(1024, kSmallTotal, true));
  std::printf("plain_stream_64k %.1f MiB/s\n", vantor::bench::stream_mib_per_s(64 * 1024, kTotal, false));
  std::printf("tcp_socket_64k %.1f MiB/s\n", vantor::bench::tcp_socket_mib_per_s(64 * 1024, kTotal));
  std::printf("tcp_socket_1k %.1f MiB/s\n", vantor::bench::tcp_socket_mib_per_s(1024, kSmallTotal));
  std::printf("secretbox_1k %.1f MiB/s\n", bare_secretbox(1024, kSmallTotal));
  std::printf("sealed_vs_secretbox_64k %.1f %%\n", 100.0 * sealed64 / box);
  return 0;
}
