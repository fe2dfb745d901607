// KcpConnStream: the byte stream of one started reliable-UDP connection. Writes go to the
// connection's send channel as whole buffers; reads come from its receive channel. The end of
// the peer's data shows as the "stream closed" error once everything received was read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libs/kcp_sys/src/endpoint.h"

namespace kcp_sys {

// "stream closed", with the error kind broken pipe.
class StreamClosedError : public boost::system::system_error {
 public:
  StreamClosedError();
  const char* what() const noexcept override { return "stream closed"; }
};
inline StreamClosedError stream_closed_error() { return StreamClosedError(); }

class KcpConnStream {
 public:
  // nullptr when the connection's channels cannot be taken or its state is gone (the channels
  // taken are then closed, which starts the connection's closing steps).
  static std::unique_ptr<KcpConnStream> make(KcpEndpoint& endpoint, const ConnId& id);
  ~KcpConnStream();
  KcpConnStream(const KcpConnStream&) = delete;
  KcpConnStream& operator=(const KcpConnStream&) = delete;

  // At least one byte, or throws stream_closed_error().
  asio::awaitable<size_t> read_some(std::span<uint8_t> buffer);
  // All of `bytes` as one buffer (never partial), or throws stream_closed_error().
  asio::awaitable<size_t> write(std::span<const uint8_t> bytes);
  // Writes the first non-empty slice (an empty buffer when all are empty).
  asio::awaitable<size_t> write_vectored(std::span<const std::span<const uint8_t>> slices);
  static constexpr bool is_write_vectored() { return false; }
  // The connection's send task flushes the core after every buffer.
  asio::awaitable<void> flush() { co_return; }
  // Closes the sending side: the connection delivers what is queued, then sends FIN.
  void shutdown();

  const std::vector<uint8_t>& connect_data() const { return connect_data_; }
  const ConnId& id() const { return id_; }

 private:
  KcpConnStream(KcpConnection::StreamChannels channels, std::vector<uint8_t> connect_data, ConnId id);
  size_t take_leftover(std::span<uint8_t>& buffer);
  void place(std::vector<uint8_t>&& received);

  std::shared_ptr<ByteQueue> send_;
  std::shared_ptr<ByteQueue> recv_;
  bool send_closed_ = false;
  std::vector<uint8_t> connect_data_;
  std::vector<uint8_t> leftover_;
  size_t leftover_pos_ = 0;
  ConnId id_;
};

}  // namespace kcp_sys
