// test-label: ipc
// Permanent password, unlock PIN and trusted devices from the client side, against a scripted
// server process (its answers, wrong shapes, none at all), and the server side's password
// state rules with and without a preset password in the hard settings.
#include "src/ipc/password.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/translate.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vantor::ipc {

void PrintTo(const Data& d, std::ostream* os) { *os << d.debug_string(); }

namespace {

namespace cfg = zqh_common::config;
using cfg::Config;
using testkit::answer_with;
using testkit::IpcAnswer;
using testkit::IpcResponder;

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}
Data config_of(std::string name, std::optional<std::string> value) {
  return make(Data::Config{{std::move(name), std::move(value)}});
}
const std::string& name_of(const Data& d) { return std::get<0>(std::get<Data::Config>(d.value).value); }

TEST(IpcPassword, UnlockPinLengthAndOrder) {
  testkit::TempConfigHome home;
  const std::string too_short = "Requires at least 4 characters";
  struct Case {
    std::string name;
    std::string pin;
    std::optional<std::string> error;
    std::string stored;
  };
  for (const auto& c : std::vector<Case>{
           {"three letters in spaces", "  abc  ", too_short, ""},
           {"four", " abcd ", {}, "abcd"},
           {"multi-byte characters count once", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", {}, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f"},
           {"two multi-byte characters", "\xc3\xa4\xc3\xb6", too_short, ""},
           {"128", std::string(128, '7'), {}, std::string(128, '7')},
           {"129", std::string(129, '7'), "No more than 128 characters", ""},
           {"empty clears", "", {}, ""},
       }) {
    Config::set_unlock_pin("");
    IpcResponder r([](const Data&) { return IpcAnswer{}; });
    auto result = set_unlock_pin(c.pin, false);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
      EXPECT_TRUE(r.received().empty()) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(r.received(1), std::vector<Data>{config_of("unlock-pin", c.stored)}) << c.name;
    }
    EXPECT_EQ(Config::get_unlock_pin(), c.stored) << c.name;
  }
  // The translated form goes through the translation of the placeholder text.
  auto translated = set_unlock_pin("ab", true);
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error().message, common::translate("Requires at least {4} characters"));
  // With no server process the PIN is stored locally before the send fails.
  EXPECT_FALSE(set_unlock_pin("9876", false));
  EXPECT_EQ(Config::get_unlock_pin(), "9876");
}

TEST(IpcPassword, SetPermanentPasswordOutcomes) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  const std::string salt = "remotesalt";
  auto storage = cfg::make_permanent_password_storage("new secret", salt);
  ASSERT_TRUE(storage);
  struct Case {
    std::string name;
    std::optional<std::string> write_answer;   // the "permanent-password" answer; nothing: another variant
    std::optional<std::string> storage_answer;  // the copy's answer
    std::optional<std::string> error;
    bool copied;
    size_t copy_warnings;
  };
  for (const auto& c : std::vector<Case>{
           {"changed", "Y", *storage + "\n" + salt, {}, true, 0},
           {"changed, answer with spaces", " Y\n", *storage + "\n" + salt, {}, true, 0},
           // The change still counts when its copy fails.
           {"copy without line feed", "Y", "garbage", {}, false, 1},
           {"copy with no value", "Y", std::nullopt, {}, false, 0},
           {"refused", "N", {}, "Changing permanent password was rejected by daemon", false, 0},
           {"other variant", std::nullopt, {}, "Changing permanent password was rejected by daemon", false, 0},
       }) {
    Config::set_permanent_password_storage("", "");
    logs.clear();
    IpcResponder r([&](const Data& d) {
      if (name_of(d) == "permanent-password") {
        if (!c.write_answer) return answer_with(make(Data::Theme{"x"}));
        return answer_with(config_of("permanent-password", c.write_answer));
      }
      return answer_with(config_of(name_of(d), c.storage_answer));
    });
    auto result = set_permanent_password("new secret");
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    }
    EXPECT_EQ(Config::get_permanent_password_storage().first, c.copied ? *storage : "") << c.name;
    EXPECT_EQ(logs.count("Failed to sync permanent password storage from daemon: "
                         "Invalid permanent-password-storage-and-salt payload"),
              c.copy_warnings)
        << c.name;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("new secret"), std::string::npos) << line;
  }
  // No server: the connect error. Disabled locally: nothing is sent.
  EXPECT_FALSE(set_permanent_password("x"));
  cfg::BUILTIN_SETTINGS.set("disable-change-permanent-password", "Y");
  {
    IpcResponder r([](const Data&) { return IpcAnswer{}; });
    auto result = set_permanent_password("x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Changing permanent password is disabled");
    EXPECT_TRUE(r.received().empty());
  }
  cfg::BUILTIN_SETTINGS.clear();
}

