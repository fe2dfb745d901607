// test-label: account
// Settings changes and the grants: what revokes them, what only caps their expiries, and the
// user's management requests.

#include "src/trusted_devices/policy.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/two_factor.h"
#include "src/trusted_devices/authority.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"
#include "src/trusted_devices/management.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;

std::string stored_2fa(char fill) {
  std::vector<uint8_t> secret(20, static_cast<uint8_t>(fill));
  return auth_2fa::totp_info_to_json({"id", ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit), 6, 0});
}

class TrustedDevicePolicy : public ::testing::Test {
 protected:
  TrustedDevicePolicy() {
    EXPECT_TRUE(cfg::Config::set_permanent_password("host password 1"));
    cfg::Config::set_option("2fa", stored_2fa('a'));
  }

  // One trusted device per id, issued now.
  void trust(const std::vector<std::string>& ids) {
    auto settings = load_trusted_device_settings();
    ASSERT_TRUE(settings) << settings.error().message;
    for (const auto& id : ids) {
      auto login = check_trusted_device_credential(settings->scope, std::nullopt, std::nullopt);
      ASSERT_TRUE(login) << login.error().message;
      ASSERT_TRUE(issue_trusted_device_credential(*login, {id, "n", "Linux"}));
    }
  }
  Grants stored() {
    auto guard = lock_grants_storage();
    auto grants = load_grants();
    EXPECT_TRUE(grants) << grants.error().message;
    return grants ? *grants : Grants{};
  }
  cfg::OptionMap options_with(const std::string& key, const std::string& value) {
    cfg::OptionMap options = cfg::Config2::get().options;
    options[key] = value;
    return options;
  }

  testkit::TempConfigHome home_;
};

TEST_F(TrustedDevicePolicy, ChangesOfWhatADeviceWasTrustedUnderRevokeEveryGrant) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a new second factor", [&] { ASSERT_TRUE(apply_options_with_trusted_devices(options_with("2fa", stored_2fa('b')))); }},
      {"the switch from absent to Y", [&] { ASSERT_TRUE(apply_options_with_trusted_devices(options_with(kEnableOption, "Y"))); }},
      {"the same password again", [&] { ASSERT_TRUE(set_permanent_password_with_trusted_devices("host password 1")); }},
  };
  for (const auto& c : cases) {
    trust({"dev1", "dev2"});
    const Grants before = stored();
    ASSERT_EQ(before.records.size(), 2u) << c.name;
    c.change();
    const Grants after = stored();
    EXPECT_TRUE(after.records.empty()) << c.name;
    EXPECT_NE(after.generation, before.generation) << c.name;
    auto settings = load_trusted_device_settings();
    ASSERT_TRUE(settings) << c.name;
    EXPECT_EQ(after.scope, settings->scope) << c.name << ": grants under the new settings";
  }
}

// The store keeps the salt a hashed password rests on: refusing it changes nothing a device was
// trusted under. The salt of an earlier version's plain storage does change, and revokes.
TEST_F(TrustedDevicePolicy, ASaltChangeRevokesOnlyWhenTheStoreTakesIt) {
  trust({"dev1", "dev2"});
  const Grants before = stored();
  const std::string kept = cfg::Config::get_permanent_password_storage().second;
  ASSERT_TRUE(set_salt_with_trusted_devices("another salt"));
  EXPECT_EQ(cfg::Config::get_permanent_password_storage().second, kept) << "the store keeps the salt";
  const Grants kept_grants = stored();
  EXPECT_EQ(kept_grants.records.size(), 2u) << "the trusted devices stay";
  EXPECT_EQ(kept_grants.generation, before.generation) << "not revoked";

  cfg::Config plain = cfg::Config::get();
  plain.password = "host password 1";  // as an earlier version stored it
  cfg::Config::set(plain);
  ASSERT_TRUE(handle_trusted_device_request({ManagementKind::Clear, {}}));
  trust({"dev1"});
  const Grants plain_before = stored();
  ASSERT_EQ(plain_before.records.size(), 1u);
  ASSERT_TRUE(set_salt_with_trusted_devices("another salt"));
  EXPECT_EQ(cfg::Config::get_permanent_password_storage().second, "another salt");
  const Grants after = stored();
  EXPECT_TRUE(after.records.empty());
  EXPECT_NE(after.generation, plain_before.generation);
  auto settings = load_trusted_device_settings();
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(after.scope, settings->scope) << "grants under the new salt";
}

