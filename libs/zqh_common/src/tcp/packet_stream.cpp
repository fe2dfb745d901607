#include "libs/zqh_common/src/tcp/packet_stream.h"

#include "libs/zqh_common/src/tcp/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zqh_common {
namespace {

// Free room asked of the receive buffer before each read.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

PacketStream::PacketStream(std::unique_ptr<ByteStream> io, Endpoint local_addr)
    : io_(std::move(io)), out_(WriteBehind::create(io_)), local_addr_(local_addr) {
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

PacketStream::~PacketStream() {
  close();
  if (in_) in_->stop();
}

Result<bool> PacketStream::queue_frame(size_t payload_len, const uint8_t* payload, bool seal,
                                       const std::function<Executor()>& writer_strand) {
  if (out_->closing()) return Error::broken_pipe("stream is closed");
  size_t wire_len = seal ? payload_len + kSealOverhead : payload_len;
  // The header is the caller's own, so senders on several threads never share it; the frame
  // counter and the output move together under the output's lock.
  Bytes header;
  if (auto encoded = codec_.encode_header(wire_len, header); !encoded) return encoded.error();
  auto fill = [&](uint8_t* at) {
    if (!header.empty()) {  // a raw stream's frames have no header
      std::memcpy(at, header.data(), header.size());
      at += header.size();
    }
    if (seal) {
      cipher_.encrypt_into({payload, payload_len}, at);
    } else if (payload_len > 0) {
      std::memcpy(at, payload, payload_len);
    }
  };
  return out_->append(header.size() + wire_len, fill, writer_strand);
}

Task<Result<void>> PacketStream::write_frame(size_t payload_len, const uint8_t* payload, bool seal) {
  const Executor sender = co_await asio::this_coro::executor;
  auto queued = queue_frame(payload_len, payload, seal, [&] { return own_strand(sender); });
  if (!queued) co_return queued.error();
  co_return co_await out_->wait_for_room(*queued);
}

Result<void> PacketStream::queue_bytes(std::span<const uint8_t> bytes) {
  auto queued = queue_frame(bytes.size(), bytes.data(), is_secured(), [this] { return own_strand(io_->get_executor()); });
  if (!queued) return queued.error();
  return {};
}

void PacketStream::set_send_timeout(uint64_t ms) { out_->set_timeout(ms); }

Task<Result<void>> PacketStream::flush() { return out_->flush(); }

void PacketStream::close() {
  // The writer closes the byte stream when it ends; the deadline, if it does not end in time.
  if (out_->close()) io_->close();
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
      if (!taken_ahead_.empty() && taken_ahead_.front() == cipher_.receive_counter() + 1) {
        taken_ahead_.pop_front();
        receive_buffer_.advance(len);
        cipher_.skip_received();
        continue;
      }
      if (take_ahead_ && len >= kBulkFrame && !codec_.raw()) open_ahead(len);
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
      // A frame whose header arrived without its payload is cut too, though the codec has
      // already taken the header out of the buffer.
      if (receive_buffer_.empty() && !codec_.missing(receive_buffer_)) co_return std::optional<Bytes>{};
      co_return Error::other("bytes remaining on stream");
    }
    Result<size_t> n = size_t{0};
    if (is_secured()) {
      // Opening costs more than reading: the reading moves to a task of its own.
      if (!in_) in_ = ReadAhead::create(io_);
      n = co_await in_->take(receive_buffer_, codec_.missing(receive_buffer_));
    } else {
      receive_buffer_.reserve(kReadChunk);
      n = co_await io_->read_some(receive_buffer_.spare());
      if (n && *n > 0) receive_buffer_.commit(*n);
    }
    if (!n) {
      read_finished_ = true;
      co_return n.error();
    }
    if (*n == 0) {
      stream_ended_ = true;
      continue;
    }
    // Bytes that arrived after this call was cancelled stay buffered for the next call.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
  }
}

namespace {

// Bytes spread over several buffers, read front to back.
class SpreadBytes {
 public:
  void add(std::span<const uint8_t> part) {
    if (!part.empty()) parts_.push_back(part);
  }
  // Copies the next `n` bytes to `out` (when `out` is set) and moves past them; false, moving
  // nowhere, when fewer are left.
  bool take(size_t n, uint8_t* out) {
    size_t part = part_, at = at_, left = n;
    while (left > 0) {
      if (part == parts_.size()) return false;
      const size_t k = std::min(left, parts_[part].size() - at);
      if (out) std::memcpy(out + (n - left), parts_[part].data() + at, k);
      left -= k;
      at += k;
      if (at == parts_[part].size()) ++part, at = 0;
    }
    part_ = part;
    at_ = at;
    return true;
  }

