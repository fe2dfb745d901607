#include "libs/zqh_common/src/udp.h"

#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <spdlog/spdlog.h>


namespace zqh_common {

Result<boost::asio::ip::udp::socket> new_udp_socket(const Executor& ex, const boost::asio::ip::udp::endpoint& local,
                                                    bool reuse, size_t receive_buffer_size) {
  boost::asio::ip::udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(local.protocol(), ec);
  if (ec) return io_error(ec);
  if (reuse) allow_address_reuse(socket);
  socket.non_blocking(true, ec);
  if (ec) return io_error(ec);
  if (receive_buffer_size != 0)
    socket.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(receive_buffer_size)), ec);
  if (auto logger = spdlog::get("zqh_common::udp"); logger && logger->should_log(spdlog::level::debug)) {
    asio::socket_base::receive_buffer_size size;
    socket.get_option(size, ec);
    logger->debug("Receive buf size of udp {}: {}", local.address().to_string() + ":" + std::to_string(local.port()),
                  ec ? ec.message() : std::to_string(size.value()));
  }
  if (local.address().is_v6() && local.address().is_unspecified() && local.port() != 0)
    socket.set_option(asio::ip::v6_only(false), ec);
  socket.bind(local, ec);
  if (ec) return io_error(ec);
  return socket;
}

Result<FramedUdpSocket> FramedUdpSocket::bind(const Executor& ex, const Endpoint& local, bool reuse,
                                              size_t receive_buffer_size) {
  auto socket = new_udp_socket(ex, local, reuse, receive_buffer_size);
  if (!socket) return socket.error();
  return FramedUdpSocket(std::move(*socket));
}

Task<Result<std::pair<Bytes, FramedUdpSocket::Endpoint>>> FramedUdpSocket::next() {
  Bytes buf(65536);
  Endpoint from;
  auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  buf.resize(n);
  co_return std::pair{std::move(buf), from};
}

Task<Result<void>> FramedUdpSocket::send(std::span<const uint8_t> message, const Endpoint& to) {
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(message.data(), message.size()), to,
                                                asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  co_return Result<void>{};
}

FramedUdpSocket::Endpoint FramedUdpSocket::local_endpoint() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec);
}

}  // namespace zqh_common
