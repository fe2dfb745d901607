#include "src/server/terminal_service/output_buffer.h"

#include "src/server/terminal_service/log.h"

#include <algorithm>
#include <numeric>

namespace vantor::server::terminal_service {

void OutputBuffer::append(std::string_view chunk) {
  if (chunk.empty()) return;
  std::string_view rest = chunk;
  if (last_line_incomplete_ && !lines_.empty()) {
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      lines_.back().append(chunk);
      total_size_ += chunk.size();
      trim();
      return;
    }
    lines_.back().append(chunk.substr(0, lf + 1));
    total_size_ += lf + 1;
    last_line_incomplete_ = false;
    rest = chunk.substr(lf + 1);
  }
  for (;;) {
    const auto lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    add_line(std::string(rest.substr(0, lf + 1)));
    rest.remove_prefix(lf + 1);
  }
  if (!rest.empty()) {
    add_line(std::string(rest));
    last_line_incomplete_ = true;
  }
  trim();
}

void OutputBuffer::add_line(std::string line) {
  total_size_ += line.size();
  lines_.push_back(std::move(line));
}

void OutputBuffer::trim() {
  while (total_size_ > kMaxBytes || lines_.size() > kMaxLines) {
    if (lines_.size() == 1 && last_line_incomplete_) {
      auto& only = lines_.front();
      if (only.size() > kKeptOfLongLine) only.erase(0, only.size() - kKeptOfLongLine);
      total_size_ = only.size();
      return;
    }
    if (lines_.empty()) {
      ZLOG_ERROR(kLog, "OutputBuffer trim invariant broken: total_size={}, lines_len=0", total_size_);
      total_size_ = 0;
      last_line_incomplete_ = false;
      return;
    }
    const size_t removed = lines_.front().size();
    lines_.pop_front();
    if (total_size_ < removed) {
      ZLOG_ERROR(kLog, "OutputBuffer total_size underflow avoided: total_size={}, removed_len={}, lines_len={}",
                 total_size_, removed, lines_.size());
      total_size_ = std::accumulate(lines_.begin(), lines_.end(), size_t{0},
                                    [](size_t sum, const std::string& l) { return sum + l.size(); });
    } else {
      total_size_ -= removed;
    }
    if (lines_.empty()) last_line_incomplete_ = false;
  }
}

std::string OutputBuffer::get_recent(size_t budget) const {
  if (budget == 0) return {};
  size_t taken = 0;
  auto first = lines_.end();  // the oldest whole line taken
  std::string_view tail;      // the newest line's tail, when it alone is too long
  for (auto it = lines_.end(); it != lines_.begin();) {
    --it;
    if (taken + it->size() <= budget) {
      taken += it->size();
      first = it;
      continue;
    }
    if (taken == 0) {
      size_t start = it->size() - budget;
      const size_t limit = std::min(start + 3, it->size());
      while (start < limit && (static_cast<unsigned char>((*it)[start]) & 0xC0) == 0x80) ++start;
      tail = std::string_view(*it).substr(start);
    }
    break;
  }
  if (!tail.empty()) return std::string(tail);
  std::string recent;
  recent.reserve(taken);
  for (auto it = first; it != lines_.end(); ++it) recent += *it;
  return recent;
}

}  // namespace vantor::server::terminal_service
