// test-label: account
// Operations on the host's trusted-device grants: the credential key check, verification,
// granting and upgrading, pruning to the limit, capping expiries, and the stored JSON form.

#include "src/trusted_devices/grants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantor::trusted_devices {
namespace {

constexpr int64_t kNow = 1'766'000'000'000;

Bytes32 filled(uint8_t b) {
  Bytes32 out{};
  out.fill(b);
  return out;
}

Record record(uint8_t verifier, std::string id, int64_t time, std::optional<int64_t> expires, bool legacy = false) {
  return Record{filled(verifier), DeviceInfo{time, expires, std::move(id), "name", "Linux"}, legacy, std::nullopt};
}

class GrantRecords : public ::testing::Test {
 protected:
  GrantRecords() {
    grants_.scope = filled(1);
    grants_.generation = filled(2);
  }
  CredentialKey key_{filled(1), filled(2)};
  Grants grants_;
};

TEST_F(GrantRecords, EveryOperationChecksTheCredentialKeyFirst) {
  grants_.records.push_back(record(9, "a", kNow - 10, 0));
  Grants no_scope = grants_;
  no_scope.scope.reset();
  struct Case {
    const char* name;
    const Grants* grants;
    CredentialKey key;
  } cases[] = {
      {"no scope, zero key", &no_scope, {filled(0), filled(0)}},
      {"no scope", &no_scope, key_},
      {"another scope", &grants_, {filled(3), filled(2)}},
      {"an earlier generation", &grants_, {filled(1), filled(4)}},
  };
  for (const auto& c : cases) {
    Grants copy = *c.grants;
    EXPECT_EQ(verify_grant(copy, c.key, filled(9), kNow).error().message, kRevokedText) << c.name;
    EXPECT_EQ(grant_device(copy, c.key, filled(8), {kNow, 0, "b", "", ""}).error().message, kRevokedText) << c.name;
    EXPECT_EQ(find_legacy_grant(copy, c.key, filled(9), kNow).error().message, kRevokedText) << c.name;
    EXPECT_EQ(upgrade_legacy_grant(copy, c.key, filled(9), filled(8), kNow).error().message, kRevokedText) << c.name;
    EXPECT_EQ(copy, *c.grants) << c.name << ": nothing changes";
  }
}

TEST_F(GrantRecords, VerificationTakesValidCredentialGrantsOnly) {
  grants_.records = {record(1, "legacy", kNow - 10, 0, true), record(2, "future", kNow + 1000, 0),
                     record(3, "expired", kNow - 10, kNow), record(4, "absent expiry", kNow - 10, std::nullopt),
                     record(5, "good", kNow - 10, kNow + 1)};
  struct Case {
    std::optional<Bytes32> value;
    bool verified;
  } cases[] = {{std::nullopt, false}, {filled(1), false}, {filled(2), false},
               {filled(3), false},    {filled(4), false},   {filled(5), true}};
  for (const auto& c : cases) EXPECT_EQ(*verify_grant(grants_, key_, c.value, kNow), c.verified);
  auto legacy = find_legacy_grant(grants_, key_, filled(1), kNow);
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->info.id, "legacy");
  EXPECT_FALSE(*find_legacy_grant(grants_, key_, filled(5), kNow)) << "a credential grant is not a legacy one";
}

TEST_F(GrantRecords, GrantingReplacesEveryGrantOfTheDevice) {
  grants_.records = {record(1, "dev", kNow - 20, 0, true), record(2, "dev", kNow - 10, 0), record(3, "other", kNow - 5, 0)};
  ASSERT_TRUE(grant_device(grants_, key_, filled(7), {kNow, kNow + 90 * kDayMillis, "dev", "n", "Linux"}));
  ASSERT_EQ(grants_.records.size(), 2u);
  EXPECT_EQ(grants_.records[0].info.id, "other");
  EXPECT_EQ(grants_.records[1].verifier, filled(7));
  EXPECT_FALSE(*verify_grant(grants_, key_, filled(2), kNow)) << "the older credential is gone";
}

