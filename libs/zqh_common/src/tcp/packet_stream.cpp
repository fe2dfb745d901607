#include "libs/zqh_common/src/tcp/packet_stream.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/tcp/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <limits>
#include <string>

namespace zqh_common {
namespace {

// Free room asked of the receive buffer before each read.
constexpr size_t kReadChunk = 64 * 1024;

// Sealed bytes gathered into one socket write; a sender waits while this much is queued beside
// the batch being written.
constexpr size_t kBatchBytes = 256 * 1024;

// How long close() waits for queued frames to leave when no send timeout is set.
constexpr uint64_t kCloseDrainMs = 10'000;

}  // namespace

PacketStream::PacketStream(std::unique_ptr<ByteStream> io, Endpoint local_addr)
    : io_(std::move(io)), out_(std::make_shared<Output>(io_)), local_addr_(local_addr) {
  apply_frame_limit();
}

Task<Result<std::unique_ptr<PacketStream>>> PacketStream::connect(std::string_view remote,
                                                                  std::optional<Endpoint> local,
                                                                  uint64_t timeout_ms) {
  std::string failure = "Failed to connect to " + std::string(remote);
  auto addrs = co_await resolve_all(remote);
  if (!addrs) co_return Error::other(failure);
  auto socket = co_await connect_first(*addrs, {.bind_with_reuse = true, .local = local, .timeout_ms = timeout_ms});
  if (!socket) co_return Error::other(failure);
  boost::system::error_code ec;
  Endpoint local_addr = socket->local_endpoint(ec);
  if (ec) co_return io_error(ec);
  co_return std::make_unique<PacketStream>(std::make_unique<TcpByteStream>(std::move(*socket)), local_addr);
}

// Frames waiting for the socket, shared between the stream and its writer task. The writer runs
// on a strand of its own, beside the sender, so the buffers and the failure are guarded.
struct PacketStream::Output {
  explicit Output(std::shared_ptr<ByteStream> stream)
      : io(std::move(stream)), room(io->get_executor()), idle(io->get_executor()) {}

  bool writing() {
    std::lock_guard lock(mutex);
    return writer_running;
  }
  std::optional<Error> failed() {
    std::lock_guard lock(mutex);
    return failure;
  }
  // After the writer ended: both kinds of waiter (flush, the close deadline) wake.
  void signal_idle() {
    room.notify_one();
    idle.notify_one();
    idle.notify_one();
  }

