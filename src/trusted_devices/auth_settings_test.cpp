// test-label: account
// The settings trusted-device grants are bound to: what changes the scope and what does not,
// the password verifier of each storage form, and the grant lifetime table.

#include "src/trusted_devices/auth_settings.h"

#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;

class AuthSettingsTest : public ::testing::Test {
 protected:
  // The stored password is made once per test and shared by its builds, so two scopes differ only
  // through what a test changes on purpose.
  AuthSettingsTest() : storage_(*cfg::make_permanent_password_storage("pass word", "salt1")) {}

  // Fixes the storage and the salt and varies the options alone, so comparing two results shows
  // what an option does to the scope.
  Bytes32 scope_of(const cfg::OptionMap& options) {
    auto settings = build_auth_settings(storage_, "salt1", options, false);
    EXPECT_TRUE(settings);
    return settings->scope;
  }

  // Declared before storage_, so the temporary configuration home is in place before the stored
  // password is built and goes away after it.
  testkit::TempConfigHome home_;
  std::string storage_;
};

TEST_F(AuthSettingsTest, TheScopeFollowsPasswordSecondFactorAndSwitchButNotTheLifetime) {
  const cfg::OptionMap base{{"2fa", R"({"name":"x"})"}};
  auto unset = build_auth_settings(storage_, "salt1", base, false);
  ASSERT_TRUE(unset);
  EXPECT_TRUE(unset->enabled) << "unset reads as on";
  EXPECT_EQ(unset->salt, "salt1");
  EXPECT_EQ(unset->password_hash, cfg::decode_permanent_password_hash(storage_));

  // Copies the base and sets one option; a key already there, such as 2fa, is replaced.
  auto with = [&](std::string key, std::string value) {
    cfg::OptionMap options = base;
    options[key] = value;
    return options;
  };
  // The scope takes in the switch as its resolved value, not as its text: absent and Y give one
  // scope, N another.
  EXPECT_EQ(scope_of(with("enable-trusted-devices", "Y")), unset->scope);
  EXPECT_NE(scope_of(with("enable-trusted-devices", "N")), unset->scope);
  EXPECT_EQ(scope_of(with("trusted-device-expiration-days", "7")), unset->scope);
  EXPECT_NE(scope_of({}), unset->scope) << "second factor removed";
  EXPECT_NE(scope_of(with("2fa", R"({"name":"y"})")), unset->scope) << "enrolled again";
  // Same salt and same options, so only the password hash can make this scope differ.
  auto other_password = build_auth_settings(*cfg::make_permanent_password_storage("other", "salt1"), "salt1", base, false);
  EXPECT_NE(other_password->scope, unset->scope);
}

TEST_F(AuthSettingsTest, AnUnusableStorageHasNoVerifierAndScopesWithNull) {
  // Both texts yield no hash, yet the salt still comes back, because the scope is built from it as
  // well.
  for (const std::string& storage : {std::string("01AAAA"), std::string("01@@@")}) {
    auto verifier = derive_password_verifier(storage, "salt1", true);
    EXPECT_FALSE(verifier.hash) << storage;
    EXPECT_EQ(verifier.salt, "salt1");
  }
  auto settings = build_auth_settings("01AAAA", "salt1", {{"2fa", "t"}, {"enable-trusted-devices", "N"}}, false);
  ASSERT_TRUE(settings);
  // The hashed text is a compact JSON array in a fixed order: password hash or null, salt, second
  // factor, switch. Another order or spacing would give another scope and so cut off the grants
  // stored under the old one.
  const std::string text = R"([null,"salt1","t",false])";
  Bytes32 expected{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected.data());
  EXPECT_EQ(settings->scope, expected);

  // No permanent password and no built-in one: no verifier at all.
  EXPECT_FALSE(derive_password_verifier("", "salt1", false).hash);
  // An older plain storage counts with the salt joined to it.
  EXPECT_EQ(derive_password_verifier("plainpw", "salt1", false).hash, ps::sha256_concat("plainpw", "salt1"));
}

TEST_F(AuthSettingsTest, LifetimeTable) {
  struct Case {
    std::optional<std::string> text;
    uint32_t days;
  } cases[] = {{std::nullopt, 90}, {"", 90}, {"0", 0}, {"1", 1}, {"7", 7}, {"30", 30}, {"90", 90},
               {"14", 90},         {" 7", 90}, {"07", 90}};
  testkit::LogCapture logs;
  for (const auto& c : cases) {
    cfg::OptionMap options;
    // An absent text leaves the option out of the map, which is a different input from the empty
    // string although both give 90 days. Texts must match exactly: 7 counts, 07 does not.
    if (c.text) options[kExpirationOption] = *c.text;
    EXPECT_EQ(trusted_device_expiration_days(options), c.days) << c.text.value_or("(absent)");
  }
  // Three invalid texts, one line in the interval.
  EXPECT_EQ(logs.count("Invalid trusted-device expiration period; using the default of 90 days"), 1u);
}

}  // namespace
}  // namespace vantor::trusted_devices
