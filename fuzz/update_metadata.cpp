// Reads arbitrary bytes as the metadata of an offline update package and its signature file.
// With the first byte odd the rest is metadata that the target signs with a key of its own, so
// that the full reading and every check behind the signature run; else the rest is metadata, a
// zero byte and a signature file, both as given. Nothing may crash, and what passes must name
// the expected file with a SHA-256 digest.
#include "src/update_hash/update_hash.h"

#include "libs/zqh_common/src/password_security/password_security.h"

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace vantor::update_hash;

struct Signer {
  Signer() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    key.key_id = "fuzz-release-key1";
    crypto_sign_seed_keypair(key.public_key.data(), secret.data(), seed.data());
  }
  std::string signature_file(std::string_view metadata) const {
    const std::string message = std::string(kSigningLabel) + std::string(metadata);
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret.data());
    return R"({"schema_version":1,"algorithm":"ed25519","key_id":")" + key.key_id + R"(","signature":")" +
           zqh_common::password_security::base64_encode(signature) + R"("})";
  }
  ReleaseKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  static const UpdateExpectation expected{"Vantor-linux.tar.zst", "org.vantor.Vantor", "linux", "x86_64", "tar.zst"};
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string metadata = rest;
  std::string signature;
  if (data[0] & 1) {
    signature = signer.signature_file(metadata);
  } else if (const size_t zero = rest.find('\0'); zero != std::string::npos) {
    metadata = rest.substr(0, zero);
    signature = rest.substr(zero + 1);
  }
  auto verified = verify_update_metadata(metadata, signature, expected, signer.key);
  if (verified && (verified->file_name != expected.file_name || verified->sha256.size() != 64)) std::abort();
  return 0;
}
