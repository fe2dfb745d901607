// test-label: config
// "--import-config": which of the two records replaces this user's, by the files' times.

#include "src/core_main/import_config.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

namespace vantor::core_main {
namespace {

namespace cfg = zqh_common::config;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::LogCapture;
using testkit::TempConfigHome;

TEST(ImportConfig, CompanionReplacesEveryTomlInThePath) {
  EXPECT_EQ(companion_config_path("/x/Vantor.toml"), "/x/Vantor2.toml");
  EXPECT_EQ(companion_config_path("/a.toml.d/x.toml"), "/a2.toml.d/x2.toml");
  EXPECT_EQ(companion_config_path("/x/plain"), "/x/plain");
}

// A source pair beside this user's records, each file at a chosen time.
struct ImportRig {
  TempConfigHome home;
  LogCapture logs;
  fs::path source = home.root() / "old" / "Vantor.toml";
  fs::path companion = home.root() / "old" / "Vantor2.toml";
  fs::file_time_type exe = fs::file_time_type::clock::now();

  ImportRig() {
    fs::create_directories(source.parent_path());
    exe = fs::file_time_type::clock::from_sys(zqh_common::get_exe_time());
    cfg::Config mine;
    mine.id = "111111111";
    mine.key_pair.secret_key.assign(64, 1);
    mine.key_pair.public_key.assign(32, 2);
    EXPECT_FALSE(cfg::write_record_file(cfg::Config::file(), mine));
    cfg::Config2 mine2;
    mine2.options["mine"] = "Y";
    EXPECT_FALSE(cfg::write_record_file(cfg::Config2::file(), mine2));
  }
  void write_source(const std::string& id, bool with_key) {
    cfg::Config c;
    c.id = id;
    if (with_key) {
      c.key_pair.secret_key.assign(64, 7);
      c.key_pair.public_key.assign(32, 9);
    }
    ASSERT_FALSE(cfg::write_record_file(source, c));
  }
  void write_companion() {
    cfg::Config2 c2;
    c2.rendezvous_server = "rs.example:21116";
    c2.options["imported"] = "Y";
    ASSERT_FALSE(cfg::write_record_file(companion, c2));
  }
  // Times relative to the executable's.
  void times(fs::path path, std::chrono::seconds from_exe) { fs::last_write_time(path, exe + from_exe); }