  std::shared_ptr<ByteStream> io;
  std::mutex mutex;
  BytesMut pending;              // sealed frames the writer has not taken yet
  BytesMut in_flight;            // the batch being written (the writer's alone)
  bool writer_running = false;
  std::optional<Error> failure;  // the first write failure; nothing is written after it
  std::optional<Executor> strand;  // the writer's
  std::atomic<uint64_t> timeout_ms = 0;
  std::atomic<bool> closing = false;  // close() was called: close the byte stream once drained
  Notify room;  // the writer took a batch or ended
  Notify idle;  // the writer ended
};

PacketStream::~PacketStream() { close(); }

Task<Result<void>> PacketStream::write_frame(size_t payload_len, const uint8_t* payload, bool seal) {
  Output& out = *out_;
  if (out.closing) co_return Error::broken_pipe("stream is closed");
  size_t wire_len = seal ? payload_len + kSealOverhead : payload_len;
  send_header_.clear();
  auto header = codec_.encode_header(wire_len, send_header_);
  if (!header) co_return header;
  const Executor sender = co_await asio::this_coro::executor;
  bool start_writer = false;
  bool wait_for_room = false;
  {
    std::lock_guard lock(out.mutex);
    if (out.failure) co_return *out.failure;
    out.pending.reserve(send_header_.size() + wire_len);
    uint8_t* at = out.pending.spare().data();
    if (!send_header_.empty()) {  // a raw stream's frames have no header (and no header buffer)
      std::memcpy(at, send_header_.data(), send_header_.size());
      at += send_header_.size();
    }
    if (seal) {
      cipher_.encrypt_into({payload, payload_len}, at);
    } else if (payload_len > 0) {
      std::memcpy(at, payload, payload_len);
    }
    out.pending.commit(send_header_.size() + wire_len);
    if (!out.writer_running) {
      out.writer_running = true;
      start_writer = true;
      if (!out.strand) out.strand = own_strand(sender);
    }
    wait_for_room = out.pending.size() >= kBatchBytes;
  }
  if (start_writer) asio::co_spawn(*out.strand, write_behind(out_), asio::detached);
  // Runs ahead of the socket by at most one batch beside the one being written.
  while (wait_for_room) {
    co_await out.room.wait();
    std::lock_guard lock(out.mutex);
    wait_for_room = out.writer_running && out.pending.size() >= kBatchBytes;
  }
  if (auto failure = out.failed()) co_return *failure;
  co_return Result<void>{};
}

Task<void> PacketStream::write_behind(std::shared_ptr<Output> out) {
  // When the executor is torn down with this task suspended. After a normal end a new writer
  // may already run, so the flag is left alone then.
  struct TornDown {
    Output& out;
    bool ended = false;
    ~TornDown() {
      if (ended) return;
      std::lock_guard lock(out.mutex);
      out.writer_running = false;
    }
  } torn_down{*out};
  for (;;) {
    {
      std::lock_guard lock(out->mutex);
      out->in_flight.advance(out->in_flight.size());
      if (out->pending.empty() || out->failure) {
        out->pending.advance(out->pending.size());
        // An idle stream keeps no large buffers.
        if (out->pending.spare_capacity() > kBatchBytes) out->pending = BytesMut{};
        if (out->in_flight.spare_capacity() > kBatchBytes) out->in_flight = BytesMut{};
        out->writer_running = false;
        torn_down.ended = true;
        break;
      }
      std::swap(out->pending, out->in_flight);
    }
    out->room.notify_one();
    std::span<const uint8_t> batch = out->in_flight.view();
    Result<void> written;
    try {
      const uint64_t bound = out->timeout_ms;
      if (bound == 0) {
        written = co_await out->io->write_all(batch);
      } else {
        written = co_await timeout(bound, out->io->write_all(batch));
      }
    } catch (const std::exception& e) {
      // Cancelled: the byte stream was closed under the write.
      written = Error::broken_pipe(e.what());
    }
    if (!written) {
      std::lock_guard lock(out->mutex);
      out->failure = written.error();
    }
  }
  out->signal_idle();
  if (out->closing) out->io->close();
}

Task<void> PacketStream::close_when_drained(std::shared_ptr<Output> out) {
  // A peer that reads nothing must not keep the connection open for ever.
  using namespace asio::experimental::awaitable_operators;
  const uint64_t send_bound = out->timeout_ms;
  auto deadline = sleep_ms(send_bound != 0 ? send_bound : kCloseDrainMs);
  auto drained = [](std::shared_ptr<Output> out) -> Task<void> {
    while (out->writing()) co_await out->idle.wait();
  }(out);
  co_await (std::move(drained) || std::move(deadline));
  out->io->close();
}

Task<Result<void>> PacketStream::flush() {
  Output& out = *out_;
  while (out.writing()) co_await out.idle.wait();
  if (auto failure = out.failed()) co_return *failure;
  co_return Result<void>{};
}

void PacketStream::set_send_timeout(uint64_t ms) { out_->timeout_ms = ms; }

void PacketStream::close() {
  Output& out = *out_;
  if (out.closing.exchange(true)) return;
  std::optional<Executor> strand;
  {
    std::lock_guard lock(out.mutex);
    if (out.writer_running) strand = out.strand;
  }
  // The writer closes the byte stream when it ends; the deadline, if it does not end in time.
  if (strand) {
    asio::co_spawn(*strand, close_when_drained(out_), asio::detached);
  } else {
    io_->close();
  }
}

Task<Result<void>> PacketStream::send_raw(std::span<const uint8_t> bytes) {
  return write_frame(bytes.size(), bytes.data(), false);
}

Task<Result<void>> PacketStream::send_bytes(std::span<const uint8_t> bytes) {
  return write_frame(bytes.size(), bytes.data(), is_secured());
}

Task<NextFrame> PacketStream::next() {
  for (;;) {
    if (read_finished_) co_return std::optional<Bytes>{};
    auto decoded = codec_.decode_length(receive_buffer_);
    if (!decoded) {
      read_finished_ = true;
      co_return decoded.error();
    }
    if (*decoded) {
      size_t len = **decoded;
      if (!is_secured()) co_return std::optional<Bytes>{receive_buffer_.split_to(len)};
      // Under a key only an empty frame travels unsealed: a heartbeat, never a message.
      if (len == 0) {
        if (keep_empty_frames_) co_return std::optional<Bytes>{Bytes{}};
        continue;
      }
      // Opened straight out of the receive buffer: the payload is copied once, by the cipher.
      auto opened = cipher_.decrypt_copy(receive_buffer_.view().first(len));
      receive_buffer_.advance(len);
      if (!opened) {
        read_finished_ = true;
        co_return opened.error();
      }
      co_return std::optional<Bytes>{std::move(*opened)};
    }
    if (stream_ended_) {
      read_finished_ = true;
      if (receive_buffer_.empty()) co_return std::optional<Bytes>{};
      co_return Error::other("bytes remaining on stream");
    }
    receive_buffer_.reserve(kReadChunk);
    auto n = co_await io_->read_some(receive_buffer_.spare());
    if (!n) {
      read_finished_ = true;
      co_return n.error();
    }
    if (*n == 0) {
      stream_ended_ = true;
      continue;
    }
    receive_buffer_.commit(*n);
    // Bytes that arrived after this call was cancelled stay buffered for the next call.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
}

Result<void> PacketStream::set_key(SecretKey key, bool initiator, const KeyExchangeTranscript& transcript) {
  switch (transcript.chosen_version) {
    case 0:
      set_shared_key(key);
      return {};
    case 1:
      return set_directional_keys(std::move(key), initiator, transcript);
    default:
      return Error::other("unsupported key exchange version " + std::to_string(transcript.chosen_version));
  }
}

void PacketStream::set_shared_key(const SecretKey& key) {
  cipher_.set_shared_key(key);
  apply_frame_limit();
}

Result<void> PacketStream::set_directional_keys(SecretKey secret, bool initiator,
                                                const KeyExchangeTranscript& transcript) {
  auto installed = cipher_.set_directional_keys(std::move(secret), initiator, transcript);
  apply_frame_limit();
  return installed;
}

void PacketStream::set_max_frame_size(uint64_t max) {
  max_frame_size_ = max;
  apply_frame_limit();
}

void PacketStream::apply_frame_limit() {
  uint64_t limit = max_frame_size_ ? *max_frame_size_ : (is_secured() ? kNoFrameLimit : kUnsecuredMaxFrame);
  codec_.set_max_frame_length(static_cast<size_t>(std::min<uint64_t>(limit, std::numeric_limits<size_t>::max())));
}

void PacketStream::set_raw() {
  // A secured stream keeps framing and cipher so forwarded bytes stay sealed.
  if (!is_secured()) codec_.set_raw();
}

}  // namespace zqh_common
