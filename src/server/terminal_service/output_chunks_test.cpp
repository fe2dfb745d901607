// test-label: services
// A terminal reader's chunks: split characters are held back for the next read, binary output
// passes through, and a full output channel drops chunks with reports at most every 5 s.

#include "src/server/terminal_service/output_chunks.h"

#include "libs/zqh_common/src/lib/log.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::server::terminal_service {
namespace {

using namespace std::chrono_literals;

TEST(OutputChunks, SplitCharactersWaitForTheNextReadAndBinaryOutputPassesThrough) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> sent;  // the chunks, the last one at end of stream
  };
  const Case cases[] = {
      {"plain text goes as it is", {"hello\r\n", "world"}, {"hello\r\n", "world"}},
      {"a character cut after its first byte", {"ab\xE2", "\x82\xAC" "cd"}, {"ab", "\xE2\x82\xAC" "cd"}},
      {"a character cut after two of four bytes", {"x\xF0\x9F", "\x98\x80"}, {"x", "\xF0\x9F\x98\x80"}},
      {"a read that is only a character's start sends nothing", {"\xE2\x82", "\xAC"}, {"\xE2\x82\xAC"}},
      {"held-back bytes go out at end of stream", {"ok\xC3"}, {"ok", "\xC3"}},
      {"a complete last character is not held", {"\xF0\x9F\x98\x80"}, {"\xF0\x9F\x98\x80"}},
      {"binary output with a lead byte at its end goes whole", {"\xFF\xFE\x01\xE2"}, {"\xFF\xFE\x01\xE2"}},
      {"after a hold-back even invalid text waits for its character",
       {"a\xE2", "\x82\xFF\xC3"},
       {"a", "\xE2\x82\xFF", "\xC3"}},
      {"a byte that never leads ends a chunk complete", {"a\xF8"}, {"a\xF8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8HoldBack hold_back;
    std::vector<std::string> sent;
    for (const auto& read : c.reads) {
      if (auto chunk = hold_back.push(read)) sent.push_back(*chunk);
    }
    if (auto last = hold_back.finish()) sent.push_back(*last);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(OutputChunks, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},           {"plain", true},        {"\xC3\xA9", true},      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},  {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\x80", false},     {"\xE2\x82", false},     {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

TEST(OutputChunks, AFullChannelDropsChunksAndReportsAtMostEveryFiveSeconds) {
  zqh_common::ManualClock manual;
  zqh_common::ScopedClock scoped(manual);
  zqh_common::log::set_filter(*zqh_common::log::parse_filter("trace"));
  testkit::LogCapture logs;
  auto [tx, rx] = make_channel<std::string>(2);
  OutputDrops drops{0, manual.now() - 6s};

  EXPECT_FALSE(send_output_chunk(tx, "1", 7, drops));
  EXPECT_FALSE(send_output_chunk(tx, "2", 7, drops));
  EXPECT_FALSE(send_output_chunk(tx, "3", 7, drops));  // dropped; the first report comes at once
  EXPECT_EQ(logs.count("Terminal 7 output channel full, dropped 1 chunks in last 6.000s"), 1u);
  EXPECT_EQ(drops.dropped, 0u);

  manual.advance(4s);
  EXPECT_FALSE(send_output_chunk(tx, "4", 7, drops));  // dropped, no report yet
  EXPECT_EQ(drops.dropped, 1u);
  manual.advance(1s);
  EXPECT_FALSE(send_output_chunk(tx, "5", 7, drops));
  EXPECT_EQ(logs.count("Terminal 7 output channel full, dropped 2 chunks in last 5.000s"), 1u);
  EXPECT_FALSE(send_output_chunk(tx, "6", 7, drops));
  EXPECT_EQ(drops.dropped, 1u);

  EXPECT_EQ(rx.try_recv(), "1");
  EXPECT_FALSE(send_output_chunk(tx, "7", 7, drops));  // accepted
  EXPECT_EQ(logs.count("Terminal 7 output channel recovered, dropped 1 chunks since last report"), 1u);
  EXPECT_EQ(drops.dropped, 0u);
  EXPECT_EQ(rx.try_recv(), "2");
  EXPECT_EQ(rx.try_recv(), "7");

  { auto gone = std::move(rx); }
  EXPECT_TRUE(send_output_chunk(tx, "8", 7, drops)) << "a closed channel stops the reader";
  EXPECT_EQ(logs.count("Terminal 7 output channel disconnected"), 1u);
}

}  // namespace
}  // namespace vantor::server::terminal_service
