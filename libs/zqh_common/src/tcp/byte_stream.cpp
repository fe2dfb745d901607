#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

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

Task<Result<size_t>> TcpByteStream::read_some(std::span<uint8_t> buf) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                   asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) co_return size_t{0};
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  co_return n;
}

Task<Result<void>> TcpByteStream::write_all(std::span<const uint8_t> data) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                                            asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  co_return Result<void>{};
}

Task<Result<void>> TcpByteStream::shutdown() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return io_error(ec);
  co_return Result<void>{};
}

void TcpByteStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zqh_common
