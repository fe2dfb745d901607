// The previous agent's password check: one check against a hash file of 8 entries at 1,000,000
// PBKDF2-HMAC-SHA-256 iterations each (every entry is always computed), next to one bare PBKDF2
// run of the same cost. Prints "name value unit" lines.

#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/qv_migrate/legacy_hashes.h"
#include "src/qv_migrate/qv_migrate.h"
#include "tests/fixtures/config_home.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace vantor;
using Clock = std::chrono::steady_clock;
constexpr int kIterations = static_cast<int>(qv_migrate::kMaxLegacyIterations);

std::vector<uint8_t> pbkdf2(const std::string& password, const std::vector<uint8_t>& salt) {
  std::vector<uint8_t> key(32);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                    kIterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
  return key;
}

template <class F>
double seconds(F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  testkit::TempConfigHome home;
  nlohmann::json legacy = nlohmann::json::array();
  for (size_t i = 0; i < qv_migrate::kMaxLegacyHashes; ++i) {
    std::vector<uint8_t> salt(32, static_cast<uint8_t>(10 + i));
    const auto key = pbkdf2("agent password " + std::to_string(i), salt);
    legacy.push_back({{"iterations", kIterations},
                      {"salt", zqh_common::password_security::base64_encode(salt)},
                      {"hash", zqh_common::password_security::base64_encode(key)}});
  }
  std::filesystem::create_directories(qv_migrate::legacy_hash_file_path().parent_path());
  std::ofstream(qv_migrate::legacy_hash_file_path()) << nlohmann::json{{"legacy", legacy}}.dump();
  auto checker = qv_migrate::previous_passwords();
  if (qv_migrate::load_previous_password_hashes().size() != qv_migrate::kMaxLegacyHashes) {
    std::cerr << "the hash file was not read whole\n";
    return 1;
  }

  bool matched = false;
  const double check = seconds([&] { matched = checker->check_previous_password("agent password 7"); });
  const double bare = seconds([&] { pbkdf2("agent password 7", std::vector<uint8_t>(32, 17)); });
  if (!matched) {
    std::cerr << "the password was not admitted\n";
    return 1;
  }
  std::cout << "previous_password_check_8x1M " << check * 1000 << " ms\n";
  std::cout << "bare_pbkdf2_1M " << bare * 1000 << " ms\n";
  std::cout << "previous_password_check_ratio " << check / bare << " x\n";
  return 0;
}
