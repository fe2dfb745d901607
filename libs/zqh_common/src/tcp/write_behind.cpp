#include "libs/zqh_common/src/tcp/write_behind.h"

#include "libs/zqh_common/src/async/timeout.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

namespace zqh_common {
namespace {

// How long close() waits for queued frames to leave when no send timeout is set.
constexpr uint64_t kCloseDrainMs = 10'000;

// How long the writer waits for a frame being filled: sealing runs at 1 GiB/s and more on one
// core, so this allows it twice that time. Beyond the cap a wake-up costs little beside the fill.
constexpr auto kFillWaitPerKiB = std::chrono::nanoseconds(2'000);
constexpr auto kFillWaitCap = std::chrono::microseconds(300);

}  // namespace

std::shared_ptr<WriteBehind> WriteBehind::create(std::shared_ptr<ByteStream> io) {
  return std::shared_ptr<WriteBehind>(new WriteBehind(std::move(io)));
}

WriteBehind::WriteBehind(std::shared_ptr<ByteStream> io)
    : io_(std::move(io)), room_(io_->get_executor()), idle_(io_->get_executor()) {}

bool WriteBehind::writing() {
  std::lock_guard lock(mutex_);
  return writer_running_;
}

std::optional<Error> WriteBehind::failed() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void WriteBehind::write_now_or_start() {
  std::span<const uint8_t> queued;
  {
    std::lock_guard lock(mutex_);
    queued = pending_.view();
  }
  auto written = io_->write_now(queued);
  if (!written) return start_writer();
  {
    std::unique_lock lock(mutex_);
    if (*written) {
      pending_.advance(**written);
      if (!pending_.empty()) {
        lock.unlock();
        return start_writer();
      }
    } else {
      failure_ = written->error();
    }
    end_writer_part();
  }
  room_.notify_one();
  idle_.notify_one();
  if (closing_) io_->close();
}

void WriteBehind::end_writer_part() {
  pending_.advance(pending_.size());
  // An idle stream keeps no large buffers.
  if (pending_.spare_capacity() > kBatchBytes) pending_ = BytesMut{};
  if (in_flight_.spare_capacity() > kBatchBytes) in_flight_ = BytesMut{};
  writer_running_ = false;
}

void WriteBehind::start_writer() { asio::co_spawn(*strand_, write_batches(shared_from_this()), asio::detached); }

void WriteBehind::wait_for_next_frame() {
  using Clock = std::chrono::steady_clock;
  const uint64_t queued = queued_.load();
  size_t filling = filling_.load();
  auto bound = [this](size_t len) -> std::chrono::nanoseconds {
    if (len == 0) return back_to_back_.load() ? kBackToBack : std::chrono::nanoseconds(0);
    return std::min<std::chrono::nanoseconds>(kFillWaitPerKiB * static_cast<int64_t>(len / 1024 + 1), kFillWaitCap);
  };
  auto deadline = Clock::now() + bound(filling);
  // The fill ends with the frame queued (or the failure kept) under the lock; a fill that starts
  // meanwhile is waited for as long as it takes in turn.
  while (queued_.load() == queued) {
    const auto now = Clock::now();
    if (const size_t len = filling_.load(); len != filling) {
      filling = len;
      deadline = now + bound(len);
    }
    if (now >= deadline) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

Task<Result<void>> WriteBehind::wait_for_room(bool full) {
  auto queue_full = [this] {
    std::lock_guard lock(mutex_);
    return writer_running_ && pending_.size() >= kBatchBytes;
  };
  // Most often the batch has left by now (the sender wrote it at once, or the writer took it):
  // a wait would only resume the sender on another thread, on a wake-up left from before.
  const bool waited = full && queue_full();
  for (bool wait = waited; wait; wait = queue_full()) {
    co_await room_.wait();
  }
  // The writer wakes one waiter per batch it takes, but a batch may hold the frames of several
  // waiting senders: the wake-up goes on to the next, which checks for itself.
  if (waited) room_.notify_one();
  if (auto failure = failed()) co_return *failure;
  co_return Result<void>{};
}

Task<void> WriteBehind::wait_until_idle() {
  if (!writing()) co_return;
  while (writing()) co_await idle_.wait();
  // Every task waiting for the writer's end goes, not just the ones its wake-ups reached.
  idle_.notify_one();
}

Task<Result<void>> WriteBehind::flush() {
  co_await wait_until_idle();
  if (auto failure = failed()) co_return *failure;
  co_return Result<void>{};
}

bool WriteBehind::close() {
  if (closing_.exchange(true)) return false;
  std::optional<Executor> strand;
  {
    std::lock_guard lock(mutex_);
    if (writer_running_) strand = strand_;
  }
  if (!strand) return true;
  asio::co_spawn(*strand, close_when_drained(shared_from_this()), asio::detached);
  return false;
}

Task<void> WriteBehind::write_batches(std::shared_ptr<WriteBehind> self) {
  WriteBehind& out = *self;
  // When the executor is torn down with this task suspended. After a normal end a new writer
  // may already run, so the flag is left alone then.
  struct TornDown {
    WriteBehind& out;
    bool ended = false;
    ~TornDown() {
      if (ended) return;
      std::lock_guard lock(out.mutex_);
      out.writer_running_ = false;
    }
  } torn_down{out};
  bool waited = false;  // for the next frame, since the last batch
  for (;;) {
    bool wait = false;
    {
      std::lock_guard lock(out.mutex_);
      out.in_flight_.advance(out.in_flight_.size());
      if (out.pending_.empty() || out.failure_) {
        wait = !out.failure_ && !waited;
        if (!wait) {
          out.end_writer_part();
          torn_down.ended = true;
          break;
        }
      } else {
        std::swap(out.pending_, out.in_flight_);
      }
    }
    if (wait) {
      // Outside the lock, which the fill takes to queue its frame.
      out.wait_for_next_frame();
      waited = true;
      continue;
    }
    waited = false;
    out.room_.notify_one();
    std::span<const uint8_t> batch = out.in_flight_.view();
    Result<void> written;
    try {
      const uint64_t bound = out.timeout_ms_;
      if (bound == 0) {
        written = co_await out.io_->write_all(batch);
      } else {
        written = co_await zqh_common::timeout(bound, out.io_->write_all(batch));
      }
    } catch (const std::exception& e) {
      // Cancelled: the byte stream was closed under the write.
      written = Error::broken_pipe(e.what());
    }
    if (!written) {
      std::lock_guard lock(out.mutex_);
      out.failure_ = written.error();
    }
  }
  // Waiters for room and for the end wake (and wake the others of their kind).
  out.room_.notify_one();
  out.idle_.notify_one();
  if (out.closing_) out.io_->close();
}

Task<void> WriteBehind::close_when_drained(std::shared_ptr<WriteBehind> self) {
  // A peer that reads nothing must not keep the connection open for ever.
  using namespace asio::experimental::awaitable_operators;
  const uint64_t send_bound = self->timeout_ms_;
  auto deadline = sleep_ms(send_bound != 0 ? send_bound : kCloseDrainMs);
  auto drained = [](std::shared_ptr<WriteBehind> out) -> Task<void> { co_await out->wait_until_idle(); }(self);
  co_await (std::move(drained) || std::move(deadline));
  self->io_->close();
}

}  // namespace zqh_common
