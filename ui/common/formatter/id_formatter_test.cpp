// test-label: ui
// The display form of peer IDs: grouping, regrouping, the relay marker, what is no integer.
#include "ui/common/formatter/id_formatter.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(FormatIdTest, GroupsIntegersInThreesFromTheRight) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"123456789", "123 456 789"},
      {"1234567890", "1 234 567 890"},
      {"1234", "1 234"},
      {"123", "123"},
      {"", ""},
      // Every kind of whitespace goes first, so a grouped ID is grouped again.
      {"1 234 567 890", "1 234 567 890"},
      {" 12\t34\n56 789 ", "123 456 789"},
      {"1234\u00a05678", "12 345 678"},
      // The relay marker stays at the end, in both spellings.
      {"123456789\\r", "123 456 789\\r"},
      {"123456789/r", "123 456 789/r"},
      {"12 3/r", "123/r"},
      // A sign counts as a character of the first group.
      {"-12345", "-12 345"},
      {"+1234", "+1 234"},
      {"0x1a2b", "0x1 a2b"},
      // No integer: the input as it came.
      {"12 34a5", "12 34a5"},
      {"abc def", "abc def"},
      {"99999999999999999999", "99999999999999999999"},
      {"9223372036854775808", "9223372036854775808"},
      {"9223372036854775807", "9 223 372 036 854 775 807"},
      {"-9223372036854775808", "-9 223 372 036 854 775 808"},
      {"-", "-"},
      {"0x", "0x"},
      {"/r", "/r"},
      {"12-34", "12-34"},
      {"١٢٣٤", "١٢٣٤"},
  };
  for (const auto& [id, shown] : cases) EXPECT_EQ(formatID(id), shown) << id.toStdString();
}

}  // namespace
}  // namespace vantor::ui
