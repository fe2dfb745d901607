// test-label: account
// The companion files of an offline update: only regular files of at most 1 MiB, never
// through a link.

#include "src/manual_update/sidecar.h"

#include "tests/fixtures/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vantor::manual_update {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'm');
}

TEST(UpdateSidecar, OnlyRegularFilesWithinTheLimitAreRead) {
  testkit::TempDir dir;
  const fs::path exact = dir.path() / "exact.json", over = dir.path() / "over.json";
  write_bytes(exact, kSidecarLimit);
  write_bytes(over, kSidecarLimit + 1);
  fs::create_symlink(exact, dir.path() / "link.json");
  fs::create_directory(dir.path() / "folder.json");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);

  auto read = read_update_sidecar(exact.string());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), kSidecarLimit);

  struct Case {
    const char* name;
    std::string failure;  // followed by the path
  } cases[] = {
      {"over.json", "update sidecar exceeds maximum size: "},
      {"link.json", "update sidecar is not a regular file: "},
      {"folder.json", "update sidecar is not a regular file: "},
      {"pipe.json", "update sidecar is not a regular file: "},
  };
  for (const auto& c : cases) {
    std::string path = (dir.path() / c.name).string();
    auto refused = read_update_sidecar(path);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, c.failure + path);
  }
  std::string missing = (dir.path() / "missing.json").string();
  auto refused = read_update_sidecar(missing);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("failed to inspect update sidecar " + missing + ": "))
      << refused.error().message;
}

}  // namespace
}  // namespace vantor::manual_update
