// test-label: config
// The body of "--assign": which fields go, in which order, and the texts printed instead.

#include "src/core_main/assign.h"

#include <gtest/gtest.h>

namespace vantor::core_main {
namespace {

TEST(Assign, TheBodyCarriesTheGivenFieldsAndTheBookDetailsOnlyWithTheBook) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the body, or the text printed instead
  };
  const std::string required =
      "At least one of the following options is required:\n  --user_name\n  --strategy_name\n  --address_book_name\n"
      "  --device_group_name\n  --note\n  --device_username\n  --device_name";
  const std::vector<Case> cases = {
      {{"--assign", "--user_name", "u"}, "--token is required!"},
      {{"--assign", "--user_name", "u", "--token"}, "--token is required!"},
      {{"--assign", "--token", "t", "--address_book_tag", "x"}, required},
      {{"--assign", "--token", "t", "--device_name", "d", "--address_book_tag", "x", "--user_name", "u"},
       R"({"id":"1","uuid":"AA==","user_name":"u","device_name":"d"})"},
      {{"--assign", "--token", "t", "--address_book_name", "b", "--address_book_note", "n", "--note", "m",
        "--strategy_name", "s"},
       R"({"id":"1","uuid":"AA==","strategy_name":"s","address_book_name":"b","address_book_note":"n","note":"m"})"},
      // Bytes that are not text (a name typed in a Latin-1 terminal) cannot go into the body.
      {{"--assign", "--token", "t", "--note", "M\xfcller"}, "The value of --note is not UTF-8 text."},
      {{"--assign", "--token", "t", "--user_name", "u", "--address_book_name", "b", "--address_book_tag", "\xc3"},
       "The value of --address_book_tag is not UTF-8 text."},
      // The token becomes a request header: a line break in it would start a header of its own.
      {{"--assign", "--token", "t\r\nX-Injected: 1", "--user_name", "u"}, "The token must be one line of text."},
      {{"--assign", "--token", "t\n", "--user_name", "u"}, "The token must be one line of text."},
      {{"--assign", "--token", std::string("t\0u", 3), "--user_name", "u"}, "The token must be one line of text."},
  };
  for (const auto& c : cases) {
    auto got = assign_request(c.args, "1", "AA==");
    if (auto* text = std::get_if<std::string>(&got)) {
      EXPECT_EQ(*text, c.want);
    } else {
      EXPECT_EQ(std::get<AssignRequest>(got).token, "t");
      EXPECT_EQ(std::get<AssignRequest>(got).body, c.want);
    }
  }
}

}  // namespace
}  // namespace vantor::core_main
