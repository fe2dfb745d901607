#include "libs/zqh_common/src/tcp/packet_stream.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/tcp/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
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

// Frames waiting for the socket, shared between the stream and its writer task.
struct PacketStream::Output {
  explicit Output(std::shared_ptr<ByteStream> stream)
      : io(std::move(stream)), progress(io->get_executor(), asio::steady_timer::time_point::max()) {}

  // Every waiter wakes when the writer took a batch or ended; the caller checks again.
  Task<void> wait_progress() {
    co_await progress.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
  void signal_progress() { progress.cancel(); }

  std::shared_ptr<ByteStream> io;
  BytesMut pending;    // sealed frames the writer has not taken yet
  BytesMut in_flight;  // the batch being written
  bool writing = false;  // a writer task runs
  bool closing = false;  // close() was called: close the byte stream once drained
  std::optional<Error> failure;  // the first write failure; nothing is written after it
  uint64_t timeout_ms = 0;
  Executor executor;  // the writer's, taken from the sender
  asio::steady_timer progress;
};

PacketStream::~PacketStream() { close(); }

Task<Result<void>> PacketStream::write_frame(size_t payload_len, const uint8_t* payload, bool seal) {
  Output& out = *out_;
  if (out.failure) co_return *out.failure;
  if (out.closing) co_return Error::broken_pipe("stream is closed");
  size_t wire_len = seal ? payload_len + kSealOverhead : payload_len;
  send_header_.clear();
  auto header = codec_.encode_header(wire_len, send_header_);
  if (!header) co_return header;
  out.pending.reserve(send_header_.size() + wire_len);
  uint8_t* at = out.pending.spare().data();
  std::memcpy(at, send_header_.data(), send_header_.size());
  at += send_header_.size();
  if (seal) {
    cipher_.encrypt_into({payload, payload_len}, at);
  } else if (payload_len > 0) {
    std::memcpy(at, payload, payload_len);
  }
  out.pending.commit(send_header_.size() + wire_len);
  if (!out.writing) {
    out.writing = true;
    // On the sender's own executor: the writer never runs beside the tasks driving the stream.
    out.executor = co_await asio::this_coro::executor;
    asio::co_spawn(out.executor, write_behind(out_), asio::detached);
  }
  // Runs ahead of the socket by at most one batch beside the one being written.
  while (out.writing && out.pending.size() >= kBatchBytes) co_await out.wait_progress();
  if (out.failure) co_return *out.failure;
  co_return Result<void>{};
}

Task<void> PacketStream::write_behind(std::shared_ptr<Output> out) {
  // Also when the executor is torn down with this task suspended.
  struct Ended {
    Output& out;
    ~Ended() { out.writing = false; }
  } ended{*out};
  try {
    while (!out->pending.empty() && !out->failure) {
      std::swap(out->pending, out->in_flight);
      out->signal_progress();
      std::span<const uint8_t> batch = out->in_flight.view();
      Result<void> written;
      if (out->timeout_ms == 0) {
        written = co_await out->io->write_all(batch);
      } else {
        written = co_await timeout(out->timeout_ms, out->io->write_all(batch));
      }
      out->in_flight.advance(out->in_flight.size());
      if (!written) out->failure = written.error();
    }
  } catch (const std::exception& e) {
    // Cancelled: the byte stream was closed under the write.
    out->failure = Error::broken_pipe(e.what());
  }
  out->pending.advance(out->pending.size());
  out->writing = false;
  out->signal_progress();
  if (out->closing) out->io->close();
}

Task<void> PacketStream::close_when_drained(std::shared_ptr<Output> out) {
  // A peer that reads nothing must not keep the connection open for ever.
  using namespace asio::experimental::awaitable_operators;
  uint64_t bound = out->timeout_ms != 0 ? out->timeout_ms : kCloseDrainMs;
  auto deadline = sleep_ms(bound);
  auto drained = [](std::shared_ptr<Output> out) -> Task<void> {
    while (out->writing) co_await out->wait_progress();
  }(out);
  co_await (std::move(drained) || std::move(deadline));
  out->io->close();
}

Task<Result<void>> PacketStream::flush() {
  Output& out = *out_;
  while (out.writing) co_await out.wait_progress();
  if (out.failure) co_return *out.failure;
  co_return Result<void>{};
}

void PacketStream::set_send_timeout(uint64_t ms) { out_->timeout_ms = ms; }

void PacketStream::close() {
  Output& out = *out_;
  if (out.closing) return;
  out.closing = true;
  if (!out.writing) {
    io_->close();
    return;
  }
  asio::co_spawn(out.executor, close_when_drained(out_), asio::detached);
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