TEST_F(TrustedDevicePolicy, LifetimeChangesCapExpiriesAndNeverExtend) {
  trust({"dev"});
  const int64_t issued_expiry = *stored().records[0].info.expires_at;  // 90 days
  ASSERT_TRUE(apply_options_with_trusted_devices(options_with(kExpirationOption, "7")));
  const int64_t capped = *stored().records[0].info.expires_at;
  EXPECT_LT(capped, issued_expiry);
  EXPECT_NEAR(static_cast<double>(capped - now_millis()), 7.0 * kDayMillis, 60'000.0);
  EXPECT_EQ(cfg::Config::get_option(kExpirationOption), "7");

  ASSERT_TRUE(apply_options_with_trusted_devices(options_with(kExpirationOption, "90")));
  EXPECT_EQ(*stored().records[0].info.expires_at, capped) << "a longer period applies to later grants";
  ASSERT_TRUE(apply_options_with_trusted_devices(options_with(kExpirationOption, "0")));
  EXPECT_EQ(*stored().records[0].info.expires_at, 0) << "permanent";
  EXPECT_EQ(stored().records.size(), 1u) << "no revocation";
}

TEST_F(TrustedDevicePolicy, WithNothingStoredChangesTouchNoGrants) {
  ASSERT_TRUE(apply_options_with_trusted_devices(options_with("2fa", stored_2fa('c'))));
  ASSERT_TRUE(set_salt_with_trusted_devices("s2"));
  EXPECT_FALSE(*cfg::Config::has_trusted_device_grants().value);
  EXPECT_TRUE(trusted_device_policy_changed(options_with(kExpirationOption, "7")));
  EXPECT_FALSE(trusted_device_policy_changed(options_with("some-other-option", "x")));
}

TEST_F(TrustedDevicePolicy, ARevokingChangeIsRefusedWhileFilesAndMemoryDisagree) {
  trust({"dev"});
  cfg::Config2 in_memory = cfg::Config2::get();
  in_memory.options[kExpirationOption] = "30";  // memory only: the files still say 90
  cfg::Config2 saved = cfg::Config2::get();
  {
    // Write the file behind the process's back, then put memory back as it was.
    cfg::Config2::store(in_memory);
  }
  auto refused = testing::run_task_to_end(apply_options_async(options_with("2fa", stored_2fa('d'))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Trusted-device authentication settings are out of sync; reconnect after configuration sync");
  EXPECT_EQ(stored().records.size(), 1u) << "nothing applied";
  cfg::Config2::store(saved);
}

TEST_F(TrustedDevicePolicy, ManagementListsRemovesRenewsAndClears) {
  auto none = handle_trusted_device_request({ManagementKind::List, {}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, R"({"devices":[]})");

  trust({"dev1", "dev2"});
  auto listed = handle_trusted_device_request({ManagementKind::List, {}});
  ASSERT_TRUE(listed) << listed.error().message;
  auto devices = nlohmann::json::parse(*listed)["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(listed->find(R"({"expires_at":)") != std::string::npos) << "keys in byte order: " << *listed;
  auto id_of = [](const nlohmann::json& device) {
    Bytes32 id{};
    auto bytes = device["record_id"].get<std::vector<uint8_t>>();
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
  };
  const Bytes32 first = id_of(devices[0]), second = id_of(devices[1]);

  EXPECT_EQ(handle_trusted_device_request({ManagementKind::Renew, {}}).error().message, "Select at least one trusted device");
  Bytes32 unknown{};
  EXPECT_EQ(handle_trusted_device_request({ManagementKind::Renew, {first, unknown}}).error().message,
            "Trusted device expired or was revoked; refresh the list");
  cfg::Config::set_option(kExpirationOption, "7");
  ASSERT_TRUE(handle_trusted_device_request({ManagementKind::Renew, {first}}));
  EXPECT_NEAR(static_cast<double>(*stored().records[0].info.expires_at - now_millis()), 7.0 * kDayMillis, 60'000.0);

  ASSERT_TRUE(handle_trusted_device_request({ManagementKind::Remove, {unknown}}));
  EXPECT_EQ(stored().records.size(), 2u);
  ASSERT_TRUE(handle_trusted_device_request({ManagementKind::Remove, {second}}));
  EXPECT_EQ(stored().records.size(), 1u);

  const Bytes32 generation = stored().generation;
  ASSERT_TRUE(handle_trusted_device_request({ManagementKind::Clear, {}}));
  EXPECT_TRUE(stored().records.empty());
  EXPECT_NE(stored().generation, generation);
  cfg::Config::set_option(kExpirationOption, "0");
  trust({"dev3"});
  auto devices3 = nlohmann::json::parse(*handle_trusted_device_request({ManagementKind::List, {}}))["devices"];
  EXPECT_EQ(handle_trusted_device_request({ManagementKind::Renew, {id_of(devices3[0])}}).error().message,
            "Trusted devices are configured to never expire");
}

}  // namespace
}  // namespace vantor::trusted_devices
