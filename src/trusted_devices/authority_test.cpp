// test-label: account tsan
// The host's trusted-device authority over the real configuration files: issuing and checking
// credentials, rotation, revocation by settings changes and by a new generation, the legacy
// import and upgrade, unreadable grants, and the settings that must agree between memory and
// files.

#include "src/trusted_devices/authority.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/two_factor.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <fstream>
#include <thread>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;

// A second factor in the form the 2fa option stores: a 20-byte secret of one repeated character,
// encrypted and put into JSON. A bare text would do for the scope, but the login context test
// needs a factor that can be read back.
std::string stored_2fa(char fill = 'k') {
  std::vector<uint8_t> secret(20, static_cast<uint8_t>(fill));
  return auth_2fa::totp_info_to_json({"id", ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit), 6, 0});
}

// Takes the length from the iterators, so zero bytes inside a credential are kept. A text cut
// short at one would have no verifier.
std::string as_text(const Bytes32& bytes) { return std::string(bytes.begin(), bytes.end()); }

class TrustedDeviceAuthority : public ::testing::Test {
 protected:
  // A non-empty second factor is needed before anything else works: without it the authority
  // refuses each operation with kNeeds2faText.
  TrustedDeviceAuthority() {
    EXPECT_TRUE(cfg::Config::set_permanent_password("host password 1"));
    cfg::Config::set_option("2fa", stored_2fa());
  }

  // Loads the settings afresh at each call, so it gives the scope of the moment. A test that needs
  // an earlier scope has to keep a copy.
  Bytes32 scope() {
    auto settings = load_trusted_device_settings();
    EXPECT_TRUE(settings) << settings.error().message;
    return settings ? settings->scope : Bytes32{};
  }
  // Asks with the current scope, so a refusal for a stale scope cannot come from here; tests of
  // that call the authority directly. An error is recorded as a failure and comes back as NoMatch.
  TrustedDeviceAuthorization check(const std::optional<Bytes32>& verifier, const std::optional<Bytes32>& digest = {}) {
    auto result = check_trusted_device_credential(scope(), verifier, digest);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : TrustedDeviceAuthorization{};
  }
  // With the default id, repeated calls stand for one device, so each new credential replaces the
  // one before.
  Bytes32 issue(const TrustedDeviceAuthorization& authorization, std::string id = "123456789") {
    auto credential = issue_trusted_device_credential(authorization, {id, "desk", "Linux"});
    EXPECT_TRUE(credential) << credential.error().message;
    return credential ? *credential : Bytes32{};
  }

  testkit::TempConfigHome home_;
};

TEST_F(TrustedDeviceAuthority, AnIssuedCredentialIsAcceptedUntilItIsRotated) {
  auto first_login = check(std::nullopt);
  EXPECT_EQ(first_login.match, TrustedDeviceMatch::NoMatch);
  const Bytes32 first = issue(first_login);
  auto second_login = check(credential_verifier(as_text(first)));
  EXPECT_EQ(second_login.match, TrustedDeviceMatch::Credential);
  EXPECT_TRUE(recheck_trusted_device_session(second_login));

  // Same device id as before, so this replaces the first grant instead of adding a second.
  const Bytes32 rotated = issue(second_login);
  EXPECT_EQ(check(credential_verifier(as_text(rotated))).match, TrustedDeviceMatch::Credential);
  EXPECT_EQ(check(credential_verifier(as_text(first))).match, TrustedDeviceMatch::NoMatch) << "one grant per device";
  // The session was admitted on the first verifier, which no longer has a grant, so rotation ends
  // the older session as well.
  EXPECT_EQ(recheck_trusted_device_session(second_login).error().message, kCredentialRevokedText);
  EXPECT_FALSE(credential_verifier(as_text(first).substr(1))) << "31 bytes have no verifier";

  auto texts = cfg::Config::get_trusted_device_grants();
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts.value->first.find(as_text(rotated)), std::string::npos) << "the credential is never stored";
}

