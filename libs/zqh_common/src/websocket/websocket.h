#pragma once

// The WebSocket kind of Stream: one frame per binary WebSocket message (no frame header of
// ours), sealed with the stream's own session cipher once a key is installed; and the rule that
// turns a rendezvous or relay server address into a ws:// or wss:// URL.
//
// A wss:// connect picks its TLS connector from the per-host cache (tls/tls.h) and, when
// nothing is cached, falls back from the standalone stack to the platform stack (and, only with
// "allow-insecure-tls-fallback", to accepting invalid certificates). Through a configured proxy
// the connection runs over the proxy tunnel.
//
// After the upgrade the stream speaks the framing itself: a send seals and frames its message
// (masked from the client side) into an output buffer that one writer task drains in gathered
// writes, so many small messages cost one write of the byte stream; frames are sealed in the
// order they are queued, so tasks on any thread may send at once. The reader parses frames
// straight out of its receive buffer and answers pings and the peer's close itself.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zqh_common {

inline constexpr std::string_view kWsIdPath = "/ws/id";
inline constexpr std::string_view kWsRelayPath = "/ws/relay";

// The WebSocket URL for a "host:port" target when "allow-websocket" is on; any target it
// cannot read (and every target while the option is off) is returned unchanged.
std::string to_ws_url(std::string_view target);

// The explicit port ("websocket-port") for host-named URLs of the configured servers.
std::optional<uint16_t> websocket_port_for_host(std::string_view host, std::string_view relay_server);

// Shared by every caller: at most one warning per minute about an invalid "websocket-port".
RateLimiter& websocket_port_warn_limiter();

class WsPacketStream final : public Stream {
 public:
  struct State;

  // Client connect to a ws:// or wss:// URL; `timeout_ms` bounds each attempt and each send.
  static Task<Result<std::unique_ptr<WsPacketStream>>> connect(std::string_view url, uint64_t timeout_ms);
  // Server side of the upgrade over an accepted (and, for wss, TLS) byte stream (our servers).
  static Task<Result<std::unique_ptr<WsPacketStream>>> accept(std::unique_ptr<ByteStream> io,
                                                              boost::asio::ip::tcp::endpoint local_addr);

  WsPacketStream(std::shared_ptr<State> state, boost::asio::ip::tcp::endpoint local_addr, uint64_t send_timeout_ms);
  ~WsPacketStream() override;

  Executor get_executor() override;
  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override;
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override;
  Task<Result<void>> flush() override;
  Task<NextFrame> next() override;
  Result<void> set_key(SecretKey key, bool initiator, const KeyExchangeTranscript& transcript) override;
  bool is_secured() const override { return cipher_.kind() != SessionCipher::Kind::None; }
  void set_max_frame_size(uint64_t max) override;
  void set_send_timeout(uint64_t ms) override;
  // A WebSocket message already delimits forwarded bytes: nothing changes.
  void set_raw() override {}
  void set_keep_empty_frames(bool keep) override { keep_empty_frames_ = keep; }
  std::optional<boost::asio::ip::tcp::endpoint> local_addr() const override { return local_addr_; }
  void close() override;

 private:
  void apply_message_limit();
  Task<Result<void>> write_message(std::span<const uint8_t> bytes, bool seal);
  // The owner's view of a whole message: opened under a key; nothing for a skipped heartbeat.
  std::optional<NextFrame> deliver(Bytes message, bool text);

  std::shared_ptr<State> state_;
  boost::asio::ip::tcp::endpoint local_addr_;
  SessionCipher cipher_;
  std::optional<uint64_t> max_frame_size_;
  uint64_t message_limit_ = kUnsecuredMaxFrame;  // on the wire, kNoFrameLimit for none
  Bytes fragments_;          // the message whose later frames have not all arrived
  bool in_message_ = false;  // a message's first frame arrived without its final flag
  bool message_text_ = false;
  bool finished_ = false;
  bool keep_empty_frames_ = false;
};

}  // namespace zqh_common
