// test-label: ui
// Sizes, durations and the small text rules.
#include "ui/common/text_format.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks the steps into KB, MB and GB. The last case is 5.5 * 1024 GB, which stays in GB because
// no larger unit follows.
TEST(TextFormatTest, FileSizesTakeTheLargestUnitBelowTheCount) {
  struct Case {
    double bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},  // rounds up inside its unit
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {5.5 * 1073741824.0 * 1024, "5632.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(readableFileSize(c.bytes), c.text) << c.bytes;
}

// 3725 seconds is 1 * 3600 + 2 * 60 + 5, and a further 999 ms must not round it up. The padding
// only fills up to two digits, so 100 hours keeps all three.
TEST(TextFormatTest, DurationsAreHoursMinutesSecondsOfTheWholeSeconds) {
  struct Case {
    milliseconds duration;
    const char* text;
  };
  const Case cases[] = {
      {milliseconds(0), "00:00:00"},
      {milliseconds(999), "00:00:00"},
      {seconds(59), "00:00:59"},
      {seconds(3725), "01:02:05"},
      {seconds(3725) + milliseconds(999), "01:02:05"},
      {hours(100), "100:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDurationToTime(c.duration), c.text) << c.duration.count();
}

TEST(TextFormatTest, CapitalizingAndNonBreakingTexts) {
  EXPECT_EQ(toCapitalized(""), "");
  EXPECT_EQ(toCapitalized("hello World"), "Hello World");
  // The accented letter is a single QChar here, so taking one character from the left gets it
  // whole.
  EXPECT_EQ(toCapitalized("élan"), "Élan");
  EXPECT_EQ(toCapitalized("1st"), "1st");
  // Leading, trailing and doubled spaces are each replaced one for one; none are merged or
  // trimmed.
  EXPECT_EQ(nonBreaking(" a b  c "), QString::fromUtf8("\u00A0a\u00A0b\u00A0\u00A0c\u00A0"));
  EXPECT_EQ(nonBreaking("tab\tstays"), "tab\tstays");
}

TEST(TextFormatTest, ArabicBlockTextsGetTheirFont) {
  EXPECT_EQ(qvFont(QString::fromUtf8("سلام")), QString("Vazirmatn"));
  // Latin letters come first here, so the search has to go on past them to the digits.
  EXPECT_EQ(qvFont(QString::fromUtf8("ID ۱۲۳")), QString("Vazirmatn"));  // Persian digits, U+06F1
  EXPECT_EQ(qvFont("Hello"), std::nullopt);
  EXPECT_EQ(qvFont(QString::fromUtf8("שלום")), std::nullopt);  // Hebrew lies before the block
  EXPECT_EQ(qvFont(""), std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
