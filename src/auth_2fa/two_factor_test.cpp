// test-label: account
// The second factor's settings: the stored forms, what is read and refused, and codes equal to
// an independent authenticator's (oathtool) within one step either way.

#include "src/auth_2fa/two_factor.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::auth_2fa {
namespace {

using namespace std::chrono;
namespace ps = zqh_common::password_security;
using zqh_common::config::Config;

std::vector<uint8_t> plain_secret(size_t size) {
  std::vector<uint8_t> secret(size);
  for (size_t i = 0; i < size; ++i) secret[i] = static_cast<uint8_t>(0x30 + i * 7);
  return secret;
}

std::vector<uint8_t> sealed(const std::vector<uint8_t>& plain) {
  return ps::encrypt_stored_bytes(plain, ps::kVersion, ps::kRecordFieldLimit);
}

std::string stored_totp(size_t secret_size = 20, uint32_t digits = 6, std::string name = "123456789") {
  return totp_info_to_json({name, sealed(plain_secret(secret_size)), digits, 1766000000000});
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

class TwoFactorTest : public ::testing::Test {
 protected:
  testkit::TempConfigHome home_;
};

TEST_F(TwoFactorTest, StoredRecordsReadBackInBothForms) {
  TOTPInfo info{"id1", {1, 2, 255}, 6, -5};
  const std::string text = totp_info_to_json(info);
  EXPECT_EQ(text, R"({"name":"id1","secret":[1,2,255],"digits":6,"created_at":-5})");
  for (const std::string& form : {text, std::string(R"( ["id1",[1,2,255],6,-5] )"),
                                  std::string(R"({"created_at":-5,"extra":{"a":[1]},"digits":6,"secret":[1,2,255],"name":"id1"})")}) {
    auto read = totp_info_from_json(form);
    ASSERT_TRUE(read) << form << ": " << read.error().message;
    EXPECT_EQ(read->name, "id1");
    EXPECT_EQ(read->secret, info.secret);
    EXPECT_EQ(read->digits, 6u);
    EXPECT_EQ(read->created_at, -5);
  }
  EXPECT_EQ(telegram_bot_to_json({{0x30, 0x30}, "-100", "not stored"}), R"({"token":[48,48],"chat_id":"-100"})");

  struct Case {
    const char* text;
    const char* reason;  // part of the error
  } refused[] = {
      {R"({"name":"a","secret":[1],"digits":6})", "`created_at`"},
      {R"({"name":"a","secret":[1],"digits":6,"digits":7,"created_at":0})", "`digits`"},
      {R"(["a",[1],6])", "length"},
      {R"({"name":"a","secret":[256],"digits":6,"created_at":0})", "`secret`"},
      {R"({"name":"a","secret":"0011","digits":6,"created_at":0})", "`secret`"},
      {R"({"name":"a","secret":[1],"digits":-6,"created_at":0})", "`digits`"},
      {R"({"name":"a","secret":[1],"digits":6,"created_at":0} x)", ""},
      {"", ""},
  };
  for (const auto& c : refused) {
    auto read = totp_info_from_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message.find(c.reason), std::string::npos) << c.text << ": " << read.error().message;
  }
}

TEST_F(TwoFactorTest, OnlyAnEncryptedWithinRangeSettingGivesAGenerator) {
  EXPECT_FALSE(get_2fa());  // unset
  Config::set_option(kTotpOption, stored_totp());
  EXPECT_TRUE(get_2fa());

  struct Case {
    const char* name;
    std::string stored;
    bool works;
  } cases[] = {
      {"8 digits, 20 bytes", stored_totp(20, 8), true},
      {"16 bytes", stored_totp(16), true},
      {"5 digits", stored_totp(20, 5), false},
      {"9 digits", stored_totp(20, 9), false},
      {"15 bytes", stored_totp(15), false},
      {"a colon in the name", stored_totp(20, 6, "a:b"), false},
      {"the plain secret", totp_info_to_json({"id", plain_secret(20), 6, 0}), false},
      {"another machine's ciphertext", totp_info_to_json({"id", {'0', '0', 'A', 'A', 'A', 'A'}, 6, 0}), false},
      {"digits twice",
       R"({"name":"id","secret":)" + nlohmann::json(sealed(plain_secret(20))).dump() +
           R"(,"digits":6,"digits":6,"created_at":0})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(get_2fa(c.stored).has_value(), c.works) << c.name;
  auto plain = decode_totp_info(totp_info_to_json({"id", plain_secret(20), 6, 0}));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "decrypt_vec_or_original 2fa secret failed");
}

TEST_F(TwoFactorTest, CodesMatchAnIndependentAuthenticatorWithOneStepOfSkew) {
  auto oathtool = testkit::find_program("oathtool");
  if (!oathtool) VANTOR_SKIP_UNLESS_CI("oathtool is not installed");
  const auto secret = plain_secret(20);
  auto totp = totp_from_info({"id", secret, 8, 0});
  ASSERT_TRUE(totp);
  const auto at = system_clock::time_point(seconds(1766000012));
  testkit::ChildProcess tool({oathtool->string(), "--totp=sha1", "--digits=8", "--time-step-size=30s",
                              "--now=@1766000012", hex(secret)});
  auto expected = tool.read_line(seconds(10));
  ASSERT_TRUE(expected);
  EXPECT_EQ(totp->generate(at), *expected);

  for (int step : {-1, 0, 1}) EXPECT_TRUE(totp->check(totp->generate(at + seconds(30 * step)), at)) << step;
  for (int step : {-2, 2}) EXPECT_FALSE(totp->check(totp->generate(at + seconds(30 * step)), at)) << step;
  EXPECT_FALSE(totp->check("", at));
  EXPECT_FALSE(totp->check(expected->substr(1), at));
}

TEST_F(TwoFactorTest, TheBotIsUnsetReadableOrAnError) {
  auto none = get_telegram_bot();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::string token = "123:secret-token";
  Config::set_option(kBotOption, telegram_bot_to_json({sealed({token.begin(), token.end()}), "42", ""}));
  auto bot = get_telegram_bot();
  ASSERT_TRUE(bot && *bot);
  EXPECT_EQ((*bot)->token_text, token);
  EXPECT_EQ((*bot)->chat_id, "42");

  struct Case {
    const char* name;
    std::string stored;
    const char* error;  // part of it
  } cases[] = {
      {"empty object", "{}", "`token`"},
      {"plain token", telegram_bot_to_json({{'1', '2', '3'}, "42", ""}), "decrypt_vec_or_original telegram bot token failed"},
      {"not UTF-8", telegram_bot_to_json({sealed({0xff, 0xfe, 0x41}), "42", ""}), "UTF-8"},
  };
  for (const auto& c : cases) {
    Config::set_option(kBotOption, c.stored);
    auto refused = get_telegram_bot();
    ASSERT_FALSE(refused) << c.name;
    EXPECT_NE(refused.error().message.find(c.error), std::string::npos) << c.name << ": " << refused.error().message;
  }
}

}  // namespace
}  // namespace vantor::auth_2fa
