// test-label: config
// The server-settings record: trust credentials taken from the file on every store, stored
// ciphertexts reused, the grants writer, the proxy setting and rate-limited reports.

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::LogCapture;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

Config2 on_disk() {
  Config2 c;
  EXPECT_FALSE(read_record_file(Config2::file(), c));
  return c;
}

TEST(RateLimiterTest, CountsBetweenReports) {
  RateLimiter limiter(std::chrono::seconds(30));
  auto t0 = RateLimiter::Clock::now();
  EXPECT_EQ(limiter.check(t0), 1u);
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(limiter.check(t0 + std::chrono::milliseconds(i * 10)));
  EXPECT_EQ(limiter.check(t0 + std::chrono::seconds(30)), 100u);  // exactly one interval
  EXPECT_EQ(RateLimiter::with_count("m", 1), "m");
  EXPECT_EQ(RateLimiter::with_count("m", 4), "m (x4)");
}

TEST(Config2Store, TrustCredentialsComeFromTheFile) {
  TempConfigHome home;
  Config2 c = Config2::get();
  c.trusted_devices = "in-memory";
  c.trusted_devices_v2 = TomlValue::string("grants");
  c.serial = 5;
  Config2::set(c);
  Config2 file = on_disk();
  EXPECT_EQ(file.serial, 5);
  EXPECT_EQ(file.trusted_devices, "");
  EXPECT_FALSE(file.trusted_devices_v2);

  ASSERT_TRUE(Config2::store_trust_credentials(c).ok());
  EXPECT_EQ(on_disk().trusted_devices, "in-memory");
  // An ordinary store keeps what the grants writer put there.
  Config::set_nat_type(2);
  EXPECT_EQ(on_disk().trusted_devices_v2, TomlValue::string("grants"));
  EXPECT_EQ(Config::get_trusted_device_grants().value,
            std::make_pair(std::string("grants"), std::string("in-memory")));

  ASSERT_TRUE(Config::set_trusted_device_grants("").ok());
  EXPECT_FALSE(on_disk().trusted_devices_v2);
  EXPECT_EQ(on_disk().trusted_devices, "");
  EXPECT_EQ(Config2::get().trusted_devices, "");
  EXPECT_FALSE(*Config::has_trusted_device_grants().value);
}

TEST(Config2Store, GrantsEqualToTheFileWriteNothingButRefreshMemory) {
  TempConfigHome home;
  ASSERT_TRUE(Config::set_trusted_device_grants("g").ok());
  Config2 c = Config2::get();
  c.trusted_devices_v2.reset();
  Config2::set(c);  // memory differs from the file now
  std::filesystem::path f = Config2::file();
  auto before = std::filesystem::last_write_time(f);
  std::string text = read_file(f);
  Config2 same;
  same.trusted_devices_v2 = TomlValue::string("g");
  ASSERT_TRUE(Config2::store_trust_credentials(same).ok());
  EXPECT_EQ(read_file(f), text);
  EXPECT_EQ(std::filesystem::last_write_time(f), before);
  EXPECT_EQ(Config2::get().trusted_devices_v2, TomlValue::string("g"));
}

TEST(Config2Store, InvalidGrantsFieldIsDroppedWithAWarning) {
  TempConfigHome home;
  write_file(Config2::file(), "trusted_devices = 'legacy'\ntrusted_devices_v2 = 5\n");
  home.reload();
  EXPECT_FALSE(Config::get_trusted_device_grants().ok());
  EXPECT_EQ(Config::get_trusted_device_grants().error, "Invalid trusted-device grants field");
  EXPECT_TRUE(*Config::has_trusted_device_grants().value);
  LogCapture log;
  Config::set_option("a", "b");
  EXPECT_EQ(log.count("Invalid trusted-device grants field; saving settings without V2 trust "
                      "credentials"),
            1u);
  EXPECT_FALSE(on_disk().trusted_devices_v2);
  EXPECT_EQ(on_disk().trusted_devices, "legacy");
}

TEST(Config2Store, BadFileIsRewrittenWithoutTrust) {
  TempConfigHome home;
  write_file(Config2::file(), "not toml at all = = \n");
  LogCapture log;
  home.reload();
  EXPECT_EQ(log.count("Bad TOML data"), 1u);
  EXPECT_EQ(read_file(Config2::file()), "not toml at all = = \n");  // untouched until a store
  EXPECT_EQ(Config2::read_file().error, "Invalid configuration file");
  Config::set_option("k", "v");
  EXPECT_EQ(on_disk().options.at("k"), "v");
}

