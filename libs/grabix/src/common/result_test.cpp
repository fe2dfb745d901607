// test-label: video
#include "libs/grabix/src/common/result.h"

#include <gtest/gtest.h>

#include "libs/grabix/src/common/codec_support.h"

namespace grabix {
namespace {

// A helper that, like the codec wrappers, passes its own caller's place on.
Error wrapped_failure(int code, CallSite where = CallSite::here()) { return codec_support::codec_error(code, where); }

TEST(CallSiteText, NamesTheCallersLine) {
  // `__LINE__ + 1` stands for the line right below, so this declaration and the call it measures
  // must stay adjacent.
  const unsigned line = __LINE__ + 1;
  const std::string direct = call_error_text(-3);
  const unsigned null_line = __LINE__ + 1;
  const std::string null = null_error_text();
  const unsigned wrapped_line = __LINE__ + 1;
  // The helper's default argument is evaluated here, at the call, and then passed on; without that
  // forwarding the text would name a line inside the helper.
  const std::string wrapped = wrapped_failure(7).text;

  const struct {
    std::string text;
    std::string prefix;
    unsigned line;
  } cases[] = {
      {direct, "errcode=-3 ", line},
      {null, "errcode=null ", null_line},
      {wrapped, "errcode=7 ", wrapped_line},
  };
  for (const auto& c : cases) {
    // "errcode=<code> <file>:<line>:<column>", the file being this one.
    ASSERT_EQ(c.text.rfind(c.prefix, 0), 0u) << c.text;
    const std::string place = c.text.substr(c.prefix.size());
    // The closing colon makes the line number match whole: without it an expected 12 would also
    // accept 120.
    const std::string expected = std::string(__FILE__) + ":" + std::to_string(c.line) + ":";
    ASSERT_EQ(place.rfind(expected, 0), 0u) << c.text;
    const std::string column = place.substr(expected.size());
    // `std::stoul` throws on empty text, so this must stop the test first.
    ASSERT_FALSE(column.empty()) << c.text;
    EXPECT_GT(std::stoul(column), 0u) << c.text;
  }
}

}  // namespace
}  // namespace grabix
