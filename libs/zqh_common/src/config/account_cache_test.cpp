// test-label: config
// Address-book and group caches (JSON, compressed and sealed at rest) and the status map.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/zqh_common/src/config/account_cache.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

using vantor::testkit::LogCapture;
using vantor::testkit::python_read_toml;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

fs::path ab_file() { return Config::path("Vantor_ab"); }

TEST(AccountCache, MissingCachesGiveTheEmptyForms) {
  TempConfigHome home;
  EXPECT_EQ(Ab::load().to_json(), R"({"ab_entries":[]})");
  EXPECT_EQ(Group::load().to_json(), R"({"users":[],"peers":[],"device_groups":[]})");
}

TEST(AccountCache, RoundTripDropsUnknownKeysAndIsSealedAtRest) {
  TempConfigHome home;
  std::string text =
      R"({"access_token":"tok","extra":{"x":[1]},"ab_entries":[{"guid":"g","name":"My address book",)"
      R"("tags":["t"],"peers":[{"id":"p1","hash":"aGFzaA==","tags":[],"zzz":1}],"tag_colors":"{}"}]})";
  Ab::store(text);
  std::string raw = read_file(ab_file());
  EXPECT_EQ(raw.find("tok"), std::string::npos);
  Ab ab = Ab::load();
  EXPECT_EQ(ab.access_token, "tok");
  ASSERT_EQ(ab.ab_entries.size(), 1u);
  EXPECT_TRUE(ab.ab_entries[0].personal());
  EXPECT_EQ(ab.to_json(),
            R"({"access_token":"tok","ab_entries":[{"guid":"g","name":"My address book","peers":)"
            R"([{"id":"p1","hash":"aGFzaA==","tags":[]}],"tags":["t"],"tag_colors":"{}"}]})");
  EXPECT_TRUE(fs::exists(ab_file()));
  Ab::remove();
  EXPECT_FALSE(fs::exists(ab_file()));
  Ab::remove();  // a missing file is fine
}

TEST(AccountCache, LenientAndUnreadableShapes) {
  struct Case {
    const char* text;
    bool readable;
    const char* json;  // the record read back, when readable
  } cases[] = {
      {R"({"access_token":"t","ab_entries":"x"})", true, R"({"access_token":"t","ab_entries":[]})"},
      {R"({"access_token":5,"ab_entries":[{"name":"n"}]})", true,
       R"({"ab_entries":[{"name":"n","peers":[],"tags":[]}]})"},
      {R"({"access_token":"a","access_token":"b"})", false, nullptr},
      {R"(["t", []])", true, R"({"access_token":"t","ab_entries":[]})"},
      {R"(["t", [], 3])", false, nullptr},
      {R"({"access_token":{"a":1}})", false, nullptr},
      {R"({"ab_entries":[{"tags":["a", 5]}]})", true, R"({"ab_entries":[{"peers":[],"tags":[]}]})"},
      {R"({"ab_entries":[{"tags":[5, "a"]}]})", false, nullptr},
      {R"({"ab_entries":[1]})", true, R"({"ab_entries":[]})"},
      {R"({"ab_entries":[1, {}]})", false, nullptr},
      {R"({"ab_entries":[["g","n"]]})", true, R"({"ab_entries":[{"guid":"g","name":"n","peers":[],"tags":[]}]})"},
      {"", false, nullptr},
      {R"({} x)", false, nullptr},
  };
  for (const auto& c : cases) {
    auto ab = Ab::from_json(c.text);
    EXPECT_EQ(ab.has_value(), c.readable) << c.text;
    if (ab && c.json) {
      EXPECT_EQ(ab->to_json(), c.json) << c.text;
    }
  }
}

TEST(AccountCache, UnreadableCacheIsDeleted) {
  TempConfigHome home;
  Ab::store("");
  EXPECT_EQ(Ab::load(), Ab{});
  EXPECT_FALSE(fs::exists(ab_file()));

  Ab::store(R"({"access_token":"t"})");
  std::string raw = read_file(ab_file());
  raw[raw.size() / 2] ^= 1;
  write_file(ab_file(), raw);
  EXPECT_EQ(Ab::load(), Ab{});
  EXPECT_FALSE(fs::exists(ab_file()));
}

// A load that finds an unreadable file deletes only that file: a store that put a new cache in
// its place meanwhile keeps it. Loads run beside stores, the last store must survive.
TEST(AccountCache, ALoadBesideAStoreNeverDeletesTheNewCache) {
  TempConfigHome home;
  const std::string text = R"({"ab_entries":[{"guid":"g","name":"My address book","peers":[],"tags":[],"tag_colors":"{}"}]})";
  for (int round = 0; round < 200; ++round) {
    std::error_code ec;
    fs::remove(ab_file(), ec);
    std::atomic<bool> stored{false};
    std::thread loader([&] {
      while (!stored) (void)Ab::load();
    });
    Ab::store(text);
    stored = true;
    loader.join();
    ASSERT_TRUE(fs::exists(ab_file())) << "round " << round;
    ASSERT_EQ(Ab::load().ab_entries.size(), 1u) << "round " << round;
  }
}

TEST(AccountCache, GroupKeepsDeviceGroupName) {
  TempConfigHome home;
  Group::store(R"({"access_token":"t","users":[{"name":"u","display_name":"U"}],)"
               R"("peers":[{"id":"1","login_name":"l","device_group_name":"g1"}],"device_groups":[{"name":"g1"}]})");
  Group g = Group::load();
  ASSERT_EQ(g.peers.size(), 1u);
  EXPECT_EQ(g.peers[0].device_group_name, "g1");
  EXPECT_EQ(g.to_json(),
            R"({"access_token":"t","users":[{"name":"u","display_name":"U"}],"peers":[{"id":"1",)"
            R"("login_name":"l","device_group_name":"g1"}],"device_groups":[{"name":"g1"}]})");
}

TEST(AccountCache, PersonalBookNames) {
  for (auto [name, personal] : {std::pair{"My address book", true}, {"Legacy address book", true},
                                {"my address book", false}, {"My address book ", false}, {"", false}}) {
    AbEntry e;
    e.name = name;
    EXPECT_EQ(e.personal(), personal) << name;
  }
}

TEST(AccountCache, OversizedAddressBookIsRefused) {
  TempConfigHome home;
  LogCapture log;
  // Random bytes do not compress: well over the limit after compression.
  std::string big(kMaxCompressedCache + 1024, '\0');
  uint64_t x = 88172645463325252ull;
  for (auto& c : big) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  Ab::store(big);
  EXPECT_EQ(log.count("ab data too large, "), 1u);
  EXPECT_FALSE(fs::exists(ab_file()));
}

TEST(StatusTest, SetWritesOnlyOnChange) {
  TempConfigHome home;
  fs::path file = Config::file_with_suffix("_status");
  Status::set("sysinfo_hash", "");
  EXPECT_FALSE(fs::exists(file));
  Status::set("sysinfo_hash", "abc");
  EXPECT_EQ(Status::get("sysinfo_hash"), "abc");
  fs::remove(file);
  Status::set("sysinfo_hash", "abc");
  EXPECT_FALSE(fs::exists(file));
  Status::set("sysinfo_ver", "1'2");
  auto py = python_read_toml(file);
  EXPECT_EQ(py["values"]["sysinfo_ver"], "1'2");
  home.reload();
  EXPECT_EQ(Status::get("sysinfo_hash"), "abc");
  EXPECT_EQ(Status::get("absent"), "");
}

}  // namespace
}  // namespace zqh_common::config
