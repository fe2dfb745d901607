// test-label: ui
// Colours of names and tags, and the faded title colour of disabled texts.
#include "ui/common/name_colors.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/common/theme.h"

namespace vantor::ui {
namespace {

constexpr QRgb kRed = 0xFFF44336, kGreen = 0xFF4CAF50, kOrange = 0xFFFF9800, kBrown = 0xFF795548,
               kYellow = 0xFFFFEB3B;

TEST(NameColorsTest, NameColoursHashTheUtf16Units) {
  struct Case {
    QString text;
    int alpha;
    QRgb argb;
  };
  const Case cases[] = {
      {"", 255, 0xFF000000},
      {"a", 255, 0xFF000061},
      {"ab", 255, 0xFF000C21},
      {"ab", 128, 0x80000C21},
      {"hello world", 255, 0xFFEF62C4},
      // Long enough for the hash to wrap around 64 bits.
      {"The quick brown fox jumps over the lazy dog", 255, 0xFFAC5D53},
      // A character outside the basic plane counts as its two surrogate units.
      {QString::fromUtf8("\U0001F600x"), 255, 0xFF461F75},
  };
  for (const Case& c : cases) EXPECT_EQ(str2color(c.text, c.alpha).rgba(), c.argb) << c.text.toStdString();
  for (const QString text : {"peer", "Zebra", "x9", "~~~~", "long name of a device"})
    EXPECT_LT(str2color(text).green(), 128) << text.toStdString();
}

TEST(NameColorsTest, TagColoursByNameSumAndTakenColours) {
  struct Case {
    const char* name;
    std::vector<QRgb> taken;
    QRgb argb;
  };
  const Case cases[] = {
      {"Red", {}, kRed},                       // the lookup lower-cases
      {"red", {kRed}, kRed},                   // a palette name keeps its colour even when taken
      {"YELLOW", {}, kYellow},                 // not in the palette, still named
      {"ab", {}, kOrange},                     // 195 % 12 = 3
      {"AB", {}, kBrown},                      // 131 % 12 = 11: the sum does not lower-case
      {"ab", {kOrange}, kRed},                 // the first free colour
      {"ab", {kOrange, kRed}, kGreen},
      {"ab", {0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFF9800, 0xFF9C27B0, 0xFF9E9E9E, 0xFF00BCD4, 0xFFCDDC39,
              0xFF009688, 0xFFF48FB1, 0xFF3F51B5, 0xFF795548},
       kOrange},  // all taken: the computed one
      {"", {}, kRed},
  };
  for (const Case& c : cases) EXPECT_EQ(str2color2(c.name, c.taken).rgba(), c.argb) << c.name;
}

TEST(NameColorsTest, DisabledTextsFadeTheTitleColour) {
  WindowContext window{0, AppType::kMain, {}};
  testkit::freshBridge(window);
  EXPECT_EQ(disabledTextColor(window, true), std::nullopt);
  std::optional<QColor> faded = disabledTextColor(window, false);
  ASSERT_TRUE(faded);
  const QColor title = MyTheme::of(window).theme().palette.color(QPalette::WindowText);
  EXPECT_EQ(faded->rgb(), title.rgb());
  EXPECT_NEAR(faded->alphaF(), title.alphaF() * 0.6, 0.01);
  testing::fake_core::settle();
}

}  // namespace
}  // namespace vantor::ui
