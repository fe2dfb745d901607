// Update download throughput: the whole installation path (manifest fetch and RSA check,
// strict client, streaming through SHA-256 into the partial file, fsync, digest and size
// checks, hand-over to a fake installer) next to a bare libcurl download of the same file
// over the same local HTTPS server. Prints "name value unit" lines.
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/updater/update_install.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/http_server.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

using namespace vantor;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The command's output is thrown away, so a failure shows only as a nonzero exit status, which
// becomes an exception carrying the command text.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Reports success without touching the package, so the timed install_update holds no installation
// work.
class NullInstaller : public updater::PackageInstaller {
 public:
  zqh_common::Result<void> install(const updater::UpdatePackage&) override { return {}; }
};

// libcurl compares the returned byte count with what it delivered and aborts the transfer on a
// mismatch; fwrite counts items, hence the multiplication by size.
size_t to_file(char* data, size_t size, size_t n, void* file) { return std::fwrite(data, size, n, static_cast<FILE*>(file)) * size; }

// Each call uses a new handle, so the time covers a fresh connection and TLS handshake as well as
// opening and closing the output file.
double bare_curl(const std::string& url, const fs::path& out, const fs::path& ca) {
  auto start = std::chrono::steady_clock::now();
  FILE* file = std::fopen(out.c_str(), "wb");
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
  CURLcode code = curl_easy_perform(h);
  curl_easy_cleanup(h);
  std::fclose(file);
  // Checked only after the handle and file are released, so a failed transfer leaks neither.
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr size_t kSize = 64 * 1024 * 1024;
  testkit::TempDir dir;
  auto pki = testkit::make_test_pki(dir.path());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  // The directory must exist before TMPDIR names it: std::filesystem::temp_directory_path fails on
  // a path that is not a directory.
  fs::create_directory(dir.path() / "tmp");
  ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
  std::string d = dir.path().string();
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out " + d + "/key.pem");
  // RSAPublicKey_out writes the bare PKCS#1 key, not the SubjectPublicKeyInfo wrapper; these bytes
  // go into the channel below.
  run("openssl rsa -in " + d + "/key.pem -RSAPublicKey_out -outform DER -out " + d + "/pub.der");
  std::string der = read_all(dir.path() / "pub.der");

  std::string package(kSize, '\0');
  // A repeatable pattern that keeps the low eight bits: i = 100 gives 13100 >> 7 = 102.
  for (size_t i = 0; i < kSize; ++i) package[i] = static_cast<char>((i * 131) >> 7);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(package.data(), package.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  // Five lines with no newline after the last. Platform, version, size and digest must equal the
  // manifest's fields below, because the signature covers this text.
  std::string text = std::string(updater::kManifestSigningLabel) + "\nlinux\n9999.0\n" + std::to_string(kSize) + "\n" + hex;
  // The temporary stream closes at the end of this statement, so openssl reads a complete file.
  std::ofstream(dir.path() / "signed.txt", std::ios::binary) << text;
  run("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256 -sign " +
      d + "/key.pem -out " + d + "/sig.bin " + d + "/signed.txt");
  std::string sig = read_all(dir.path() / "sig.bin");
  std::string manifest = nlohmann::json{{"platform", "linux"}, {"version", "9999.0"}, {"size", kSize}, {"sha256", hex},
                                        {"algorithm", "RSA-PSS-SHA256"}, {"keyId", "bench-update-key-000000000001"},
                                        {"signature", zqh_common::password_security::base64_encode(std::span<const uint8_t>(
                                                          reinterpret_cast<const uint8_t*>(sig.data()), sig.size()))},
                                        {"url", "/pkg"}}
                             .dump();

  // The handler holds references to manifest and package, which are declared earlier and so
  // outlive the server. Every target but the manifest's gets the package.
  testkit::LocalHttpServer server(
      [&](const testkit::LocalHttpServer::Request& r) {
        if (r.target() == "/orbit-api/update/linux") return testkit::LocalHttpServer::answer(200, manifest);
        return testkit::LocalHttpServer::answer(200, package);
      },
      testkit::HttpsOptions{pki.server_cert, pki.server_key});
  updater::UpdateChannel channel{server.url(), "bench-update-key-000000000001",
                                 std::vector<uint8_t>(der.begin(), der.end())};
  updater::set_package_installer(std::make_shared<NullInstaller>());

  double best_update = 1e9, best_bare = 1e9;
  // The two downloads alternate within each round and the fastest of three counts for each, which
  // damps passing machine load.
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    // An empty answer means success; otherwise it is the error text.
    std::string answer = updater::install_update(channel);
    if (!answer.empty()) {
      std::cerr << answer << "\n";
      return 1;
    }
    best_update = std::min(best_update, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best_bare = std::min(best_bare, bare_curl(server.url() + "/pkg", dir.path() / "bare.bin", pki.ca_cert));
  }
  // kSize gives 64 here, so a best time of 0.5 s prints 128. The ratio below divides times, so a
  // value above 1 means the verified path is slower.
  double mb = static_cast<double>(kSize) / (1024.0 * 1024.0);
  std::cout << "update_download_verified " << mb / best_update << " MB/s\n";
  std::cout << "bare_libcurl_download " << mb / best_bare << " MB/s\n";
  std::cout << "update_download_ratio " << best_update / best_bare << " x\n";
  return 0;
}