TEST_F(TrustedDeviceAuthority, GrantLifetimeFollowsTheSetting) {
  struct Case {
    // The 90-day span is 90 times 86,400,000 ms, which is 7,776,000,000.
    const char* days;
    int64_t span;  // 0: never expires
  } cases[] = {{"90", 7'776'000'000}, {"0", 0}, {"1", kDayMillis}};
  for (const auto& c : cases) {
    cfg::Config::set_option(kExpirationOption, c.days);
    const int64_t before = now_millis();
    // Each case has a device id of its own, so nothing is replaced and the newest grant is the
    // last record.
    issue(check(std::nullopt), std::string("device-") + c.days);
    // Released at the end of each pass, before the next issue needs the same lock.
    auto guard = lock_grants_storage();
    auto grants = load_grants();
    ASSERT_TRUE(grants);
    const Record& made = grants->records.back();
    ASSERT_TRUE(made.info.expires_at);
    // No expiry is stored as an end of 0, not as a missing one. The other spans are measured from
    // the record's own time, since the clock may have moved on after `before` was read.
    if (c.span == 0)
      EXPECT_EQ(*made.info.expires_at, 0) << c.days;
    else
      EXPECT_EQ(*made.info.expires_at - made.info.time, c.span) << c.days;
    EXPECT_GE(made.info.time, before);
  }
}

TEST_F(TrustedDeviceAuthority, SettingsChangesAndRevocationsEndTrust) {
  // Admitted without a credential: only the scope and generation in its key tie this session to
  // the grants.
  auto admitted = check(std::nullopt);
  const Bytes32 credential = issue(admitted);
  const Bytes32 old_scope = scope();

  // A new generation (all grants revoked) ends a session admitted without a credential too.
  {
    // The block gives the lock back before the recheck below, which takes it itself.
    auto guard = lock_grants_storage();
    auto grants = load_grants();
    ASSERT_TRUE(grants);
    // Passes the scope the grants already have, so the generation alone is what ends the session
    // afterwards.
    ASSERT_TRUE(reset_grants(*grants, grants->scope));
    ASSERT_TRUE(save_grants(*grants));
  }
  EXPECT_EQ(recheck_trusted_device_session(admitted).error().message, kRevokedText);
  // The scope still fits, so the revoked credential is simply not found; that is NoMatch and not
  // an error.
  EXPECT_EQ(check(credential_verifier(as_text(credential))).match, TrustedDeviceMatch::NoMatch);

  // A new permanent password is a new scope: the old one is refused, the stored grants are
  // out of sync until the start-up reconciliation revokes them.
  ASSERT_TRUE(cfg::Config::set_permanent_password("host password 2"));
  EXPECT_NE(scope(), old_scope);
  EXPECT_EQ(check_trusted_device_credential(old_scope, std::nullopt, std::nullopt).error().message, kSettingsChangedText);
  // The caller's scope is right this time, but the stored grants still belong to the old password.
  // The kind is Unavailable, unlike the refusal of a stale scope just above.
  auto out_of_sync = check_trusted_device_credential(scope(), std::nullopt, std::nullopt);
  ASSERT_FALSE(out_of_sync);
  EXPECT_EQ(out_of_sync.error().kind, zqh_common::ErrorKind::Unavailable);
  // Brings the stored grants in line with the new scope, after which a check gives an ordinary
  // NoMatch again.
  reconcile_trusted_devices();
  EXPECT_EQ(check(std::nullopt).match, TrustedDeviceMatch::NoMatch);

  // Trusted devices off: everything fails before the grants are read.
  cfg::Config::set_option(kEnableOption, "N");
  // The scope can still be worked out with the switch off; it is the authority's preamble that
  // refuses.
  EXPECT_EQ(check_trusted_device_credential(scope(), std::nullopt, std::nullopt).error().message, kNeeds2faText);
  // This authorization also carries an outdated scope, but the switch is tested first, so this
  // text wins over the one for changed settings.
  EXPECT_EQ(issue_trusted_device_credential(admitted, {"x", "", ""}).error().message, kNeeds2faText);
}

TEST_F(TrustedDeviceAuthority, UnreadableStoredGrantsAreRevoked) {
  // The first text is refused as invalid; the two that begin with 00 fail as undecryptable, one
  // with nothing after the prefix and one with 40 bytes of filler.
  struct Case {
    std::string stored;
    const char* reason;
  } cases[] = {
      {"01" + ps::base64_encode(std::vector<uint8_t>(40, 1)), "Invalid encrypted trusted-device grants"},
      {"00", "Could not decrypt trusted-device grants"},
      {"00" + ps::base64_encode(std::vector<uint8_t>(40, 1)), "Could not decrypt trusted-device grants"},
  };
  testkit::LogCapture logs;
  for (const auto& c : cases) {
    // Written straight to the configuration, past the grants store, which would not produce such
    // texts.
    ASSERT_TRUE(cfg::Config::set_trusted_device_grants(c.stored).ok());
    auto guard = lock_grants_storage();
    auto grants = load_grants();
    ASSERT_TRUE(grants) << c.reason;
    // Loading succeeds with empty grants instead of failing, so damaged storage costs the
    // remembered devices but does not block logins.
    EXPECT_EQ(*grants, Grants{});
    EXPECT_FALSE(*cfg::Config::has_trusted_device_grants().value) << "deleted: " << c.reason;
  }
  // One warning line per 30 seconds: the first case's.
  EXPECT_EQ(logs.count("Revoking unreadable trusted-device grants: "), 1u);
  // Ties the single line to the first case; the later cases fall into the same interval and add
  // none.
  EXPECT_EQ(logs.count(std::string("Revoking unreadable trusted-device grants: ") + cases[0].reason), 1u);
}

TEST_F(TrustedDeviceAuthority, ALegacyDeviceIsImportedOnceAndUpgradedToACredential) {
  const int64_t now = now_millis();
  const std::string hwid = "\x01\x02\x03";
  // One device was trusted 10 days ago and one 100 days ago. Under the 90-day default the first
  // has 80 days left and the second ended 10 days ago.
  nlohmann::json legacy = nlohmann::json::array({
      {{"hwid", {1, 2, 3}}, {"time", now - 10 * kDayMillis}, {"id", "old\"one"}, {"name", "n"}, {"platform", "Windows"}},
      {{"hwid", {9}}, {"time", now - 100 * kDayMillis}, {"id", "stale"}, {"name", ""}, {"platform", ""}},
  });
  cfg::Config2 rec;
  rec.trusted_devices = ps::encrypt_stored_str(legacy.dump(), ps::kVersion, 4096);
  ASSERT_TRUE(cfg::Config2::store_trust_credentials(rec).ok());

  // Built from the same four values as the first legacy entry; a difference in one of them would
  // give another digest and no match. The quote in the id checks that escaping agrees on both
  // sides.
  const auto digest = device_binding_digest(hwid, "old\"one", "n", "Windows");
  ASSERT_TRUE(digest);
  auto legacy_login = check(std::nullopt, digest);
  ASSERT_EQ(legacy_login.match, TrustedDeviceMatch::LegacyGrant);
  EXPECT_EQ(check(std::nullopt, device_binding_digest("\x09", "stale", "", "")).match, TrustedDeviceMatch::NoMatch)
      << "expired after 90 days";
  {
    auto guard = lock_grants_storage();
    auto grants = load_grants();
    // The stale entry is left out of the grants, not kept as an expired record.
    ASSERT_EQ(grants->records.size(), 1u);
    // The end counts from the time in the legacy entry, not from the import, so importing does not
    // lengthen the trust.
    EXPECT_EQ(grants->records[0].info.expires_at, now - 10 * kDayMillis + 90 * kDayMillis);
  }

  const Bytes32 credential = issue(legacy_login, "old\"one");
  EXPECT_TRUE(recheck_trusted_device_session(legacy_login));
  // This check also changes the store: the first use of the new credential removes the legacy
  // grant. The next line depends on it having run.
  EXPECT_EQ(check(credential_verifier(as_text(credential))).match, TrustedDeviceMatch::Credential);
  EXPECT_EQ(check(std::nullopt, digest).match, TrustedDeviceMatch::NoMatch) << "the legacy grant retired";
  EXPECT_TRUE(recheck_trusted_device_session(legacy_login)) << "still found through the upgraded grant's origin";
}

TEST_F(TrustedDeviceAuthority, LoginContextAndPasswordProof) {
  EXPECT_FALSE(device_binding_digest("", "id", "n", "p"));
  // The digest is the SHA-256 of this JSON array, with the hardware id as byte numbers. The byte
  // 0xff must appear as 255, so it has to be read as unsigned.
  const std::string text = R"([[1,255],"a\"b","n","p"])";
  Bytes32 expected{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), expected.data());
  EXPECT_EQ(device_binding_digest("\x01\xff", "a\"b", "n", "p"), expected);

  zqh::LoginRequest request;
  request.set_trusted_device_v2_token(std::string(32, 'c'));
  request.set_hwid("\x01");
  request.set_my_id("a");
  request.set_trusted_device_v2_supported(true);
  auto settings = load_trusted_device_settings();
  ASSERT_TRUE(settings && settings->password_hash);
  // The proof is the SHA-256 of the stored password hash followed by the challenge, so the plain
  // password is not needed to make or check it.
  std::string proof_input = as_text(*settings->password_hash) + "challenge";
  unsigned char proof[32];
  SHA256(reinterpret_cast<const unsigned char*>(proof_input.data()), proof_input.size(), proof);
  // The length is given because the digest is binary and may contain a zero byte.
  request.set_password(std::string(reinterpret_cast<char*>(proof), 32));

  auto login = trusted_device_login_context(request, settings->salt, "challenge");
  EXPECT_TRUE(request.trusted_device_v2_token().empty()) << "moved out of the request";
  EXPECT_EQ(login.presented_credential, std::string(32, 'c'));
  EXPECT_TRUE(check_password_proof(*settings, login));
  auto totp = prepare_trusted_device_login(login);
  // The outer result says whether the login could be prepared, the inner one whether there is a
  // second factor.
  ASSERT_TRUE(totp && *totp);

  // One proof is 31 bytes long and the other login names a different salt; both are refused with
  // the same text.
  TrustedDeviceLogin short_proof = login;
  short_proof.password_proof.pop_back();
  TrustedDeviceLogin other_salt = login;
  other_salt.salt += "x";
  for (const auto* bad : {&short_proof, &other_salt})
    EXPECT_EQ(check_password_proof(*settings, *bad).error().message,
              "Trusted-device password configuration changed; reconnect and authenticate again");

  cfg::Config::set_option("2fa", "");
  // Uses the short proof on purpose: it would be refused if the password were looked at.
  auto none = prepare_trusted_device_login(short_proof);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no second factor: trusted devices do not apply, the password is not checked";
}

