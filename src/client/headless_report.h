#pragma once

// What the headless session prints, built from what its sink collected: notable events and
// message boxes as they arrive, then one status line a second. The round trip is the time the
// controlled side's probe (TestDelay) took to come back; the once-a-second quality report
// carries none, so the last one measured stays on the line until a new one arrives.

#include "src/client/headless_sink.h"

#include <string>
#include <vector>

namespace vantor::client {

class HeadlessReport {
 public:
  explicit HeadlessReport(const HeadlessSink& sink) : sink_(sink) {}

  // The lines for what the sink got since the last call, ending with the status line of
  // second `second`.
  std::vector<std::string> next(int second);
  // A message box ended the session: an error, or a prompt for a password or a code.
  bool failed() const { return failed_; }

 private:
  const HeadlessSink& sink_;
  size_t events_seen_ = 0;
  size_t boxes_seen_ = 0;
  std::string round_trip_ms_ = "-";
  bool failed_ = false;
};

}  // namespace vantor::client
