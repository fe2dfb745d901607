#pragma once

// The output side of a framed stream: senders append whole frames to a buffer and return, and one
// writer task drains it into the byte stream in gathered writes, so many small frames cost one
// system call. A sender runs ahead of the byte stream by at most one batch beside the one being
// written. The first write failure is kept: nothing is written after it, and it shows at the next
// append, at `wait_for_room` or at `flush`. Closing lets what is queued out first, bounded by the
// send timeout (10 s without one), then closes the byte stream.
//
// Waking an idle writer costs the sender a thread wake-up, which can take half as long as
// sealing a 64 KiB frame: a sender that finds the writer idle writes what the byte stream takes
// at once itself (where the stream can tell, as a TCP socket can), and starts the writer only for
// the rest. A sender that comes back with its next frame at once (frames sent back to back) hands
// it to the writer instead, so that its thread seals the next frame while another writes this
// one; the wake-up that costs is paid once for the run. A writer that runs out of frames
// waits for the next on its thread: while an append is still filling one, for about as long as
// the fill takes, and otherwise briefly for the next append of such a run, so that a sender
// sealing frame after frame wakes it once rather than for every frame.

#include "libs/zqh_common/src/async/brief_lock.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace zqh_common {

class WriteBehind : public std::enable_shared_from_this<WriteBehind> {
 public:
  // Bytes gathered into one write; a sender waits while this much is queued beside the batch
  // being written.
  static constexpr size_t kBatchBytes = 256 * 1024;
  // An append that starts this soon after the one before ends is the next of frames sent back to
  // back; a writer out of frames waits as long for it. Well below a round trip on loopback, so
  // that a request and its answer are still written by their senders.
  static constexpr std::chrono::microseconds kBackToBack{10};

  // `io` is shared with the writer task, which may outlive the stream that owns this.
  static std::shared_ptr<WriteBehind> create(std::shared_ptr<ByteStream> io);

  // Appends `len` bytes that `fill(at)` writes, one append at a time (so `fill` may use state
  // that only appends touch); when the writer is idle, writes what the byte stream takes at once
  // and starts the writer for the rest, on the strand `strand_of()` gives the first time. The
  // kept failure, or whether the sender should `wait_for_room`.
  template <class Fill, class StrandOf>
  Result<bool> append(size_t len, Fill&& fill, StrandOf&& strand_of) {
    // Filling (sealing) takes far longer than a copy: it runs outside the lock the writer takes,
    // so the writer can take the frames queued before meanwhile.
    BriefLock order(append_mutex_);
    const auto began = std::chrono::steady_clock::now();
    const bool back_to_back = began - last_append_ < kBackToBack;
    back_to_back_.store(back_to_back);
    staged_.reserve(len);  // before the mark: a failed allocation leaves nothing marked
    filling_.store(len);
    fill(staged_.spare().data());
    bool start = false;
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      filling_.store(0);
      queued_.fetch_add(1);
      if (failure_) return *failure_;
      if (pending_.empty() && staged_.spare_capacity() >= pending_.spare_capacity()) {
        // The writer has taken everything queued: the filled room becomes the queue, uncopied
        // (unless the queue's room is the larger, which small frames batched together want).
        std::swap(staged_, pending_);
        pending_.commit(len);
      } else {
        pending_.append(staged_.spare().first(len));
      }
      // Room for a frame larger than a batch is not kept.
      if (staged_.spare_capacity() > kBatchBytes) staged_ = BytesMut{};
      if (!writer_running_) {
        writer_running_ = true;
        start = true;
        if (!strand_) strand_ = strand_of();
      }
      full = pending_.size() >= kBatchBytes;
    }
    // A frame that fills a batch alone would only wait for the writer to take it.
    if (start && back_to_back && !full) {
      start_writer();
    } else if (start) {
      write_now_or_start();
    }
    last_append_ = std::chrono::steady_clock::now();
    return full;
  }

  // After an append: when it said to wait, waits until the writer has taken the queued batch or
  // ended; then the kept failure, if any.
  Task<Result<void>> wait_for_room(bool full);
  // Waits until everything appended so far is written; the kept failure, if any.
  Task<Result<void>> flush();
  // The first call marks the output closing. True when the owner should close the byte stream
  // itself now (nothing is queued); otherwise the writer closes it once drained, or the deadline.
  [[nodiscard]] bool close();
  bool closing() const { return closing_; }

  void set_timeout(uint64_t ms) { timeout_ms_ = ms; }
  uint64_t timeout() const { return timeout_ms_; }

 private:
  explicit WriteBehind(std::shared_ptr<ByteStream> io);

  bool writing();
  std::optional<Error> failed();
  void start_writer();
  // With the writer's part claimed: writes the queued frames as far as the byte stream takes
  // them at once, then starts the writer for what is left or ends its part.
  void write_now_or_start();
  // Under `mutex_`: drops what is still queued (after a failure), lets go of large buffers and
  // marks the writer's part free.
  void end_writer_part();
  // The writer is out of frames: waits until the next is queued, while an append fills it for at
  // most the time that fill takes on a slow core, and otherwise, when frames come back to back,
  // for at most `kBackToBack`.
  void wait_for_next_frame();
  // Until the writer has ended.
  Task<void> wait_until_idle();
  static Task<void> write_batches(std::shared_ptr<WriteBehind> self);
  static Task<void> close_when_drained(std::shared_ptr<WriteBehind> self);

  std::shared_ptr<ByteStream> io_;
  std::mutex append_mutex_;  // held by an append throughout, before `mutex_`
  BytesMut staged_;          // the frame an append fills (its spare room; appends' alone)
  std::chrono::steady_clock::time_point last_append_;  // when the last append ended (appends' alone)
  std::mutex mutex_;
  BytesMut pending_;              // frames the writer has not taken yet
  BytesMut in_flight_;            // the batch being written (the writer's alone)
  bool writer_running_ = false;
  std::optional<Error> failure_;  // the first write failure; nothing is written after it
  std::optional<Executor> strand_;  // the writer's
  std::atomic<uint64_t> timeout_ms_ = 0;
  std::atomic<bool> closing_ = false;  // close() was called: close the byte stream once drained
  std::atomic<size_t> filling_ = 0;    // the length an append is filling now; 0 while none is
  std::atomic<uint64_t> queued_ = 0;   // appends that ended, their frame queued or refused
  std::atomic<bool> back_to_back_ = false;  // the last append came at once after the one before
  Notify room_;  // the writer took a batch or ended
  Notify idle_;  // the writer ended
};

}  // namespace zqh_common