TEST(Config2Store, UnreadableFileSkipsTheSave) {
  TempConfigHome home;
  Config::set_option("k", "v");
  std::filesystem::remove(Config2::file());
  std::filesystem::create_directory(Config2::file());  // reading fails, not with not-found
  LogCapture log;
  Config::set_option("k", "w");
  EXPECT_EQ(Config2::get().options.at("k"), "w");
  EXPECT_EQ(log.count("Failed to read config2; skipping save: Failed to read configuration file"),
            1u);
  EXPECT_TRUE(std::filesystem::is_directory(Config2::file()));
}

TEST(Config2Store, SecretsAreEncryptedAndCiphertextsReused) {
  TempConfigHome home;
  Config::set_unlock_pin("1234");
  Config::set_socks(Socks5Server{"socks5://h:1080", "u", "pw"});
  Config2 file = on_disk();
  EXPECT_TRUE(file.unlock_pin.starts_with("00"));
  EXPECT_TRUE(file.socks->password.starts_with("00"));
  std::string text = read_file(Config2::file());
  EXPECT_EQ(text.find("1234"), std::string::npos);
  Config2::store(Config2::get());
  Config::set_nat_type(1);
  Config::set_nat_type(0);
  EXPECT_EQ(read_file(Config2::file()), text);
  home.reload();
  EXPECT_EQ(Config::get_unlock_pin(), "1234");
  EXPECT_EQ(Config::get_socks()->password, "pw");
}

// The UI, the server process and the connection manager each keep a copy of the server settings
// and each stores it: a store writes this process's own changes over what another process wrote
// since, not its whole old copy.
TEST(Config2Store, StoreKeepsWhatAnotherProcessWrote) {
  namespace ps = password_security;
  TempConfigHome home;
  auto option = [](const Config2& c, const std::string& key) {
    auto it = c.options.find(key);
    return it == c.options.end() ? std::string("(absent)") : it->second;
  };
  Config::set_option("mine", "1");
  Config::set_option("stale", "x");
  Config::set_unlock_pin("1234");
  Config::set_socks(Socks5Server{"socks5://a:1080", "u", "pw-a"});
  // Another process, which read the same file, takes a pushed policy, a PIN, a proxy and a serial.
  Config2 theirs = on_disk();
  theirs.options["approve-mode"] = "click";
  theirs.options["stale"] = "changed there";
  theirs.serial = 7;
  theirs.unlock_pin = ps::encrypt_stored_str("9876", ps::kVersion, ps::kRecordFieldLimit);
  theirs.socks = Socks5Server{"socks5://b:1080", "v", ps::encrypt_stored_str("pw-b", ps::kVersion, ps::kRecordFieldLimit)};
  ASSERT_FALSE(write_record_file(Config2::file(), theirs));

  Config::set_option("mine", "2");
  Config::set_nat_type(2);
  Config2 file = on_disk();
  EXPECT_EQ(option(file, "approve-mode"), "click");
  EXPECT_EQ(option(file, "stale"), "changed there");
  EXPECT_EQ(option(file, "mine"), "2");
  EXPECT_EQ(file.serial, 7);
  EXPECT_EQ(file.nat_type, 2);
  EXPECT_EQ(file.unlock_pin, theirs.unlock_pin);  // their ciphertexts, byte for byte
  EXPECT_EQ(file.socks, theirs.socks);

  // What this process changes itself lands, removals included.
  Config::set_option("stale", "");
  Config::set_unlock_pin("1111");
  Config::set_socks(std::nullopt);
  file = on_disk();
  EXPECT_EQ(option(file, "stale"), "(absent)");
  EXPECT_EQ(option(file, "approve-mode"), "click");
  EXPECT_FALSE(file.socks);
  home.reload();
  EXPECT_EQ(Config::get_unlock_pin(), "1111");
  EXPECT_EQ(Config::get_option("approve-mode"), "click");
  EXPECT_EQ(Config::get_option("mine"), "2");
  EXPECT_EQ(Config2::get().serial, 7);
}

