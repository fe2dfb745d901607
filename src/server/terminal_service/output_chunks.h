#pragma once

// How a terminal's reader thread turns what it reads from the pseudo-terminal into output
// chunks: a chunk ends on a character boundary (the start of a split UTF-8 character waits for
// the next read), output that is not UTF-8 passes through unchanged, and a full output channel
// drops chunks instead of waiting, with a report at most every 5 s. All of it belongs to the
// reader thread.

#include "libs/zqh_common/src/async/clock.h"
#include "src/server/channel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::server::terminal_service {

// Chunks of shell output, bounded to 500 waiting chunks.
using OutputSender = ChannelSender<std::string>;
using OutputReceiver = ChannelReceiver<std::string>;

bool is_valid_utf8(std::string_view bytes);

// Holds back the 1 to 3 bytes of a character that a read cut off, to start the next chunk.
class Utf8HoldBack {
 public:
  // The chunk to send for one read, or nothing when every byte was held back.
  std::optional<std::string> push(std::string_view read);
  // At end of stream: the held-back bytes, if any.
  std::optional<std::string> finish();

 private:
  std::string held_;
};

// The reader's count of chunks dropped since the last report, and when that report was.
struct OutputDrops {
  uint64_t dropped = 0;
  zqh_common::Clock::TimePoint last_report;
};

// Offers the chunk without waiting. A full channel drops it and counts it; the first drop after
// a quiet spell of 5 s or more is reported at once. True when the channel is closed: the reader
// must stop.
bool send_output_chunk(const OutputSender& output, std::string chunk, int32_t terminal_id, OutputDrops& drops);

}  // namespace vantor::server::terminal_service