  std::string current_id() {
    cfg::Config c;
    EXPECT_FALSE(cfg::read_record_file(cfg::Config::file(), c));
    return c.id;
  }
  bool companion_imported() {
    cfg::Config2 c2;
    EXPECT_FALSE(cfg::read_record_file(cfg::Config2::file(), c2));
    return c2.options.contains("imported");
  }
};

TEST(ImportConfig, BothRecordsOfAnEarlierCopyReplaceOurs) {
  ImportRig rig;
  rig.write_source("222222222", true);
  rig.write_companion();
  rig.times(cfg::Config::file(), -2h);
  rig.times(cfg::Config2::file(), -2h);
  rig.times(rig.source, -1h);
  rig.times(rig.companion, -1h);
  import_config(rig.source.string());
  EXPECT_EQ(rig.current_id(), "222222222");
  EXPECT_TRUE(rig.companion_imported());
  EXPECT_EQ(rig.logs.count("import config from \"" + rig.source.string() + "\" and \"" + rig.companion.string() + "\""), 1u);
  EXPECT_EQ(rig.logs.count("config written"), 1u);
  EXPECT_EQ(rig.logs.count("config2 written"), 1u);
  EXPECT_EQ(testkit::file_mode(cfg::Config::file()), 0600u);
}

TEST(ImportConfig, EachRecordGoesByItsOwnTimes) {
  struct Case {
    std::string name;
    std::chrono::seconds source, current, companion, current2;
    bool config_imported, config2_imported;
  };
  const std::vector<Case> cases = {
      {"source older than ours: only the companion", -3h, -2h, -1h, -2h, false, true},
      {"source newer than the program", 1h, -2h, -1h, -2h, false, true},
      {"companion older than ours", -1h, -2h, -3h, -2h, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    rig.write_source("222222222", true);
    rig.write_companion();
    rig.times(rig.source, c.source);
    rig.times(cfg::Config::file(), c.current);
    rig.times(rig.companion, c.companion);
    rig.times(cfg::Config2::file(), c.current2);
    import_config(rig.source.string());
    EXPECT_EQ(rig.current_id(), c.config_imported ? "222222222" : "111111111");
    EXPECT_EQ(rig.companion_imported(), c.config2_imported);
  }
}

TEST(ImportConfig, AnEmptySourceSkipsBothRecords) {
  struct Case {
    std::string name;
    bool write;
    bool with_key;
    std::string text;  // written instead of a record when not empty
  };
  const std::vector<Case> cases = {
      {"missing source", false, false, ""},
      {"an ID without a key pair", true, false, ""},
      {"not a record", true, false, "id = [\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    if (!c.text.empty()) {
      testkit::write_file(rig.source, c.text);
    } else if (c.write) {
      rig.write_source("222222222", c.with_key);
    }
    rig.write_companion();
    rig.times(cfg::Config2::file(), -2h);
    import_config(rig.source.string());
    EXPECT_EQ(rig.logs.count("Empty source config, skipped"), 1u);
    EXPECT_EQ(rig.current_id(), "111111111");
    EXPECT_FALSE(rig.companion_imported()) << "the companion is not looked at";
    EXPECT_EQ(rig.logs.count("Failed to load config '" + rig.source.string() + "'"), c.text.empty() ? 0u : 1u);
  }
}

// A newer companion that cannot be used is reported and leaves ours as it was: it does not
// replace our settings with an empty record.
TEST(ImportConfig, ACompanionThatCannotBeReadLeavesOurs) {
  struct Case {
    std::string name;
    std::string text;  // empty: a folder in the file's place
  };
  const std::vector<Case> cases = {
      {"not a record", "options = [\n"},
      {"not text", "rendezvous_server = \"\xff\"\n"},
      {"a folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRig rig;
    rig.write_source("222222222", true);
    if (c.text.empty()) {
      fs::create_directory(rig.companion);
    } else {
      testkit::write_file(rig.companion, c.text);
    }
    rig.times(cfg::Config2::file(), -2h);
    rig.times(rig.companion, -1h);
    import_config(rig.source.string());
    cfg::Config2 ours;
    ASSERT_FALSE(cfg::read_record_file(cfg::Config2::file(), ours));
    EXPECT_EQ(ours.options.count("mine"), 1u);
    EXPECT_EQ(rig.logs.count("Failed to load config '" + rig.companion.string() + "'"), 1u);
    EXPECT_EQ(rig.logs.count("config2 written"), 0u);
  }
}

// A source whose name has no ".toml" is its own companion: the identity record is imported, and
// our settings are not replaced by the empty settings record that file would read as.
TEST(ImportConfig, ASourceWithoutTomlInItsNameKeepsOurSettings) {
  ImportRig rig;
  rig.source = rig.home.root() / "old" / "vantor-backup";
  rig.write_source("222222222", true);
  rig.times(cfg::Config::file(), -2h);
  rig.times(cfg::Config2::file(), -2h);
  rig.times(rig.source, -1h);
  import_config(rig.source.string());
  EXPECT_EQ(rig.current_id(), "222222222");
  cfg::Config2 ours;
  ASSERT_FALSE(cfg::read_record_file(cfg::Config2::file(), ours));
  EXPECT_EQ(ours.options.count("mine"), 1u);
  EXPECT_EQ(rig.logs.count("config2 written"), 0u);
}

// A pipe named as the source or as its companion ends the import at once, as any file that
// cannot be used does: it does not wait for a writer to finish.
TEST(ImportConfig, APipeInPlaceOfAFileIsRefusedWithoutWaiting) {
  for (const bool as_companion : {false, true}) {
    SCOPED_TRACE(as_companion ? "companion" : "source");
    ImportRig rig;
    const fs::path pipe = as_companion ? rig.companion : rig.source;
    if (as_companion) rig.write_source("222222222", true);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A writer that stays: a read of the pipe would wait for more until it leaves.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_GT(::write(writer, "id = \"222222222\"\n", 17), 0);
    auto done = std::async(std::launch::async, [&] { import_config(rig.source.string()); });
    const bool waited = done.wait_for(10s) == std::future_status::timeout;
    ::close(writer);
    done.get();
    EXPECT_FALSE(waited) << "the import waited for the pipe's writer";
    EXPECT_EQ(rig.logs.count("Failed to load config '" + pipe.string() + "'"), 1u);
    EXPECT_EQ(rig.current_id(), "111111111");
    EXPECT_EQ(rig.logs.count("config2 written"), 0u);
  }
}

}  // namespace
}  // namespace vantor::core_main
