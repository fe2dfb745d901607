// test-label: platform
// What a plain launch removes of earlier updates' temporary folders, in a folder of the test's own.
#include "src/platform/linux/update_temp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateTemp : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() / ("vantor-update-temp-" + std::to_string(::getpid()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // A folder with a file inside, last changed `age` ago.
  fs::path folder(const std::string& name, fs::file_time_type::duration age) {
    const fs::path dir = tmp_ / name;
    fs::create_directories(dir / "dmgdir");
    std::ofstream(dir / "dmgdir" / "copy.dmg") << "x";
    fs::last_write_time(dir, fs::file_time_type::clock::now() - age);
    return dir;
  }

  fs::path tmp_;
  const std::string uid_ = std::to_string(::geteuid());
};

TEST_F(UpdateTemp, RemovesOnlyThisUsersFoldersOlderThanADay) {
  const std::string mine = ".vantorupdate-" + uid_ + "-";
  struct Case {
    std::string name;
    fs::file_time_type::duration age;
    bool removed;
  };
  const std::vector<Case> cases = {
      {mine + "123-456", 25h, true},
      {mine + "123-457", 24h + 1min, true},
      {mine + "123-458", 23h, false},
      {mine + "123", 48h, false},
      {mine + "123-", 48h, false},
      {mine + "-456", 48h, false},
      {mine + "12a-456", 48h, false},
      {mine + "123-456-7", 48h, false},
      {".vantorupdate-" + uid_ + "9-123-456", 48h, false},
      {".vantorupdate-verified.AbC123", 48h, false},
      {"other", 48h, false},
  };
  for (const auto& c : cases) folder(c.name, c.age);
  // A link with a matching name is not a real folder: neither it nor what it points at goes.
  const fs::path target = folder("target", 48h);
  fs::create_directory_symlink(target, tmp_ / (mine + "9-9"));

  cleanup_stale_update_dirs(tmp_);

  for (const auto& c : cases) EXPECT_EQ(!fs::exists(tmp_ / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(tmp_ / (mine + "9-9")));
  EXPECT_TRUE(fs::exists(target / "dmgdir" / "copy.dmg"));
}

TEST_F(UpdateTemp, LaunchRemovesTheLegacyFolderWhateverItsAge) {
  const fs::path legacy = folder(".vantorupdate-" + uid_, 1min);
  const fs::path stale = folder(".vantorupdate-" + uid_ + "-1-2", 30h);
  const fs::path fresh = folder(".vantorupdate-" + uid_ + "-1-3", 1h);
  remove_stale_update_dirs(tmp_);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  // Nothing to remove, or a file in the folder's place, is no error.
  remove_update_temp_dir(tmp_ / "missing");
  std::ofstream(tmp_ / "file") << "x";
  remove_update_temp_dir(tmp_ / "file" / "below");
  EXPECT_TRUE(fs::exists(tmp_ / "file"));
}

// Anyone may make a folder of the legacy name in the shared temporary folder first: one that is
// another user's, or a link, is left alone.
TEST_F(UpdateTemp, TheLegacyFolderOfAnotherOwnerOrALinkStays) {
  const fs::path legacy = tmp_ / (".vantorupdate-" + uid_);
  const fs::path target = folder("target", 1min);
  fs::create_directory_symlink(target, legacy);
  remove_stale_update_dirs(tmp_);
  EXPECT_TRUE(fs::is_symlink(legacy));
  EXPECT_TRUE(fs::exists(target / "dmgdir" / "copy.dmg"));
  fs::remove(legacy);

  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another owner needs root to make";
  folder(".vantorupdate-" + uid_, 1min);
  ASSERT_EQ(::chown(legacy.c_str(), 65534, 65534), 0);
  remove_stale_update_dirs(tmp_);
  EXPECT_TRUE(fs::exists(legacy / "dmgdir" / "copy.dmg"));
}

}  // namespace
}  // namespace vantor::platform
