#pragma once

// A ByteStream seen as an asio AsyncReadStream/AsyncWriteStream, so that the TLS stream and
// the WebSocket client can run over any byte stream of ours: a TCP socket, a proxy tunnel or
// another TLS layer. Cancellation of an operation (per-operation cancellation slot) reaches
// the inner ByteStream; the operation then completes with operation_aborted.
//
// The inner stream's error texts do not survive the trip through an error_code: failures
// surface as errc::io_error, the end of the stream as asio::error::eof. The last failure's
// text is kept in `last_error()` for callers that want to report it.

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zqh_common {

class AsioByteStream {
 public:
  using executor_type = Executor;
  using lowest_layer_type = AsioByteStream;

  AsioByteStream(std::unique_ptr<ByteStream> inner, Executor ex) : inner_(std::move(inner)), ex_(std::move(ex)) {}

  executor_type get_executor() const { return ex_; }
  lowest_layer_type& lowest_layer() { return *this; }
  ByteStream& inner() { return *inner_; }
  const std::optional<Error>& last_error() const { return last_error_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& bufs) {
          asio::mutable_buffer first = first_buffer<asio::mutable_buffer>(bufs);
          start(read_op(first), std::move(handler));
        },
        token, buffers);
  }

  // Writes the whole buffer sequence in one inner write: layers above hand over a frame header
  // and its payload as separate buffers, and separate small writes would meet Nagle's delay.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this](auto handler, const Buffers& bufs) {
          asio::const_buffer first = first_buffer<asio::const_buffer>(bufs);
          if (first.size() == asio::buffer_size(bufs)) {
            start(write_op({}, {static_cast<const uint8_t*>(first.data()), first.size()}), std::move(handler));
            return;
          }
          Bytes joined(asio::buffer_size(bufs));
          asio::buffer_copy(asio::buffer(joined), bufs);
          std::span<const uint8_t> view(joined);
          start(write_op(std::move(joined), view), std::move(handler));
        },
        token, buffers);
  }

 private:
  using Outcome = std::pair<boost::system::error_code, size_t>;

  template <class B, class Buffers>
  static B first_buffer(const Buffers& bufs) {
    for (auto it = asio::buffer_sequence_begin(bufs); it != asio::buffer_sequence_end(bufs); ++it) {
      B b(*it);
      if (b.size() > 0) return b;
    }
    return B();
  }

  template <class Handler>
  void start(Task<Outcome> op, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto handler_ex = asio::get_associated_executor(handler, ex_);
    asio::co_spawn(ex_, std::move(op),
                   asio::bind_cancellation_slot(
                       slot, asio::bind_executor(handler_ex, [h = std::move(handler)](std::exception_ptr e,
                                                                                      Outcome out) mutable {
                         if (e) out = {asio::error::operation_aborted, 0};
                         std::move(h)(out.first, out.second);
                       })));
  }

  Task<Outcome> read_op(asio::mutable_buffer buf) {
    if (buf.size() == 0) co_return Outcome{};
    auto n = co_await inner_->read_some({static_cast<uint8_t*>(buf.data()), buf.size()});
    if (!n) co_return failed(n.error());
    if (*n == 0) co_return Outcome{asio::error::eof, 0};
    co_return Outcome{{}, *n};
  }

  // `owned` keeps a joined copy alive; `data` views it or the caller's single buffer.
  Task<Outcome> write_op(Bytes owned, std::span<const uint8_t> data) {
    if (data.empty()) co_return Outcome{};
    auto done = co_await inner_->write_all(data);
    if (!done) co_return failed(done.error());
    co_return Outcome{{}, data.size()};
  }

  Outcome failed(Error e) {
    last_error_ = std::move(e);
    return {boost::system::errc::make_error_code(boost::system::errc::io_error), 0};
  }

  std::unique_ptr<ByteStream> inner_;
  Executor ex_;
  std::optional<Error> last_error_;
};

}  // namespace zqh_common
