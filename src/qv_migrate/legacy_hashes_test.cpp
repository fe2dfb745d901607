// test-label: account
// The previous agent's hash file: which files and entries are read, and what only shrinks the
// answer.

#include "src/qv_migrate/legacy_hashes.h"

#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vantor::qv_migrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string b64(size_t size, uint8_t fill) {
  std::vector<uint8_t> bytes(size, fill);
  return zqh_common::password_security::base64_encode(bytes);
}

json entry(json iterations, std::string salt = b64(32, 1), std::string hash = b64(32, 2)) {
  return {{"iterations", iterations}, {"salt", salt}, {"hash", hash}};
}

class LegacyHashFile : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    fs::create_directories(legacy_hash_file_path().parent_path());
    std::ofstream(legacy_hash_file_path(), std::ios::binary) << text;
  }
  void write(const json& value) { write(value.dump()); }

  testkit::TempConfigHome home_;
};

TEST_F(LegacyHashFile, EntriesOutsideTheRulesAreSkipped) {
  struct Case {
    const char* name;
    json item;
    bool kept;
  } cases[] = {
      {"lowest count", entry(100000), true},
      {"highest count", entry(1000000), true},
      {"count too low", entry(99999), false},
      {"count too high", entry(1000001), false},
      {"fractional count", entry(100000.0), false},
      {"negative count", entry(-5), false},
      {"count as text", entry("100000"), false},
      {"31-byte salt", entry(100000, b64(31, 1)), false},
      {"33-byte hash", entry(100000, b64(32, 1), b64(33, 2)), false},
      {"spaces and a line feed around", entry(100000, "  " + b64(32, 1) + "\n", "\t" + b64(32, 2) + " "), true},
      {"URL-safe alphabet", entry(100000, b64(32, 0xfb), b64(32, 2)), true},
      {"missing hash", {{"iterations", 100000}, {"salt", b64(32, 1)}}, false},
      {"not an object", json::array({100000, b64(32, 1), b64(32, 2)}), false},
  };
  for (const auto& c : cases) {
    write(json{{"legacy", json::array({c.item})}, {"other", 1}});
    EXPECT_EQ(load_previous_password_hashes().size(), c.kept ? 1u : 0u) << c.name;
  }
  std::string urlsafe = b64(32, 0xfb);
  std::replace(urlsafe.begin(), urlsafe.end(), '+', '-');
  std::replace(urlsafe.begin(), urlsafe.end(), '/', '_');
  write(json{{"legacy", json::array({entry(100000, urlsafe)})}});
  EXPECT_TRUE(load_previous_password_hashes().empty()) << "only the standard alphabet";
}

TEST_F(LegacyHashFile, DuplicatesCountOnceAndEightAtMost) {
  json items = json::array({entry(100000), entry(100000)});
  for (int i = 0; i < 10; ++i) items.push_back(entry(200000 + i));
  write(json{{"legacy", items}});
  auto entries = load_previous_password_hashes();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].iterations, 100000u);
  EXPECT_EQ(entries[1].iterations, 200000u);
  EXPECT_EQ(entries[7].iterations, 200006u);
  std::array<uint8_t, 32> ones{};
  ones.fill(1);
  EXPECT_EQ(entries[0].salt, ones);
}

TEST_F(LegacyHashFile, OnlyASmallRegularFileOfTheRightFormIsRead) {
  EXPECT_FALSE(has_previous_password_hashes());  // no file

  const std::string valid = json{{"legacy", json::array({entry(100000)})}}.dump();
  auto padded = [&](size_t size) { return valid + std::string(size - valid.size(), ' '); };
  write(padded(kLegacyHashFileLimit));
  EXPECT_TRUE(has_previous_password_hashes()) << "16384 bytes";
  write(padded(kLegacyHashFileLimit + 1));
  EXPECT_FALSE(has_previous_password_hashes()) << "16385 bytes";

  for (const std::string& text : {std::string("[") + valid + "]", std::string(R"({"legacy":{"a":1}})"),
                                  valid + " x", std::string("")}) {
    write(text);
    EXPECT_FALSE(has_previous_password_hashes()) << text;
  }

  const fs::path elsewhere = home_.root() / "elsewhere.json";
  std::ofstream(elsewhere) << valid;
  fs::remove(legacy_hash_file_path());
  fs::create_symlink(elsewhere, legacy_hash_file_path());
  EXPECT_FALSE(has_previous_password_hashes()) << "a link";
}

}  // namespace
}  // namespace vantor::qv_migrate
