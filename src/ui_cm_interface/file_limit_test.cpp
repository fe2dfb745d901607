// test-label: server
// The file-count limit of one transfer.

#include "src/ui_cm_interface/file_limit.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantor::ui_cm_interface {
namespace {

TEST(FileTransferMaxFiles, SettingTexts) {
  constexpr auto unlimited = std::numeric_limits<uint64_t>::max();
  const std::pair<const char*, uint64_t> cases[] = {
      {"", unlimited}, {"many", unlimited}, {"-3", unlimited}, {"12abc", unlimited},
      {"0", 10'000},   {" 25 ", 25},        {"25", 25},
  };
  for (const auto& [text, limit] : cases) EXPECT_EQ(file_transfer_max_files_of(text), limit) << '"' << text << '"';
}

TEST(FileTransferMaxFiles, RefusalNamesTheCountTheLimitAndTheSetting) {
  EXPECT_FALSE(check_file_transfer_max_files(25, 25));
  auto refusal = check_file_transfer_max_files(26, 25);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal,
            "file transfer rejected: too many files (26 files exceeds limit of 25). Adjust 'file-transfer-max-files' "
            "option to increase limit.");
}

}  // namespace
}  // namespace vantor::ui_cm_interface
