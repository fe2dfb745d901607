#pragma once

// The recent output of one terminal's shell, kept so that a controller re-attaching to a
// persistent terminal can be sent what the shell printed last. Stored as lines (each but the
// newest ends with its line feed), at most 1 MiB and 10,000 lines; the oldest lines go first.
// Used only under its terminal's lock: it has no lock of its own.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vantor::server::terminal_service {

class OutputBuffer {
 public:
  static constexpr size_t kMaxBytes = 1'048'576;
  static constexpr size_t kMaxLines = 10'000;
  // What is kept of a single unfinished line that alone exceeds kMaxBytes: its tail.
  static constexpr size_t kKeptOfLongLine = 524'288;

  // Stores one output chunk; an unfinished newest line is continued.
  void append(std::string_view chunk);
  // The newest output, at most `budget` bytes: whole lines, or the tail of the newest line
  // (starting on a character boundary) when that line alone is longer than the budget.
  std::string get_recent(size_t budget) const;

  size_t total_size() const { return total_size_; }
  size_t line_count() const { return lines_.size(); }
  bool last_line_incomplete() const { return last_line_incomplete_; }
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  void add_line(std::string line);
  void trim();

  std::deque<std::string> lines_;
  size_t total_size_ = 0;
  bool last_line_incomplete_ = false;
};

}  // namespace vantor::server::terminal_service
