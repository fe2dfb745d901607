// test-label: account
// The previous agent's password: a real hash file admits its password, the migration makes it
// the permanent password and removes the file, and checks are held to ten a minute.

#include "src/qv_migrate/qv_migrate.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/qv_migrate/legacy_hashes.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

namespace vantor::qv_migrate {
namespace {

namespace fs = std::filesystem;
namespace cfg = zqh_common::config;
using zqh_common::password_security::base64_encode;

void write_hash_file(const std::vector<std::string>& passwords, int iterations = 100000) {
  nlohmann::json legacy = nlohmann::json::array();
  for (size_t i = 0; i < passwords.size(); ++i) {
    std::vector<uint8_t> salt(32, static_cast<uint8_t>(10 + i)), hash(32);
    PKCS5_PBKDF2_HMAC(passwords[i].data(), static_cast<int>(passwords[i].size()), salt.data(), 32, iterations,
                      EVP_sha256(), 32, hash.data());
    legacy.push_back({{"iterations", iterations}, {"salt", base64_encode(salt)}, {"hash", base64_encode(hash)}});
  }
  fs::create_directories(legacy_hash_file_path().parent_path());
  std::ofstream(legacy_hash_file_path()) << nlohmann::json{{"legacy", legacy}}.dump();
}

class PreviousPassword : public ::testing::Test {
 protected:
  PreviousPassword() { set_previous_passwords(nullptr); }  // the hash-file checker
  ~PreviousPassword() override { set_previous_passwords(nullptr); }

  testkit::TempConfigHome home_;
  zqh_common::ManualClock clock_;
  zqh_common::ScopedClock use_clock_{clock_};
};

TEST_F(PreviousPassword, ARealHashFileAdmitsItsPasswordOnce) {
  write_hash_file({"first-agent-pw", "Old Fixed Pass 9"});
  ASSERT_FALSE(cfg::Config::has_permanent_password());
  cfg::Config::set_option("verification-method", "use-temporary-password");
  auto checker = previous_passwords();
  EXPECT_TRUE(legacy_challenge_wanted(true));
  EXPECT_FALSE(legacy_challenge_wanted(false)) << "only over a secured stream";
  EXPECT_FALSE(checker->check_previous_password("old fixed pass 9"));
  EXPECT_FALSE(checker->check_previous_password(""));
  EXPECT_FALSE(checker->check_previous_password(std::string(513, 'a')));
  ASSERT_TRUE(checker->check_previous_password("Old Fixed Pass 9")) << "the second entry";

  adopt_previous_password("Old Fixed Pass 9");
  EXPECT_FALSE(fs::exists(legacy_hash_file_path()));
  EXPECT_FALSE(legacy_challenge_wanted(true));
  EXPECT_FALSE(checker->check_previous_password("Old Fixed Pass 9")) << "the hashes are gone";
  EXPECT_TRUE(cfg::Config::has_permanent_password());
  EXPECT_EQ(cfg::Config::get_option("verification-method"), "use-both-passwords");
}

TEST_F(PreviousPassword, TenChecksAreAdmittedInAnyMinute) {
  write_hash_file({"agent-pw"}, 100000);
  auto checker = previous_passwords();
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(checker->check_previous_password("wrong"));
    clock_.advance(std::chrono::seconds(5));
  }
  // 50 s after the first: the window is full, even for the right password.
  EXPECT_FALSE(checker->check_previous_password("agent-pw"));
  clock_.advance(std::chrono::seconds(10));  // the first check is 60 s old
  EXPECT_TRUE(checker->check_previous_password("agent-pw"));
  EXPECT_FALSE(checker->check_previous_password("agent-pw")) << "the second one is only 55 s old";
}

}  // namespace
}  // namespace vantor::qv_migrate
