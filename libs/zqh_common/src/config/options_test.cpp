// test-label: config
// Option lookup precedence, the save guard, boolean reading, built-in settings and the
// verification policy that reads options.

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::TempConfigHome;

TEST(OptionBool, KeyRules) {
  struct Case {
    const char* key;
    const char* value;
    bool expected;
  } cases[] = {
      {"enable-audio", "", true},        {"enable-audio", "n", true},
      {"enable-audio", "N", false},      {"allow-websocket", "", false},
      {"allow-websocket", "y", false},   {"allow-websocket", "Y", true},
      {"allow-", "Y", true},             {"allow-", "", false},
      {"stop-service", "", false},       {"direct-server", "Y", true},
      {"force-always-relay", "N", false}, {"some-key", "", true},
      {"some-key", "N", false},          {"some-key", "anything", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(option_value_to_bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
}

TEST(OptionLookup, OverrideThenStoredThenDefault) {
  TempConfigHome home;
  Config::set_option("k", "stored");
  DEFAULT_SETTINGS.set("k", "default");
  EXPECT_EQ(Config::get_option("k"), "stored");
  OVERRIDE_SETTINGS.set("k", "");
  EXPECT_EQ(Config::get_option("k"), "");  // present even when empty
  OVERRIDE_SETTINGS.clear();
  Config::set_option("k", "");
  EXPECT_EQ(Config::get_option("k"), "default");
  EXPECT_EQ(Config::get_option("absent"), "");
  EXPECT_TRUE(Config::get_bool_option("enable-audio"));
  EXPECT_TRUE(Config::get_bool_option("absent"));
  EXPECT_FALSE(Config::get_bool_option("allow-websocket"));
  EXPECT_FALSE(Config::get_bool_option("stop-service"));
}

TEST(OptionLookup, GetOptionsMergesInOrder) {
  TempConfigHome home;
  DEFAULT_SETTINGS.replace({{"a", "da"}, {"b", "db"}, {"c", "dc"}});
  Config::set_option("b", "sb");
  Config::set_option("c", "sc");
  OVERRIDE_SETTINGS.replace({{"c", "oc"}});
  EXPECT_EQ(Config::get_options(), (OptionMap{{"a", "da"}, {"b", "sb"}, {"c", "oc"}}));
}

TEST(OptionStore, WritesOnlyOnRealChanges) {
  TempConfigHome home;
  auto file = Config2::file();
  // Whether the action writes the file: remove it first, look after.
  auto writes_file = [&](auto&& action) {
    std::filesystem::remove(file);
    action();
    return std::filesystem::exists(file);
  };
  Config::set_option("x", "1");
  DEFAULT_SETTINGS.set("x", "d");
  // The default value removes the stored entry and writes once; again, nothing.
  EXPECT_TRUE(writes_file([] { Config::set_option("x", "d"); }));
  EXPECT_EQ(Config2::get().options.count("x"), 0u);
  EXPECT_FALSE(writes_file([] { Config::set_option("x", "d"); }));
  // Empty value for an absent key, or the same value again: nothing.
  EXPECT_FALSE(writes_file([] { Config::set_option("y", ""); }));
  Config::set_option("y", "v");
  EXPECT_FALSE(writes_file([] { Config::set_option("y", "v"); }));
  // An overridden key is never stored; a stale entry is removed.
  OVERRIDE_SETTINGS.set("y", "o");
  EXPECT_TRUE(writes_file([] { Config::set_option("y", "new"); }));
  EXPECT_EQ(Config2::get().options.count("y"), 0u);
  EXPECT_FALSE(writes_file([] { Config::set_option("y", "newer"); }));
}

TEST(OptionStore, SetOptionsFiltersAndComparesWholeMap) {
  TempConfigHome home;
  DEFAULT_SETTINGS.set("d", "dv");
  OVERRIDE_SETTINGS.set("o", "ov");
  Config::set_options({{"a", "1"}, {"d", "dv"}, {"o", "x"}, {"e", ""}});
  EXPECT_EQ(Config2::get().options, (OptionMap{{"a", "1"}, {"e", ""}}));
  std::filesystem::remove(Config2::file());
  Config::set_options({{"a", "1"}, {"e", ""}, {"d", "dv"}});
  EXPECT_FALSE(std::filesystem::exists(Config2::file()));
  Config::set_options({});
  EXPECT_TRUE(Config2::get().options.empty());
  EXPECT_TRUE(std::filesystem::exists(Config2::file()));
}

TEST(BuiltinSettings, AbsentKeysReadFalse) {
  TempConfigHome home;
  EXPECT_FALSE(Config::no_register_device());
  EXPECT_FALSE(Config::is_disable_change_permanent_password());
  EXPECT_FALSE(Config::is_disable_change_id());
  EXPECT_FALSE(Config::is_disable_unlock_pin());
  BUILTIN_SETTINGS.replace({{"register-device", "N"}, {"disable-change-id", "y"}});
  EXPECT_TRUE(Config::no_register_device());
  EXPECT_FALSE(Config::is_disable_change_id());
}

TEST(HardSettings, ExactValuesOnly) {
  TempConfigHome home;
  HARD_SETTINGS.replace({{"conn-type", "Incoming"}, {"k", "y"}});
  EXPECT_FALSE(is_incoming_only());
  EXPECT_FALSE(is_outgoing_only());
  EXPECT_FALSE(is_hard_option_yes("k"));
  HARD_SETTINGS.replace({{"conn-type", "outgoing"}, {"k", "Y"}});
  EXPECT_TRUE(is_outgoing_only());
  EXPECT_TRUE(is_hard_option_yes("k"));
  EXPECT_EQ(Config::get_hard_password_and_salt(), std::make_pair(std::string(), std::string()));
}

TEST(Verification, TemporaryPasswordShape) {
  TempConfigHome home;
  struct Case {
    const char* length;
    const char* numeric;
    size_t expected_len;
    bool digits;
  } cases[] = {{"12", "", 6, false}, {"8", "", 8, false}, {"10", "Y", 10, true},
               {"", "y", 6, false}};
  for (const auto& c : cases) {
    Config::set_option("temporary-password-length", c.length);
    Config::set_option("allow-numeric-one-time-password", c.numeric);
    std::string pw = new_temporary_password();
    EXPECT_EQ(pw.size(), c.expected_len) << c.length;
    std::string_view alphabet = c.digits ? "0123456789" : kSaltAlphabet;
    for (char ch : pw) EXPECT_NE(alphabet.find(ch), std::string_view::npos) << pw;
  }
  update_temporary_password();
  EXPECT_EQ(get_temporary_password(), get_temporary_password());
}

TEST(Verification, PolicyOptions) {
  TempConfigHome home;
  EXPECT_TRUE(temporary_password_enabled());
  EXPECT_TRUE(permanent_password_enabled());
  EXPECT_TRUE(has_valid_password());
  Config::set_option("approve-mode", "Password");
  EXPECT_EQ(approve_mode(), 0);
  Config::set_option("approve-mode", "click");
  EXPECT_EQ(approve_mode(), 2);
  Config::set_option("allow-hide-cm", "Y");
  Config::set_option("verification-method", "use-permanent-password");
  EXPECT_FALSE(hide_cm());
  EXPECT_FALSE(temporary_password_enabled());
  EXPECT_FALSE(has_valid_password());  // no permanent password stored
  Config::set_option("approve-mode", "password");
  EXPECT_TRUE(hide_cm());
  Config::set_option("verification-method", "use-temporary-password");
  EXPECT_FALSE(permanent_password_enabled());
}

}  // namespace
}  // namespace zqh_common::config
