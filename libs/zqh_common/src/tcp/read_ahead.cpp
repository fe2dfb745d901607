/*
 * Hands chunks from a reader coroutine to the owner's `take` through a queue, with one mutex over
 * the queue, the spare buffers and the flags. Each side sets its waiting flag under that lock
 * before it waits, the other clears it and notifies, and both look at the state again after a
 * wake-up. Reads and waits run with the lock released.
 */
#include "libs/zqh_common/src/tcp/read_ahead.h"

#include <algorithm>

namespace zqh_common {
namespace {

// Emptied buffers kept for the reader; more are freed.
constexpr size_t kSpareChunks = 2;

}  // namespace

std::shared_ptr<ReadAhead> ReadAhead::create(std::shared_ptr<ByteStream> io) {
  return std::shared_ptr<ReadAhead>(new ReadAhead(std::move(io)));
}

ReadAhead::ReadAhead(std::shared_ptr<ByteStream> io)
    : io_(std::move(io)), room_(io_->get_executor()), chunk_read_(io_->get_executor()) {}

// With 3000 bytes in the oldest chunk and `wanted` 100, a non-empty `into` gains 100 and the other
// 2900 stay at the front for the next call.
size_t ReadAhead::move_oldest(BytesMut& into, std::optional<size_t> wanted) {
  BytesMut& oldest = read_.front();
  size_t moved = oldest.size();
  if (into.empty()) {
    std::swap(into, oldest);  // `oldest` now holds the emptied buffer
  } else {
    moved = std::min(wanted.value_or(moved), moved);
    into.append(oldest.view().first(moved));
    oldest.advance(moved);
  }
  if (oldest.empty()) {
    if (spare_.size() < kSpareChunks) spare_.push_back(std::move(oldest));
    read_.pop_front();
  }
  return moved;
}

Task<Result<size_t>> ReadAhead::take(BytesMut& into, std::optional<size_t> wanted) {
  for (;;) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (!read_.empty()) {
        size_t moved = move_oldest(into, wanted);
        // A reader held back goes on once half the chunks are taken: one wake-up for
        // several chunks, with the rest still queued for the owner meanwhile.
        if (reader_waits_ && read_.size() <= kQueuedChunks / 2) {
          reader_waits_ = false;
          room_.notify_one();
        }
        co_return moved;
      }
      if (ended_) {
        if (thrown_) std::rethrow_exception(thrown_);
        if (failure_) co_return *failure_;
        co_return size_t{0};
      }
      if (!started_) started_ = start = true;
      taker_waits_ = true;
    }
    if (start) asio::co_spawn(own_strand(io_->get_executor()), read_chunks(shared_from_this()), asio::detached);
    co_await chunk_read_.wait();
  }
}

void ReadAhead::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Notified without a look at `reader_waits_`: once the owner is gone, no `take` would free room
  // for a waiting reader.
  room_.notify_one();
}

Task<void> ReadAhead::read_chunks(std::shared_ptr<ReadAhead> self) {
  ReadAhead& in = *self;
  BytesMut chunk;
  for (;;) {
    bool wait = false;
    {
      std::lock_guard lock(in.mutex_);
      if (in.stopped_) break;
      wait = in.read_.size() >= kQueuedChunks;
      in.reader_waits_ = wait;
      // A chunk whose bytes were copied onto the newest one still has room and is filled again; a
      // spare serves once the last chunk was queued.
      if (!wait && chunk.spare_capacity() == 0 && !in.spare_.empty()) {
        chunk = std::move(in.spare_.back());
        in.spare_.pop_back();
      }
    }
    if (wait) {
      co_await in.room_.wait();
      continue;
    }
    chunk.reserve(kChunkBytes);
    // Stays a success value when the read throws, so that `thrown_` is set and `failure_` is not.
    Result<size_t> n = size_t{0};
    std::exception_ptr thrown;
    try {
      n = co_await in.io_->read_some(chunk.spare());
    } catch (...) {
      thrown = std::current_exception();
    }
    bool ended = thrown || !n || *n == 0;
    {
      std::lock_guard lock(in.mutex_);
      if (ended) {
        in.ended_ = true;
        in.thrown_ = thrown;
        if (!n) in.failure_ = n.error();
      } else {
        chunk.commit(*n);
        // A 7-byte read joins the newest chunk if it fits, a 20,000-byte one is queued by itself;
        // the capacity test keeps the append within that chunk's buffer.
        if (*n <= kSmallRead && !in.read_.empty() && in.read_.back().spare_capacity() >= *n) {
          in.read_.back().append(chunk.view());
          chunk.advance(*n);
        } else {
          in.read_.push_back(std::move(chunk));
          chunk = BytesMut{};
        }
      }
      if (in.taker_waits_) {
        in.taker_waits_ = false;
        in.chunk_read_.notify_one();
      }
    }
    if (ended) break;
  }
}

}  // namespace zqh_common
