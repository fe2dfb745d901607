#pragma once

// One direction of a forward's relay on its local socket, finishing operations at once when
// they can: on a socket in non-blocking mode a read of bytes already arrived, or a write the
// socket's buffer takes, runs on the calling thread. An asynchronous operation that completes at
// once still takes a turn through the runtime, which wakes another thread to resume the task; a
// relay's round trip (a tunnel's window update and the data it lets go) takes several of those.
// Every few operations in a row take that turn anyway, so a relay whose ends are always ready
// still lets the other tasks of its strand run. On a blocking socket every operation waits its
// turn as usual.

#include "libs/zqh_common/src/async/runtime.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

namespace vantor::port_forward {

class SocketNow {
 public:
  // Operations finished at once in a row before one takes its turn through the runtime.
  static constexpr unsigned kStreak = 16;

  explicit SocketNow(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  // Reads at least one byte, as async_read_some does; `ec` holds the failure (eof at the end).
  zqh_common::Task<size_t> read_some(boost::asio::mutable_buffer buf, boost::system::error_code& ec) {
    namespace asio = boost::asio;
    if (try_now()) {
      const size_t n = socket_.read_some(buf, ec);
      if (!would_block(ec)) co_return n;
      ec = {};
    }
    co_return co_await socket_.async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
  }

  // Writes all of `buf`, as async_write does; `ec` holds the failure.
  zqh_common::Task<void> write(boost::asio::const_buffer buf, boost::system::error_code& ec) {
    namespace asio = boost::asio;
    if (try_now()) {
      while (buf.size() > 0) {
        const size_t n = socket_.write_some(buf, ec);
        if (would_block(ec)) break;
        if (ec) co_return;
        buf += n;
      }
      ec = {};
      if (buf.size() == 0) co_return;
    }
    co_await asio::async_write(socket_, buf, asio::redirect_error(asio::use_awaitable, ec));
  }

 private:
  static bool would_block(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
  }
  bool try_now() {
    if (!socket_.non_blocking()) return false;
    if (++streak_ <= kStreak) return true;
    streak_ = 0;
    return false;
  }

  boost::asio::ip::tcp::socket& socket_;
  unsigned streak_ = 0;
};

}  // namespace vantor::port_forward
