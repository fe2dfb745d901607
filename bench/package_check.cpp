// The update package check (a regular file of the signed size, opened without following links,
// hashed once) next to a bare SHA-256 of the same file read in 1 MiB pieces. Prints
// "name value unit" lines; the goal is the check within 1.1x the bare hash.
// VANTOR_BENCH_MIB sets the package size (default 256).

#include "src/platform/linux/update.h"
#include "tests/fixtures/config_home.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string bare_sha256(const fs::path& p) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &length);
  return hex_of(digest, length);
}

double mib_per_s(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  const char* mib_env = std::getenv("VANTOR_BENCH_MIB");
  const uint64_t size = (mib_env ? std::strtoull(mib_env, nullptr, 10) : 256) << 20;
  vantor::testkit::TempConfigHome home;
  const fs::path package = home.root() / "vantor-1.0-x86_64.tar.zst";
  {
    std::mt19937_64 random(11);
    std::vector<uint64_t> piece((1 << 20) / 8);
    std::ofstream out(package, std::ios::binary);
    for (uint64_t at = 0; at < size; at += 1 << 20) {
      for (auto& word : piece) word = random();
      out.write(reinterpret_cast<const char*>(piece.data()), 1 << 20);
    }
  }

  // Each runs five times after a warming read, alternating; the fastest run counts (the
  // machine is shared).
  (void)bare_sha256(package);
  auto bare = Clock::duration::max(), checked = Clock::duration::max();
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    expected = bare_sha256(package);
    bare = std::min(bare, Clock::now() - start);
    start = Clock::now();
    auto digest = vantor::platform::check_package(package, expected, size);
    checked = std::min(checked, Clock::now() - start);
    if (!digest || *digest != expected) {
      std::fprintf(stderr, "package check failed: %s\n", digest ? "digest differs" : digest.error().message.c_str());
      return 1;
    }
  }
  const double bare_rate = mib_per_s(size, bare);
  const double check_rate = mib_per_s(size, checked);
  std::printf("bare_sha256 %.1f MiB/s\n", bare_rate);
  std::printf("package_check %.1f MiB/s\n", check_rate);
  std::printf("package_check_time_vs_bare_sha256 %.2f x\n", bare_rate / check_rate);
  return 0;
}
