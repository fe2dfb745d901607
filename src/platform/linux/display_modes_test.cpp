// test-label: platform
// Display modes through RandR on a private Xvfb, and the tidying of mode lists.

#include "src/platform/linux/display_modes.h"

#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

namespace vantor::platform {
namespace {

std::vector<ModeSize> sizes_from(int count, int narrow) {
  std::vector<ModeSize> sizes;
  for (int i = 0; i < count; ++i) sizes.push_back({i < narrow ? 640 + i : 1000 + i * 10, 600 + i});
  return sizes;
}

TEST(DisplayModes, TidyListsLargestFirstWithoutRepeatsAndDropsNarrowOnesFromLongLists) {
  auto tidy = tidy_resolutions({{1280, 720}, {1920, 1080}, {1280, 1024}, {1920, 1080}, {640, 480}});
  EXPECT_EQ(tidy, (std::vector<ModeSize>{{1920, 1080}, {1280, 1024}, {1280, 720}, {640, 480}}));
  struct Case {
    int count, narrow;
    size_t kept;
  };
  for (const Case& c : {Case{20, 5, 15}, Case{15, 5, 15}, Case{16, 1, 15}}) {
    SCOPED_TRACE(c.count);
    auto kept = tidy_resolutions(sizes_from(c.count, c.narrow));
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_GE(kept.front().width, kept.back().width);
  }
}

TEST(DisplayModes, RandrOutputOfAnXvfbScreen) {
  testkit::XvfbServer xvfb(1024, 768);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  auto modes = display_modes();
  // Xvfb names its one monitor after its output, "screen", and offers only its own size.
  EXPECT_EQ(modes->display_resolutions("screen"), (std::vector<ModeSize>{{1024, 768}}));
  EXPECT_TRUE(modes->display_resolutions("no-such-display").empty());
  EXPECT_TRUE(modes->change_resolution("screen", 1024, 768)) << "the current size changes nothing";
  auto missing = modes->change_resolution("screen", 800, 600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no mode of 800x600");
  EXPECT_FALSE(modes->change_resolution("no-such-display", 800, 600));
}

}  // namespace
}  // namespace vantor::platform
