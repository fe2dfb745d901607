// test-label: services
// The recent output a terminal keeps for a controller that re-attaches: lines, limits and the
// newest part cut at line or character boundaries.

#include "src/server/terminal_service/output_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::server::terminal_service {
namespace {

std::vector<std::string> lines_of(const OutputBuffer& b) { return {b.lines().begin(), b.lines().end()}; }

TEST(OutputBuffer, ChunksBecomeLinesThatAnUnfinishedLineContinues) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool incomplete;
  };
  const Case cases[] = {
      {"chunks join into lines", {"a", "b\nc", "d\n"}, {"ab\n", "cd\n"}, false},
      {"two line feeds are two lines", {"\n\n"}, {"\n", "\n"}, false},
      {"a lone line feed ends the unfinished line", {"abc", "\n"}, {"abc\n"}, false},
      {"an unfinished line stays open", {"x\ny"}, {"x\n", "y"}, true},
      {"empty chunks change nothing", {"", "q", ""}, {"q"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBuffer b;
    size_t bytes = 0;
    for (const auto& chunk : c.chunks) {
      b.append(chunk);
      bytes += chunk.size();
    }
    EXPECT_EQ(lines_of(b), c.lines);
    EXPECT_EQ(b.last_line_incomplete(), c.incomplete);
    EXPECT_EQ(b.total_size(), bytes);
  }
}

TEST(OutputBuffer, LimitsDropTheOldestLinesAndCutAnOverlongUnfinishedLine) {
  {
    SCOPED_TRACE("the 10,001st line pushes out the first");
    OutputBuffer b;
    for (int i = 0; i <= 10'000; ++i) b.append(std::to_string(i) + "\n");
    EXPECT_EQ(b.line_count(), 10'000u);
    EXPECT_EQ(b.lines().front(), "1\n");
    EXPECT_EQ(b.lines().back(), "10000\n");
  }
  {
    SCOPED_TRACE("an unfinished line over 1 MiB keeps its last 512 KiB");
    OutputBuffer b;
    b.append("old\n");
    std::string big(OutputBuffer::kMaxBytes, 'a');
    big += "tail";
    b.append(big);
    ASSERT_EQ(b.line_count(), 1u);
    EXPECT_EQ(b.lines().front().size(), OutputBuffer::kKeptOfLongLine);
    EXPECT_TRUE(b.lines().front().ends_with("tail"));
    EXPECT_EQ(b.total_size(), OutputBuffer::kKeptOfLongLine);
    EXPECT_TRUE(b.last_line_incomplete());
    b.append("more\n");  // it goes on as before
    EXPECT_TRUE(b.lines().front().ends_with("tailmore\n"));
  }
  {
    SCOPED_TRACE("a finished line over 1 MiB empties the buffer");
    OutputBuffer b;
    b.append("old\n");
    b.append(std::string(OutputBuffer::kMaxBytes + 1, 'b') + "\n");
    EXPECT_EQ(b.line_count(), 0u);
    EXPECT_EQ(b.total_size(), 0u);
    EXPECT_FALSE(b.last_line_incomplete());
    b.append("next");
    EXPECT_EQ(lines_of(b), std::vector<std::string>{"next"});
  }
}

TEST(OutputBuffer, TheNewestOutputFitsTheBudget) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    size_t budget;
    std::string expected;
  };
  std::string long_line = std::string(9'998, 'x') + euro;  // 10,001 bytes, no line feed
  std::string cut_in_char = "z" + euro + std::string(8'191, 'y');  // the budget starts inside the euro sign
  const Case cases[] = {
      {"an empty buffer", {}, 8192, ""},
      {"a zero budget", {"abc\n"}, 0, ""},
      {"whole lines, oldest first", {"one\n", "two\n", "three"}, 100, "one\ntwo\nthree"},
      {"only the lines that fit", {std::string(5'000, 'a') + "\n", std::string(3'999, 'b') + "\n"}, 8192,
       std::string(3'999, 'b') + "\n"},
      {"the tail of one long line", {long_line}, 8192, long_line.substr(long_line.size() - 8192)},
      {"a tail starts on a character", {cut_in_char}, 8192, std::string(8'191, 'y')},
      {"a tail of continuation bytes only", {"\xE2\x82\xAC"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBuffer b;
    for (const auto& chunk : c.chunks) b.append(chunk);
    EXPECT_EQ(b.get_recent(c.budget), c.expected);
  }
}

}  // namespace
}  // namespace vantor::server::terminal_service
