#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <array>
#include <mutex>

namespace zqh_common {

Error io_error(const boost::system::error_code& ec) {
  namespace e = boost::asio::error;
  if (ec == e::broken_pipe || ec == e::connection_reset || ec == e::connection_aborted || ec == e::eof)
    return {ErrorKind::BrokenPipe, ec.message()};
  if (ec == e::timed_out) return {ErrorKind::TimedOut, ec.message()};
  if (ec == e::invalid_argument) return {ErrorKind::InvalidInput, ec.message()};
  return {ErrorKind::Other, ec.message()};
}

void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
}

namespace {

// Reads of what arrived unread that a close makes at most: a peer that goes on sending cannot
// hold it up (a socket's receive buffer is a few MiB at most).
constexpr int kMaxDroppedReads = 256;

// Starts one operation of the socket under `mutex`, which `close` takes too: the reader and the
// writer of a stream run on strands of their own, so an operation may be starting on one thread
// while another thread closes the socket, and the close must not free what that start reads.
template <class Start>
auto start_under(std::mutex& mutex, Start start) {
  return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>,
                              void(boost::system::error_code, size_t)>(
      [&mutex, start = std::move(start)](auto handler) mutable {
        std::lock_guard lock(mutex);
        start(std::move(handler));
      },
      asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Task<Result<size_t>> TcpByteStream::read_some(std::span<uint8_t> buf) {
  auto [ec, n] = co_await start_under(start_mutex_, [&](auto handler) {
    socket_.async_read_some(asio::buffer(buf.data(), buf.size()), std::move(handler));
  });
  if (ec == asio::error::eof) co_return size_t{0};
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  co_return n;
}

Task<Result<void>> TcpByteStream::write_all(std::span<const uint8_t> data) {
  while (!data.empty()) {
    auto [ec, n] = co_await start_under(start_mutex_, [&](auto handler) {
      socket_.async_write_some(asio::buffer(data.data(), data.size()), std::move(handler));
    });
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    data = data.subspan(n);
  }
  co_return Result<void>{};
}

Task<Result<void>> TcpByteStream::shutdown() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return io_error(ec);
  co_return Result<void>{};
}

std::optional<Result<size_t>> TcpByteStream::write_now(std::span<const uint8_t> data) {
  std::lock_guard lock(start_mutex_);
  if (!socket_.is_open()) return Result<size_t>(Error::broken_pipe("stream is closed"));
  const ssize_t n = ::send(socket_.native_handle(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return Result<size_t>(static_cast<size_t>(n));
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Result<size_t>(size_t{0});
  return Result<size_t>(io_error(boost::system::error_code(errno, boost::system::system_category())));
}

void TcpByteStream::close() {
  std::lock_guard lock(start_mutex_);
  // A socket closed with input still unread answers the peer with a reset instead of an end,
  // and the reset throws away what was written before the close and has not reached the peer
  // yet (a last answer, the frames it waits behind). What has arrived is dropped first, so the
  // system delivers the rest and ends the stream as usual.
  if (socket_.is_open()) {
    std::array<uint8_t, 64 * 1024> unread;
    for (int reads = 0; reads < kMaxDroppedReads; ++reads) {
      if (::recv(socket_.native_handle(), unread.data(), unread.size(), MSG_DONTWAIT) <= 0) break;
    }
  }
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zqh_common
