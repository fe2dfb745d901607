#include "src/server/terminal_service/output_chunks.h"

#include "src/server/terminal_service/log.h"

#include <chrono>

namespace vantor::server::terminal_service {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where a chunk must be split so that it ends on a character boundary: the position of the lead
// byte of an unfinished last character, or nothing when the chunk ends complete.
std::optional<size_t> split_point(std::string_view chunk) {
  const size_t n = chunk.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const size_t i = n - back;
    const auto b = static_cast<unsigned char>(chunk[i]);
    if (is_continuation(b)) continue;
    size_t needed = 0;
    if ((b & 0xE0) == 0xC0) needed = 2;
    else if ((b & 0xF0) == 0xE0) needed = 3;
    else if ((b & 0xF8) == 0xF0) needed = 4;
    if (needed > back) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;       // no overlong forms
      else if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      else if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (i + len > n || at(i + 1) < lo || at(i + 1) > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (!is_continuation(at(i + k))) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> Utf8HoldBack::push(std::string_view read) {
  const bool held_before = !held_.empty();
  std::string chunk = std::move(held_);
  held_.clear();
  chunk.append(read);
  const auto split = split_point(chunk);
  if (!split) return chunk;
  const std::string_view front = std::string_view(chunk).substr(0, *split);
  // Output that is not text to begin with passes through whole.
  if (!held_before && !front.empty() && !is_valid_utf8(front)) return chunk;
  held_ = chunk.substr(*split);
  if (front.empty()) return std::nullopt;
  chunk.resize(*split);
  return chunk;
}

std::optional<std::string> Utf8HoldBack::finish() {
  if (held_.empty()) return std::nullopt;
  return std::exchange(held_, std::string());
}

bool send_output_chunk(const OutputSender& output, std::string chunk, int32_t terminal_id, OutputDrops& drops) {
  switch (output.try_send(std::move(chunk))) {
    case TrySend::Sent:
      if (drops.dropped != 0) {
        ZLOG_TRACE(kLog, "Terminal {} output channel recovered, dropped {} chunks since last report", terminal_id,
                   drops.dropped);
        drops.dropped = 0;
      }
      return false;
    case TrySend::Full: {
      ++drops.dropped;
      const auto now = zqh_common::clock().now();
      const auto since = now - drops.last_report;
      if (std::chrono::duration_cast<std::chrono::seconds>(since).count() > 4) {
        ZLOG_TRACE(kLog, "Terminal {} output channel full, dropped {} chunks in last {:.3f}s", terminal_id,
                   drops.dropped, std::chrono::duration<double>(since).count());
        drops.dropped = 0;
        drops.last_report = now;
      }
      return false;
    }
    case TrySend::Closed:
      ZLOG_DEBUG(kLog, "Terminal {} output channel disconnected", terminal_id);
      return true;
  }
  return true;
}

}  // namespace vantor::server::terminal_service