TEST_F(TrustedDeviceAuthority, SettingsMustAgreeBetweenMemoryAndFiles) {
  ASSERT_TRUE(load_trusted_device_settings());
  {
    // An unclosed table header makes the file unreadable while the values in memory stay good, so
    // the failure can come only from reading the file.
    std::ofstream(cfg::Config2::file(), std::ios::app) << "\n[options\n";
  }
  EXPECT_TRUE(load_trusted_device_settings().error().message.starts_with("Read trusted-device authentication settings"));
  home_.reload();
  // Setting an option writes the file again, which replaces the damaged text.
  cfg::Config::set_option("2fa", stored_2fa());
  ASSERT_TRUE(load_trusted_device_settings()) << "files rewritten";
  // The lifetime changed in the file only.
  std::string text;
  {
    std::ifstream in(cfg::Config2::file());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = text.find("[options]");
  ASSERT_NE(at, std::string::npos) << text;
  // "[options]" has 9 characters, so the new line lands right below the header and inside that
  // table.
  text.insert(at + 9, "\ntrusted-device-expiration-days = \"7\"");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // settings are loaded.
  std::ofstream(cfg::Config2::file()) << text;
  // The file now says 7 days and memory has no value. The lifetime is not part of the scope, yet a
  // difference in it is still refused.
  EXPECT_EQ(load_trusted_device_settings().error().message,
            "Trusted-device authentication settings are out of sync; reconnect after configuration sync");
}

TEST_F(TrustedDeviceAuthority, ConcurrentLoginsRunOneAfterAnother) {
  // Read once for all threads, since no setting changes while they run.
  const Bytes32 s = scope();
  std::vector<std::thread> threads;
  std::atomic<int> issued{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        // Checking and issuing take the lock separately, so another thread may issue in between.
        // The login still holds, because a new grant leaves scope and generation as they were.
        auto login = check_trusted_device_credential(s, std::nullopt, std::nullopt);
        if (login && issue_trusted_device_credential(*login, {"dev" + std::to_string(i), "", ""})) ++issued;
      }
    });
  for (auto& t : threads) t.join();
  // Four threads with three rounds each; a refused check or a failed save would make the count
  // smaller.
  EXPECT_EQ(issued.load(), 12);
  auto guard = lock_grants_storage();
  auto grants = load_grants();
  ASSERT_TRUE(grants);
  EXPECT_EQ(grants->records.size(), 4u) << "one grant per device, none lost to a half-saved store";
}

}  // namespace
}  // namespace vantor::trusted_devices
