// test-label: config
// Version numbers, the ID format rule, file times and small helpers.

#include "libs/zqh_common/src/lib/common.h"

#include <gtest/gtest.h>

#include "tests/fixtures/config_home.h"

namespace zqh_common {
namespace {

// Two refusals are told apart: a bad form or a part over 65535 gives the first text, while a
// well-formed id whose parts are all zero gives the second. A leading "v" is cut off but "V" is
// refused, and leading zeros stay, so "1.4.007" comes back as written.
TEST(Common, DisplayVersionOfAReleaseId) {
  const std::string not_stable = "Release id is not a stable display version: ";
  const std::string invalid = "Release id has invalid display version: ";
  struct Case {
    const char* release_id;
    const char* version;  // empty: refused with `error` + the release id
    std::string error;
  } cases[] = {
      {"v1.4.2", "1.4.2", ""},       {"1.4.2", "1.4.2", ""},         {"v0.0.1", "0.0.1", ""},
      {"1.4.65535", "1.4.65535", ""}, {"1.4.007", "1.4.007", ""},    {"1.4", "", not_stable},
      {"1.4.2-beta", "", not_stable}, {"1.70000.2", "", not_stable}, {"1.4.2.0", "", not_stable},
      {"vv1.4.2", "", not_stable},    {"1..2", "", not_stable},      {"", "", not_stable},
      {"V1.4.2", "", not_stable},     {"0.0.0", "", invalid},        {"v0.00.0", "", invalid},
  };
  for (const auto& c : cases) {
    auto version = display_version_of_release_id(c.release_id);
    if (c.error.empty()) {
      ASSERT_TRUE(version) << c.release_id;
      EXPECT_EQ(*version, c.version);
    } else {
      ASSERT_FALSE(version) << c.release_id;
      EXPECT_EQ(version.error().message, c.error + c.release_id);
    }
  }
}

// "1.2.3" is 1 * 1000000 + 2 * 1000 + 3 * 10 = 1002030, and "-2" adds 2 to the 1004010 of "1.4.1".
// The weights depend on how many parts there are, so "1.10" gives 1 * 1000 + 10 * 10 = 1100 and
// sorts below "1.2.3".
TEST(Common, VersionNumbers) {
  struct Case {
    const char* text;
    int64_t number;
  } cases[] = {{"1.2.3", 1002030}, {"1.4.0", 1004000},   {"1.4.1-2", 1004012}, {"1.10", 1100},
               {"2", 20},          {"1.2.3-a", 1002030}, {"1.2.3-4-5", 1002034}, {"", 0},
               {"abc", 0},         {"1.2.3-", 1002030}};
  for (const auto& c : cases) EXPECT_EQ(get_version_number(c.text), c.number) << c.text;
  EXPECT_LT(get_version_number("1.4.0"), get_version_number("1.4.1-2"));
}

// The total length runs from 6 to 16: five and seventeen letters are refused, sixteen pass.
TEST(Common, IdFormat) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {{"abcdef", true},           {"abcde", false},           {"1abcdef", false},
               {"abcdefghijklmnop", true}, {"abcdefghijklmnopq", false}, {"ab-cd_ef", true},
               {"ab.cdef", false},         {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_id_format(c.id), c.valid) << c.id;
}

TEST(Common, WebSocketUrls) {
  EXPECT_TRUE(is_websocket_url("ws://"));
  EXPECT_TRUE(is_websocket_url("wss://host:1/ws/id"));
  EXPECT_FALSE(is_websocket_url("ws:/"));
  EXPECT_FALSE(is_websocket_url("WS://host"));
}

TEST(Common, FileTimesAndRandom) {
  vantor::testkit::TempConfigHome home;
  auto file = home.root() / "f";
  vantor::testkit::write_file(file, "x");
  auto t = get_modified_time(file);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - t), std::chrono::minutes(1));
  EXPECT_EQ(get_modified_time(home.root() / "missing"), std::chrono::system_clock::time_point{});
  // Later than the epoch, so at least one of the two times could be read.
  EXPECT_GT(get_exe_time(), std::chrono::system_clock::time_point{});
  // 15 bits give at most 32767.
  for (int i = 0; i < 100; ++i) EXPECT_LT(time_seeded_rand15(), 32768u);
}

}  // namespace
}  // namespace zqh_common