TEST_F(GrantRecords, AnUpgradedLegacyGrantIsFoundByItsOriginAndExpiresWithIt) {
  grants_.records = {record(1, "old", kNow - 100, kNow + 5000, true)};
  ASSERT_TRUE(upgrade_legacy_grant(grants_, key_, filled(1), filled(6), kNow));
  ASSERT_EQ(grants_.records.size(), 2u);
  const Record& upgraded = grants_.records[1];
  EXPECT_EQ(upgraded.origin, filled(1));
  EXPECT_EQ(upgraded.info.time, kNow);
  EXPECT_EQ(upgraded.info.expires_at, kNow + 5000);
  EXPECT_TRUE(*verify_grant(grants_, key_, filled(6), kNow));

  grants_.records.erase(grants_.records.begin());  // the legacy grant retired
  auto found = find_legacy_grant(grants_, key_, filled(1), kNow);
  ASSERT_TRUE(found && *found) << "found through the origin";
  EXPECT_EQ((*found)->verifier, filled(6));
  EXPECT_EQ(upgrade_legacy_grant(grants_, key_, filled(9), filled(8), kNow).error().message, kLegacyRevokedText);
}

TEST_F(GrantRecords, PruningKeepsTheNewest128CredentialGrantsAndEveryLegacyOne) {
  for (int i = 0; i < 129; ++i) grants_.records.push_back(record(static_cast<uint8_t>(i), "d" + std::to_string(i), kNow - 1000 + i, 0));
  for (int i = 0; i < 5; ++i) grants_.records.push_back(record(200, "legacy" + std::to_string(i), kNow - 5000, 0, true));
  EXPECT_TRUE(prune_grants(grants_, kNow));
  EXPECT_EQ(grants_.records.size(), 133u);
  EXPECT_EQ(std::count_if(grants_.records.begin(), grants_.records.end(), [](auto& r) { return r.legacy; }), 5);
  for (const Record& r : grants_.records) EXPECT_NE(r.info.id, "d0") << "the oldest credential grant goes";
  EXPECT_FALSE(prune_grants(grants_, kNow)) << "sorting alone is no change";
}

TEST_F(GrantRecords, CappingBringsExpiriesForwardAndNeverExtends) {
  struct Case {
    uint32_t days;
    std::optional<int64_t> before, after;
  } cases[] = {
      {7, kNow + 30 * kDayMillis, kNow + 7 * kDayMillis}, {7, 0, kNow + 7 * kDayMillis},
      {7, kNow + 2 * kDayMillis, kNow + 2 * kDayMillis},  {0, kNow + 2 * kDayMillis, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    Grants grants = grants_;
    grants.records = {record(1, "a", kNow - 1, c.before)};
    EXPECT_EQ(cap_grant_expiry(grants, c.days, kNow), c.before != c.after) << c.days;
    EXPECT_EQ(grants.records[0].info.expires_at, c.after) << c.days;
  }
}

TEST_F(GrantRecords, StoredFormRoundTripsAndReadsLeniently) {
  Record upgraded = record(4, "he said \"hi\"", 5, std::nullopt);
  upgraded.origin = filled(7);
  grants_.records = {record(3, "a", 1, 0, true), upgraded};
  const std::string text = grants_to_json(grants_);
  EXPECT_TRUE(text.starts_with(R"({"scope":[1,1,1,)")) << text;
  EXPECT_EQ(text.find(", "), std::string::npos) << "compact";
  EXPECT_EQ(text.find("\"origin\""), text.rfind("\"origin\"")) << "only where present";
  EXPECT_NE(text.find(R"("expires_at":null,"id":"he said \"hi\"")"), std::string::npos) << text;
  auto read = grants_from_json(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, grants_);

  auto zeros = nlohmann::json(std::vector<int>(32, 0)).dump();
  auto minimal = grants_from_json(R"({"generation":)" + zeros + R"(,"records":[{"info":{"time":1,"id":"x","name":"","platform":""},"verifier":)" + zeros + "}], \"x\":1}");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->scope);
  EXPECT_FALSE(minimal->records[0].legacy);
  EXPECT_FALSE(minimal->records[0].info.expires_at);

  for (const std::string& bad : std::vector<std::string>{R"({"records":[]})", R"({"generation":[1],"records":[]})",
                                 R"({"generation":)" + zeros + R"(,"records":[],"records":[]})",
                                 R"({"generation":)" + zeros + R"(,"records":[{"verifier":)" + zeros + "}]}",
                                 text + "x"}) {
    auto refused = grants_from_json(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().message.starts_with("Invalid trusted-device grants")) << refused.error().message;
  }
}

}  // namespace
}  // namespace vantor::trusted_devices
