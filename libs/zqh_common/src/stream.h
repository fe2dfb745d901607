#pragma once

// The one connection type that the rendezvous code, both sides of a peer session and port
// forwarding hold: whole frames, sealed with the session cipher once a key is installed.
// Kinds: the framed TCP kind (PacketStream, over any ByteStream), WebSocket and WebRTC.
//
// A stream is driven by one task at a time, except that one task may read while another
// writes, both on the stream's executor (or one strand). `next` is cancel-safe: a `next` that
// loses a race (`next() || something`) or is cancelled consumes no frame; the frame is
// returned by the following call. That holds when `next` is itself the first leg of the race:
// a frame already read completes it at once, before any other leg can. Inside a leg of its own
// (`(next() || timer) || wait`), a frame it returned can still lose to the outer race, and is
// dropped; note that `a || b || c` is `(a || b) || c`.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace google::protobuf {
class Message;
}

namespace zqh_common {

// A frame, nothing at the end of the stream, or an error. After an error the stream reports
// its end.
using NextFrame = Result<std::optional<Bytes>>;

// The largest frame a stream accepts before its session key is installed: handshake messages
// are small, so an unauthenticated peer cannot make us buffer more than this.
inline constexpr uint64_t kUnsecuredMaxFrame = 256 * 1024;

// Passed to set_max_frame_size for "no limit".
inline constexpr uint64_t kNoFrameLimit = UINT64_MAX;

class Stream {
 public:
  virtual ~Stream() = default;

  virtual Executor get_executor() = 0;

  // Sends `bytes` as one frame without sealing. A kind may return once the frame is queued:
  // then a write failure is returned by a later send or by flush.
  virtual Task<Result<void>> send_raw(std::span<const uint8_t> bytes) = 0;
  // Sends `bytes` as one frame, sealed when a key is installed (queued like send_raw).
  virtual Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) = 0;
  // Waits until every frame sent so far has been written; the first write failure, if any.
  // An owner that must know its last frames went out (before it exits, or to report the
  // result) calls it.
  virtual Task<Result<void>> flush() { co_return Result<void>{}; }
  // Encodes a protocol message (peer or rendezvous envelope) with the wire codec and sends it
  // with send_bytes.
  Task<Result<void>> send(const google::protobuf::Message& msg);

  // The next frame (opened when a key is installed).
  virtual Task<NextFrame> next() = 0;
  // Like next; also nothing when `ms` milliseconds pass first.
  Task<NextFrame> next_timeout(uint64_t ms);

  // Installs the session key by the transcript's chosen version: 0 one shared key, 1 two
  // directional keys; any other version fails with "unsupported key exchange version N".
  // `initiator` is true for the side that chose the key. The key is wiped in every case.
  virtual Result<void> set_key(SecretKey key, bool initiator, const KeyExchangeTranscript& transcript) = 0;
  virtual bool is_secured() const = 0;

  // The largest incoming frame accepted from now on (kNoFrameLimit: none). Until it is called
  // the limit is kUnsecuredMaxFrame before a key is installed and none after.
  virtual void set_max_frame_size(uint64_t max) = 0;
  // Bounds each later frame write by `ms` milliseconds (0: no bound). A write that exceeds it
  // fails with "deadline has elapsed", and the stream sends nothing more.
  virtual void set_send_timeout(uint64_t ms) = 0;
  // From now on frames carry forwarded bytes instead of messages. A secured stream keeps its
  // framing and its cipher; an unsecured TCP stream stops framing.
  virtual void set_raw() = 0;
  // A secured stream skips the peer's empty frames (heartbeats, sent unsealed with send_raw);
  // with `keep` it returns them as empty frames instead, for an owner that answers them.
  // Unsecured streams always return them.
  virtual void set_keep_empty_frames(bool /*keep*/) {}

  // The DTLS fingerprint of a WebRTC stream (local or remote); nothing for other kinds.
  virtual Task<std::optional<std::string>> webrtc_fingerprint(bool /*remote*/) {
    co_return std::nullopt;
  }
  // The local address of the underlying connection, when it has one.
  virtual std::optional<boost::asio::ip::tcp::endpoint> local_addr() const { return std::nullopt; }

  // Closes the stream. Frames already sent go out first, bounded by the send timeout (or a
  // few seconds without one); pending reads end once they have.
  virtual void close() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

}  // namespace zqh_common
