// KcpConnStream: the byte stream of one started reliable-UDP connection, under the frame codec
// like a TCP socket. Writes go to the connection's send channel as whole buffers; reads come
// from its receive channel. The end of the peer's data shows as the "stream closed" error
// (broken pipe) once everything received has been read.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libs/kcp_sys/src/endpoint.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

namespace kcp_sys {

Error stream_closed_error();

class KcpConnStream final : public zqh_common::ByteStream {
 public:
  // nullptr when the connection's channels cannot be taken or its state is gone (the channels
  // taken are then closed, which starts the connection's closing steps).
  static std::unique_ptr<KcpConnStream> make(KcpEndpoint& endpoint, const ConnId& id);
  ~KcpConnStream() override;
  KcpConnStream(const KcpConnStream&) = delete;
  KcpConnStream& operator=(const KcpConnStream&) = delete;

  Executor get_executor() override { return executor_; }
  // At least one byte; "stream closed" once the peer finished and everything was read.
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override;
  // All of `data` as one buffer (never partial); the connection flushes its core after each.
  Task<Result<void>> write_all(std::span<const uint8_t> data) override;
  // Closes the sending side: the connection delivers what is queued, then sends FIN.
  Task<Result<void>> shutdown() override;
  void close() override;

  const std::vector<uint8_t>& connect_data() const { return connect_data_; }
  const ConnId& id() const { return id_; }

 private:
  KcpConnStream(Executor ex, KcpConnection::StreamChannels channels, std::vector<uint8_t> connect_data, ConnId id);
  size_t take_leftover(std::span<uint8_t>& buffer);
  void close_sending();

  Executor executor_;
  std::shared_ptr<ByteQueue> send_;
  std::shared_ptr<ByteQueue> recv_;
  bool send_closed_ = false;
  std::vector<uint8_t> connect_data_;
  std::vector<uint8_t> leftover_;
  size_t leftover_pos_ = 0;
  ConnId id_;
};

}  // namespace kcp_sys
