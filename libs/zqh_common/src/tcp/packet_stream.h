#pragma once

// The framed TCP kind of Stream: the frame codec and the session cipher over a ByteStream.
// Sends seal into the output buffer of a `WriteBehind`, which drains it in gathered writes; once
// a key is set, a `ReadAhead` reads while the frames read before are opened.

#include "libs/zqh_common/src/bytes_codec.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/read_ahead.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "libs/zqh_common/src/tcp/write_behind.h"

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zqh_common {

class PacketStream final : public Stream {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;

  // Wraps an already connected byte stream.
  PacketStream(std::unique_ptr<ByteStream> io, Endpoint local_addr);
  // Frames still waiting go out first, as after close().
  ~PacketStream() override;

  // Connects to `remote` ("host:port" or a literal socket address), trying each resolved
  // address in order, each bounded by `timeout_ms`; binds `local` (or the unspecified address
  // of the remote's family) with address reuse first. "Failed to connect to <remote>" when no
  // address accepts.
  static Task<Result<std::unique_ptr<PacketStream>>> connect(std::string_view remote, std::optional<Endpoint> local,
                                                             uint64_t timeout_ms);

  Executor get_executor() override { return io_->get_executor(); }
  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override;
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override;
  // Queues `bytes` as one frame like send_bytes, from any thread and without waiting for the
  // output to drain: for senders whose own flow control bounds what they queue. Frames queued
  // from several threads go out whole, each in the order it was queued.
  Result<void> queue_bytes(std::span<const uint8_t> bytes);
  Task<Result<void>> flush() override;
  Task<NextFrame> next() override;
  Result<void> set_key(SecretKey key, bool initiator, const KeyExchangeTranscript& transcript) override;
  bool is_secured() const override { return cipher_.kind() != SessionCipher::Kind::None; }
  void set_max_frame_size(uint64_t max) override;
  void set_send_timeout(uint64_t ms) override;
  void set_raw() override;
  void set_keep_empty_frames(bool keep) override { keep_empty_frames_ = keep; }
  std::optional<Endpoint> local_addr() const override { return local_addr_; }
  void close() override;

  // Installs one key for both directions.
  void set_shared_key(const SecretKey& key);
  // Derives and installs directional keys.
  Result<void> set_directional_keys(SecretKey secret, bool initiator, const KeyExchangeTranscript& transcript);

  // Small sealed frames already read behind a large one that next() is about to open are shown
  // to `take`, opened ahead of it (a flow-control grant then need not wait until the bulk
  // before it is opened). A frame `take` answers true for counts as delivered: next() passes
  // over it in its turn. A small frame it refuses, one that does not open, or a mid-sized one
  // ends the look ahead there, so a frame is taken only past bulk frames and other taken ones.
  // Empty to stop.
  using AheadTaker = std::function<bool(std::span<const uint8_t>)>;
  void set_ahead_taker(AheadTaker take) { take_ahead_ = std::move(take); }

  // Frames of at most this many sealed bytes are opened ahead; frames of at least
  // `kBulkFrame` are looked past, and only a frame that long is opened after them.
  static constexpr size_t kAheadFrameMax = 64;
  static constexpr size_t kBulkFrame = 4096;
  // The frames looked at behind the one about to be opened.
  static constexpr size_t kAheadFrames = 8;

  const SessionCipher& cipher() const { return cipher_; }
  ByteStream& byte_stream() { return *io_; }

 private:
  Result<bool> queue_frame(size_t payload_len, const uint8_t* payload, bool seal,
                           const std::function<Executor()>& writer_strand);
  Task<Result<void>> write_frame(size_t payload_len, const uint8_t* payload, bool seal);
  void apply_frame_limit();
  // Before the non-empty frame at the front of the receive buffer (`len` bytes) is opened.
  void open_ahead(size_t len);
  // The counters restart under a new key.
  void forget_taken_ahead();

  std::shared_ptr<ByteStream> io_;  // shared with the writer task, which may outlive the stream
  std::shared_ptr<WriteBehind> out_;
  std::shared_ptr<ReadAhead> in_;  // once secured
  Endpoint local_addr_;
  FrameCodec codec_;
  SessionCipher cipher_;
  BytesMut receive_buffer_;
  std::optional<uint64_t> max_frame_size_;  // set explicitly by the owner
  bool read_finished_ = false;   // the byte stream ended or an error was reported
  bool stream_ended_ = false;    // the byte stream reported its end
  bool keep_empty_frames_ = false;
  AheadTaker take_ahead_;
  std::deque<uint64_t> taken_ahead_;  // receive counters of frames taken ahead, ascending
  uint64_t offered_to_ = 0;           // the last receive counter shown to `take_ahead_`
};

}  // namespace zqh_common
