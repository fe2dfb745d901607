/*
 * Runs update code against a local HTTPS server whose manifest and package each test chooses. The
 * fixture makes its keys once for a suite and its certificates and server anew for each test;
 * channel() then ties the server's address to the matching public key. A test builds a manifest,
 * signs it, turns it into JSON and has it served, and signing must come after the last change to a
 * signed field. The server's handler and the test share the scripted answers and the last request
 * under one mutex.
 */
#pragma once

// Test support for the update channel: per-run RSA-3072 keys made with the openssl tool,
// manifests signed with them, and a local HTTPS update server (test CA through SSL_CERT_FILE)
// that serves a scripted manifest and package and remembers the last request.

#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "src/updater/update_manifest.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vantor::updater {

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives 64 lower-case digits, the form base_manifest puts into a manifest.
inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

inline std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Expects non-empty text. "+a/b" becomes "-a_b"; text without either character gets "-" in place
// of its first one, so the result is never valid standard base64.
inline std::string urlsafe(std::string s) {
  for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Make sure the text differs from the standard form.
  return s.find_first_of("-_") == std::string::npos ? "-" + s.substr(1) : s;
}

// Throws on any non-zero exit, so a missing openssl tool shows up as a failed command and not
// later as a puzzling signature error.
inline void run_tool(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class UpdateServerTest : public ::testing::Test {
 protected:
  // Makes two key pairs: the public half of the first goes into the channel, while the second only
  // produces signatures that must not verify.
  static void SetUpTestSuite() {
    keys_ = new testkit::TempDir;
    std::string d = keys_->path().string();
    run_tool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out " + d + "/key.pem");
    run_tool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out " + d + "/other.pem");
    // Writes the bare PKCS #1 key in DER, the form pss_verifies decodes; the more common
    // SubjectPublicKeyInfo form would not do.
    run_tool("openssl rsa -in " + d + "/key.pem -RSAPublicKey_out -outform DER -out " + d + "/pub.der");
    std::string der = read_all(keys_->path() / "pub.der");
    public_key_ = std::vector<uint8_t>(der.begin(), der.end());
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // The variable has to name the test CA before the TLS cache is reset, so that what is built
  // afterwards picks it up.
  void SetUp() override {
    pki_ = testkit::make_test_pki(dir_.path());
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    zqh_common::reset_tls_cache();
    server_ = std::make_unique<testkit::LocalHttpServer>(
        [this](const testkit::LocalHttpServer::Request& r) { return answer(r); },
        testkit::HttpsOptions{pki_.server_cert, pki_.server_key});
  }
  // The server goes first, because its handler uses members of this fixture.
  void TearDown() override {
    server_.reset();
    ::unsetenv("SSL_CERT_FILE");
  }

  // The key identifier has to equal the one in base_manifest, or every manifest would be refused
  // before its signature is looked at.
  UpdateChannel channel() const { return {server_->url(), "test-update-key-0000000000001", public_key_}; }
  testkit::LocalHttpServer& server() { return *server_; }

  // Describes the real package_, with signature and min_version left empty; it does not verify
  // until it is signed.
  Manifest base_manifest(const std::string& version) const {
    Manifest m;
    m.platform = "linux";
    m.version = version;
    m.version_code = 12;
    m.size = package_.size();
    m.sha256 = sha256_hex(package_);
    m.algorithm = "RSA-PSS-SHA256";
    m.key_id = "test-update-key-0000000000001";
    m.url = "/downloads/Vantor-linux.tar.zst";
    return m;
  }
  // Builds the text independently of the code under test, so a change to the signed format has to
  // be made in both places. The digest goes in with the case it has in m.
  std::string sign(const Manifest& m, const char* key = "key.pem") const {
    std::string text = std::string(kManifestSigningLabel) + "\n" + m.platform + "\n" + m.version + "\n" +
                       std::to_string(m.size) + "\n" + m.sha256;
    auto in = dir_.path() / "signed.txt";
    auto out = dir_.path() / "signature.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // openssl reads it.
    std::ofstream(in, std::ios::binary) << text;
    run_tool("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256"
             " -sign " + (keys_->path() / key).string() + " -out " + out.string() + " " + in.string());
    std::string sig = read_all(out);
    return zqh_common::password_security::base64_encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()));
  }
  std::string sign_with_other_key(const Manifest& m) const { return sign(m, "other.pem"); }
  Manifest signed_manifest(const std::string& version) const {
    Manifest m = base_manifest(version);
    m.signature = sign(m);
    return m;
  }
  // The minimum version is written even when empty; verify_manifest treats an empty one as absent.
  static std::string manifest_json(const Manifest& m) {
    return nlohmann::json{{"platform", m.platform},   {"version", m.version},     {"versionCode", m.version_code},
                          {"size", m.size},           {"sha256", m.sha256},       {"algorithm", m.algorithm},
                          {"keyId", m.key_id},        {"signature", m.signature}, {"minVersion", m.min_version},
                          {"url", m.url}}
        .dump();
  }

  void serve_manifest(unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_body_ = std::move(body);
  }
  void serve_package(unsigned status, std::string bytes) {
    std::lock_guard lock(mutex_);
    package_status_ = status;
    served_package_ = std::move(bytes);
  }
  std::string last_target() {
    std::lock_guard lock(mutex_);
    return last_target_;
  }
  // Returns a copy made under the lock; a header that was not sent gives an empty string.
  std::string last_header(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = last_request_.find(name);
    return it == last_request_.end() ? "" : std::string(it->value());
  }

  testkit::TempConfigHome home_;
  testkit::TempDir dir_;
  testkit::TestPki pki_;
  std::string package_ = std::string(200'000, 'p') + "end of package";

 private:
  // Called by the server for each request. HEAD requests get an empty 200 and are not recorded, so
  // they cannot replace the request a test asks about. Every path other than the manifest's gets
  // the package, which lets tests use any download path.
  testkit::LocalHttpServer::Response answer(const testkit::LocalHttpServer::Request& r) {
    std::lock_guard lock(mutex_);
    if (r.method() == boost::beast::http::verb::head) return testkit::LocalHttpServer::answer(200, "");
    last_target_ = std::string(r.target());
    last_request_ = r;
    if (r.target() == "/orbit-api/update/linux") return testkit::LocalHttpServer::answer(manifest_status_, manifest_body_);
    return testkit::LocalHttpServer::answer(package_status_, served_package_ ? *served_package_ : package_);
  }

  static inline testkit::TempDir* keys_ = nullptr;
  static inline std::vector<uint8_t> public_key_;
  std::mutex mutex_;
  // Until a test serves a manifest, the server answers as if nothing were published.
  unsigned manifest_status_ = 404;
  std::string manifest_body_;
  unsigned package_status_ = 200;
  // Empty means that the genuine package_ is sent.
  std::optional<std::string> served_package_;
  std::string last_target_;
  testkit::LocalHttpServer::Request last_request_;
  std::unique_ptr<testkit::LocalHttpServer> server_;
};

}  // namespace vantor::updater
