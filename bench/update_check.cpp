// Checking an update package before the administrator prompt (status checks, an open that
// follows no link, SHA-256 of the whole file) next to a bare SHA-256 of the same file, both
// from the page cache. One run; prints "name value unit" lines.
#include "src/platform/linux/update.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr size_t kPackageBytes = 256u << 20;
constexpr int kRounds = 5;

// The plain loop: read() into a buffer of the same size, hash, hex.
std::string bare_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 16);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
    EVP_DigestUpdate(sha, buf.data(), static_cast<size_t>(n));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha, digest, &length);
  EVP_MD_CTX_free(sha);
  ::close(fd);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

template <typename F>
double best_seconds(F&& run) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vantor-bench-update-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path package = dir / "Vantor-linux.tar.zst";
  {
    std::vector<unsigned char> bytes(kPackageBytes);
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::copy_n(reinterpret_cast<const unsigned char*>(&v), 8, bytes.data() + i);
    }
    FILE* out = std::fopen(package.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  const std::string digest = bare_sha256(package);  // also warms the page cache
  const double bare = best_seconds([&] { (void)bare_sha256(package); });
  const double check = best_seconds([&] {
    if (!vantor::platform::check_package(package, digest, kPackageBytes)) throw std::runtime_error("check failed");
  });
  const double mib = static_cast<double>(kPackageBytes) / (1 << 20);
  fmt::print("update_check_package_throughput {:.0f} MiB/s\n", mib / check);
  fmt::print("update_check_bare_sha256_throughput {:.0f} MiB/s\n", mib / bare);
  fmt::print("update_check_time_ratio {:.3f} x\n", check / bare);
  fs::remove_all(dir);
  return 0;
}
