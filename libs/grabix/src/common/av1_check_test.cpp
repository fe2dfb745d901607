// test-label: video
#include "libs/grabix/src/common/av1_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "libs/grabix/src/common/options.h"

namespace grabix {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(Av1Check, VerdictThresholds) {
  struct Row {
    std::chrono::nanoseconds key, average;
    bool failed;
    const char* verdict;
  };
  for (const Row& r : {Row{microseconds(89'900), microseconds(29'900), false, "Y"},
                       Row{milliseconds(90), microseconds(29'900), false, "N"},
                       Row{microseconds(89'900), milliseconds(30), false, "N"},
                       Row{milliseconds(5), milliseconds(5), true, "N"}}) {
    EXPECT_STREQ(av1_verdict(r.key, r.average, r.failed), r.verdict)
        << r.key.count() << " " << r.average.count() << " " << r.failed;
  }
}

TEST(Av1Check, StoredVerdictSkipsTheTest) {
  auto options = std::make_shared<MemoryOptionStore>();
  options->set_option("av1-test", "N");
  install_option_store(options);
  EXPECT_FALSE(start_av1_test());
  EXPECT_EQ(options->get_option("av1-test"), "N");
  install_option_store(std::make_shared<MemoryOptionStore>());
}

TEST(Av1Check, RunsOnceAndStoresItsVerdict) {
  auto options = std::make_shared<MemoryOptionStore>();
  install_option_store(options);
  EXPECT_TRUE(start_av1_test());
  EXPECT_FALSE(start_av1_test());  // the same process never starts a second run
  std::string verdict;
  for (int i = 0; i < 600 && verdict.empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    verdict = options->get_option("av1-test");
  }
  EXPECT_TRUE(verdict == "Y" || verdict == "N") << "verdict: '" << verdict << "'";
  install_option_store(std::make_shared<MemoryOptionStore>());
}

}  // namespace
}  // namespace grabix