 private:
  std::vector<std::span<const uint8_t>> parts_;
  size_t part_ = 0;
  size_t at_ = 0;
};

}  // namespace

void PacketStream::forget_taken_ahead() {
  taken_ahead_.clear();
  offered_to_ = 0;
}

void PacketStream::open_ahead(size_t len) {
  struct Candidate {
    uint64_t ahead;
    Bytes sealed;
  };
  std::vector<Candidate> candidates;
  auto look = [&](SpreadBytes& bytes) {
    if (!bytes.take(len, nullptr)) return;
    uint64_t ahead = 0;  // non-empty frames after the one at the front
    for (size_t seen = 0; seen < kAheadFrames; ++seen) {
      uint8_t head[4] = {};
      if (!bytes.take(1, head)) return;
      const size_t header_len = (head[0] & 3u) + 1;
      if (!bytes.take(header_len - 1, head + 1)) return;
      uint32_t header = 0;
      for (size_t i = 0; i < header_len; ++i) header |= static_cast<uint32_t>(head[i]) << (8 * i);
      const size_t frame_len = header >> 2;
      if (frame_len == 0) continue;  // a heartbeat takes no counter
      ++ahead;
      if (frame_len >= kBulkFrame) {
        if (!bytes.take(frame_len, nullptr)) return;
        continue;
      }
      if (frame_len > kAheadFrameMax) return;
      const uint64_t counter = cipher_.receive_counter() + 1 + ahead;
      if (counter <= offered_to_) {
        // Offered before: passed over when taken, the end of the look ahead when refused.
        if (std::find(taken_ahead_.begin(), taken_ahead_.end(), counter) == taken_ahead_.end()) return;
        if (!bytes.take(frame_len, nullptr)) return;
        continue;
      }
      Bytes sealed(frame_len);
      if (!bytes.take(frame_len, sealed.data())) return;
      candidates.push_back({ahead, std::move(sealed)});
    }
  };
  SpreadBytes bytes;
  bytes.add(receive_buffer_.view());
  if (in_) {
    // Under the reader's lock only while the headers are read and the few small frames copied.
    in_->peek([&](const std::deque<BytesMut>& chunks) {
      for (const BytesMut& chunk : chunks) bytes.add(chunk.view());
      look(bytes);
    });
  } else {
    look(bytes);
  }
  for (const auto& candidate : candidates) {
    const uint64_t counter = cipher_.receive_counter() + 1 + candidate.ahead;
    offered_to_ = counter;
    auto plain = cipher_.open_ahead(candidate.sealed, candidate.ahead);
    if (!plain || !take_ahead_(*plain)) return;
    taken_ahead_.push_back(counter);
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
  forget_taken_ahead();
  apply_frame_limit();
}

Result<void> PacketStream::set_directional_keys(SecretKey secret, bool initiator,
                                                const KeyExchangeTranscript& transcript) {
  auto installed = cipher_.set_directional_keys(std::move(secret), initiator, transcript);
  if (installed) forget_taken_ahead();
  apply_frame_limit();
  return installed;
}

void PacketStream::set_max_frame_size(uint64_t max) {
  max_frame_size_ = max;
  apply_frame_limit();
}

void PacketStream::apply_frame_limit() {
  uint64_t limit = max_frame_size_ ? *max_frame_size_ : (is_secured() ? kNoFrameLimit : kUnsecuredMaxFrame);
  // The owner's limit is on the frames it sends and gets; sealed, they are 16 bytes longer on the
  // wire (as on a WebSocket stream).
  if (limit != kNoFrameLimit && is_secured()) limit += std::min<uint64_t>(kSealOverhead, kNoFrameLimit - 1 - limit);
  codec_.set_max_frame_length(static_cast<size_t>(std::min<uint64_t>(limit, std::numeric_limits<size_t>::max())));
}

void PacketStream::set_raw() {
  // A secured stream keeps framing and cipher so forwarded bytes stay sealed.
  if (!is_secured()) codec_.set_raw();
}

}  // namespace zqh_common
