#pragma once

// The input side of a sealed framed stream: a reader task, on a strand of its own, reads the byte
// stream into chunks while the stream's owner opens the frames read before, so reading and
// opening take two cores. It runs at most `kQueuedChunks` reads ahead of the owner, so a peer that
// sends faster than the owner reads is still held back by the transport; held back, it goes on
// once the owner has taken half of them, so that it costs the owner one wake-up for several chunks. The end of the byte stream,
// or its first read failure, shows once every byte read before it is taken.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zqh_common {

class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
 public:
  // Room asked for each read.
  static constexpr size_t kChunkBytes = 128 * 1024;
  // The reader waits while this many chunks are read and not yet taken.
  static constexpr size_t kQueuedChunks = 4;
  // A read this small is copied onto the newest chunk when it has room, so that a stream of
  // small messages does not hold a chunk buffer for each.
  static constexpr size_t kSmallRead = 16 * 1024;

  // `io` is shared with the reader task, which may outlive the stream that owns this.
  static std::shared_ptr<ReadAhead> create(std::shared_ptr<ByteStream> io);

  // Moves read bytes onto the end of `into`, waiting while none are read; the first call starts
  // the reader. Into an empty `into` the oldest chunk moves whole, without a copy; otherwise at
  // most `wanted` bytes of it are copied (all of it when `wanted` is empty), so that a frame
  // split between two reads costs a copy of its rest only. The number of bytes moved, 0 at the
  // end of the byte stream; the read failure as an error, or rethrown when the read threw (the
  // byte stream closed under it). Cancel-safe: a cancelled wait takes nothing.
  Task<Result<size_t>> take(BytesMut& into, std::optional<size_t> wanted);

  // Runs `see(chunks)` on the chunks read and not yet taken, oldest first, without taking them;
  // under the lock, so `see` must be short and must not call back into this.
  template <class See>
  void peek(See&& see) {
    std::lock_guard lock(mutex_);
    see(std::as_const(read_));
  }

  // The owner is gone: the reader ends after its current read (which the byte stream's close
  // ends) and takes nothing more.
  void stop();

 private:
  explicit ReadAhead(std::shared_ptr<ByteStream> io);

  // Moves bytes of the oldest chunk as `take` says; under the lock, with a chunk read.
  size_t move_oldest(BytesMut& into, std::optional<size_t> wanted);
  static Task<void> read_chunks(std::shared_ptr<ReadAhead> self);

  std::shared_ptr<ByteStream> io_;
  std::mutex mutex_;
  std::deque<BytesMut> read_;    // chunks read and not taken, oldest first
  std::vector<BytesMut> spare_;  // emptied chunk buffers, for the reader to fill again
  bool started_ = false;
  bool stopped_ = false;
  bool ended_ = false;           // the reader ended: the stream's end or failure is known
  std::optional<Error> failure_;
  std::exception_ptr thrown_;
  bool reader_waits_ = false;    // for room
  bool taker_waits_ = false;     // for a chunk
  Notify room_;
  Notify chunk_read_;
};

}  // namespace zqh_common
