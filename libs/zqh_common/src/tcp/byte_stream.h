#pragma once

// The byte stream under the frame codec: plain TCP, TLS, a proxy tunnel or a reliable-UDP
// connection. Failures are returned as Results; cancellation of the awaiting task is thrown
// (asio's operation_aborted), and a cancelled read consumes nothing.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace zqh_common {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual Executor get_executor() = 0;
  // Reads at least one byte into `buf` (0 only at the end of the stream).
  virtual Task<Result<size_t>> read_some(std::span<uint8_t> buf) = 0;
  // Writes all of `data` (and pushes it out of any buffering layer).
  virtual Task<Result<void>> write_all(std::span<const uint8_t> data) = 0;
  // Closes the write direction after pending output.
  virtual Task<Result<void>> shutdown() = 0;
  // Closes at once; pending operations end. Safe while another thread starts a read or a write.
  virtual void close() = 0;
  // Writes what the stream takes at once without waiting: the count, or nothing when this kind
  // cannot tell.
  virtual std::optional<Result<size_t>> write_now(std::span<const uint8_t>) { return std::nullopt; }
};

// An I/O error from an asio error code (end of stream is not an error and never gets here).
Error io_error(const boost::system::error_code& ec);

// Throws operation_aborted when `ec` says the operation was cancelled.
void throw_if_aborted(const boost::system::error_code& ec);

// A connected TCP socket.
class TcpByteStream final : public ByteStream {
 public:
  explicit TcpByteStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  Executor get_executor() override { return socket_.get_executor(); }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override;
  Task<Result<void>> write_all(std::span<const uint8_t> data) override;
  Task<Result<void>> shutdown() override;
  void close() override;
  std::optional<Result<size_t>> write_now(std::span<const uint8_t> data) override;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
  std::mutex start_mutex_;  // held while an operation starts and while the socket closes
};

}  // namespace zqh_common