TEST(IpcPassword, StorageCopyAndStateQuery) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  auto storage = cfg::make_permanent_password_storage("pw", "s1");
  ASSERT_TRUE(storage);
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::optional<std::string> error;
    std::pair<std::string, std::string> stored;
  };
  for (const auto& c : std::vector<Case>{
           {"storage and salt", *storage + "\ns1", {}, {*storage, "s1"}},
           // Empty storage travels as a text that begins with the line feed; the store decides.
           {"empty storage", "\ns2", {}, {"", "s2"}},
           {"no line feed", "s3", "Invalid permanent-password-storage-and-salt payload", {"", "local"}},
           {"not current storage", "plain\ns4", "Invalid permanent password storage sync payload", {"", "local"}},
           {"no value", std::nullopt, {}, {"", "local"}},
       }) {
    Config::set_permanent_password_storage("", "");
    Config::set_salt("local");
    IpcResponder r([&](const Data& d) { return answer_with(config_of(name_of(d), c.value)); });
    auto result = get_permanent_password_storage_and_salt();
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message;
    }
    EXPECT_EQ(Config::get_permanent_password_storage(), c.stored) << c.name;
  }

  for (const auto& [answer, set] : std::vector<std::pair<std::string, bool>>{{" Y ", true}, {"N", false}, {"y", false}}) {
    IpcResponder r([&](const Data& d) { return answer_with(config_of(name_of(d), answer)); });
    EXPECT_EQ(is_permanent_password_set(), set) << answer;
  }
  EXPECT_FALSE(is_permanent_password_set());
  EXPECT_EQ(logs.count("Failed to query permanent password state from daemon"), 1u);
}

TEST(IpcPassword, TrustedDeviceManagementAnswers) {
  testkit::TempConfigHome home;
  TrustedDeviceResponse done;
  done.value = TrustedDeviceResponse::Done{};
  TrustedDeviceResponse devices;
  devices.value = TrustedDeviceResponse::Devices{R"({"devices":[]})"};
  TrustedDeviceRequest list;
  list.value = TrustedDeviceRequest::List{};
  TrustedDeviceRequest clear;
  clear.value = TrustedDeviceRequest::Clear{};
  const std::string invalid = "Invalid trusted-device management response";
  struct Case {
    std::string name;
    TrustedDeviceRequest request;
    Data answer;
    std::optional<std::string> text;
    std::optional<std::string> error;
  };
  for (const auto& c : std::vector<Case>{
           {"list", list, make(Data::TrustedDeviceResponse{devices}), R"({"devices":[]})", {}},
           {"list answered done", list, make(Data::TrustedDeviceResponse{done}), {}, invalid},
           {"clear", clear, make(Data::TrustedDeviceResponse{done}), "", {}},
           {"clear answered with devices", clear, make(Data::TrustedDeviceResponse{devices}), {}, invalid},
           {"refused", clear, make(Data::TrustedDeviceResponse{ResultError{"Select at least one trusted device"}}), {},
            "Select at least one trusted device"},
           {"other variant", list, make(Data::Options{std::nullopt}), {},
            "The host did not confirm the trusted-device operation"},
       }) {
    IpcResponder r([&](const Data&) { return answer_with(c.answer); });
    auto result = vantor::testing::run_task(send_trusted_device_management(c.request));
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message, *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(*result, *c.text) << c.name;
    }
    EXPECT_EQ(r.received(), std::vector<Data>{make(Data::TrustedDeviceManagement{c.request})}) << c.name;
  }
}

TEST(IpcPassword, ServerSideStateWithAndWithoutAPreset) {
  testkit::TempConfigHome home;
  Config::set_salt("salt");
  // No preset, nothing stored: a new non-empty password replaces the (absent) credential.
  EXPECT_FALSE(permanent_password_is_set());
  EXPECT_FALSE(permanent_password_is_preset());
  EXPECT_TRUE(verify_permanent_password("anything"));
  EXPECT_FALSE(verify_permanent_password(""));

  for (const std::string& preset :
       {std::string("preset"), "00" + zqh_common::password_security::base64_encode(
                                           zqh_common::password_security::sha256_concat("preset", "salt"))}) {
    cfg::HARD_SETTINGS.set("password", preset);
    EXPECT_TRUE(permanent_password_is_set()) << preset;
    EXPECT_TRUE(permanent_password_is_preset()) << preset;
    // Setting the preset itself replaces nothing; anything else does.
    EXPECT_FALSE(verify_permanent_password("preset")) << preset;
    EXPECT_TRUE(verify_permanent_password("other")) << preset;
  }

  ASSERT_TRUE(Config::set_permanent_password("stored"));
  EXPECT_TRUE(permanent_password_is_set());
  EXPECT_FALSE(permanent_password_is_preset());
  EXPECT_TRUE(verify_permanent_password("preset"));
  cfg::BUILTIN_SETTINGS.set("disable-change-permanent-password", "Y");
  EXPECT_FALSE(verify_permanent_password("other"));
  cfg::BUILTIN_SETTINGS.clear();
  cfg::HARD_SETTINGS.clear();
}

}  // namespace
}  // namespace vantor::ipc