// A PIN or proxy password that begins with "00" and goes on like Base64 looks sealed; it is still
// the user's secret and is sealed like any other, while a value sealed elsewhere that this machine
// cannot open is carried through as it is.
TEST(Config2Store, SecretsThatLookSealedAreSealedToo) {
  namespace ps = password_security;
  TempConfigHome home;
  const std::string looks_sealed = "00" + ps::base64_encode(Bytes(24, 0x41));
  Config::set_unlock_pin(looks_sealed);
  Config::set_socks(Socks5Server{"socks5://h:1080", "u", looks_sealed});
  std::string text = read_file(Config2::file());
  EXPECT_EQ(text.find(looks_sealed), std::string::npos) << text;
  Config2 file = on_disk();
  EXPECT_EQ(ps::decrypt_stored_str(file.unlock_pin, ps::kVersion).value, looks_sealed);
  EXPECT_EQ(ps::decrypt_stored_str(file.socks->password, ps::kVersion).value, looks_sealed);
  home.reload();
  EXPECT_EQ(Config::get_unlock_pin(), looks_sealed);
  EXPECT_EQ(Config::get_socks()->password, looks_sealed);

  // Sealed under another machine's key: loaded as its text, written back byte for byte.
  const std::string foreign = "00" + ps::base64_encode(Bytes(60, 7));
  file.unlock_pin = foreign;
  ASSERT_FALSE(write_record_file(Config2::file(), file));
  home.reload();
  EXPECT_EQ(Config::get_unlock_pin(), foreign);
  Config::set_nat_type(3);
  EXPECT_EQ(on_disk().unlock_pin, foreign);
}

// A proxy password longer than the other secrets (an access token) is sealed, not dropped.
TEST(Config2Store, LongProxyPasswordSurvivesARestart) {
  TempConfigHome home;
  const std::string token(600, 't');
  Config::set_socks(Socks5Server{"http://proxy:3128", "u", token});
  EXPECT_EQ(read_file(Config2::file()).find(token), std::string::npos);
  home.reload();
  ASSERT_TRUE(Config::get_socks());
  EXPECT_EQ(Config::get_socks()->password, token);
}

TEST(Config2Store, PlainSecretsInAnOldFileAreEncryptedAtFirstUse) {
  TempConfigHome home;
  write_file(Config2::file(), "unlock_pin = '999'\n[socks]\nproxy = 'p'\npassword = 'plain'\n");
  home.reload();
  EXPECT_EQ(Config::get_unlock_pin(), "999");
  Config2 file = on_disk();
  EXPECT_TRUE(file.unlock_pin.starts_with("00"));
  EXPECT_TRUE(file.socks->password.starts_with("00"));
}

TEST(Config2Accessors, SerialNatTypeAndPin) {
  TempConfigHome home;
  for (auto [stored, read] : {std::pair{0, 3}, {3, 3}, {7, 7}}) {
    Config2 c = Config2::get();
    c.serial = stored;
    Config2::set(c);
    EXPECT_EQ(Config::get_serial(), read);
  }
  Config::set_nat_type(1);
  std::filesystem::remove(Config2::file());
  Config::set_nat_type(1);
  EXPECT_FALSE(std::filesystem::exists(Config2::file()));
  Config::set_unlock_pin("42");
  BUILTIN_SETTINGS.set("disable-unlock-pin", "Y");
  EXPECT_EQ(Config::get_unlock_pin(), "");
  Config::set_unlock_pin("43");
  EXPECT_EQ(Config2::get().unlock_pin, "42");
}

TEST(Config2Accessors, ProxySettingPrecedence) {
  TempConfigHome home;
  OVERRIDE_SETTINGS.set("proxy-url", "over");
  Config::set_socks(Socks5Server{"mine", "", ""});
  EXPECT_FALSE(Config2::get().socks);
  EXPECT_EQ(Config::get_socks(), (Socks5Server{"over", "", ""}));
  OVERRIDE_SETTINGS.set("proxy-url", "");
  EXPECT_TRUE(Config::has_proxy());
  OVERRIDE_SETTINGS.clear();

  DEFAULT_SETTINGS.replace({{"proxy-url", "d"}, {"proxy-username", "du"}, {"proxy-password", "dp"}});
  std::filesystem::remove(Config2::file());
  Config::set_socks(Socks5Server{"d", "du", "dp"});
  EXPECT_FALSE(std::filesystem::exists(Config2::file()));
  EXPECT_EQ(Config::get_socks(), (Socks5Server{"d", "du", "dp"}));
  Config::set_socks(Socks5Server{"x", "", ""});
  EXPECT_EQ(Config::get_socks(), (Socks5Server{"x", "", ""}));
  Config::set_socks(std::nullopt);
  EXPECT_FALSE(Config2::get().socks);
}

TEST(Config2Store, RateLimitedWarningCountsOccurrences) {
  TempConfigHome home;
  LogCapture log;
  // The same limiter serves every store; within 30 seconds only the first is written.
  for (int i = 0; i < 3; ++i) {
    write_file(Config2::file(), "broken = = \n");
    Config::set_option("k", std::to_string(i));
  }
  EXPECT_LE(log.count("Invalid configuration file; saving settings without trust credentials"), 1u);
}

}  // namespace
}  // namespace zqh_common::config
