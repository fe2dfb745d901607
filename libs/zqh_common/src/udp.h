#pragma once

// UDP sockets with the program's options, and a UDP socket that exchanges whole datagrams.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <span>
#include <utility>

namespace zqh_common {

// A non-blocking UDP socket bound to `local`. With `reuse`, port and address reuse are on; a
// non-zero `receive_buffer_size` sets the receive buffer; on [::] with a non-zero port the
// socket also receives IPv4. Failures of these options are ignored.
Result<boost::asio::ip::udp::socket> new_udp_socket(const Executor& ex, const boost::asio::ip::udp::endpoint& local,
                                                    bool reuse, size_t receive_buffer_size);

// Every datagram is one message (up to 65,536 bytes) with its peer address.
class FramedUdpSocket {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;

  static Result<FramedUdpSocket> bind(const Executor& ex, const Endpoint& local, bool reuse,
                                      size_t receive_buffer_size);

  Task<Result<std::pair<Bytes, Endpoint>>> next();
  Task<Result<void>> send(std::span<const uint8_t> message, const Endpoint& to);

  Endpoint local_endpoint() const;
  boost::asio::ip::udp::socket& socket() { return socket_; }

 private:
  explicit FramedUdpSocket(boost::asio::ip::udp::socket s) : socket_(std::move(s)) {}
  boost::asio::ip::udp::socket socket_;
};

}  // namespace zqh_common
