#pragma once

// Cancel-safe reads over a transport whose own reads cannot be abandoned halfway (a TLS record,
// a WebSocket message): one task on the transport's strand keeps reading ahead into a small
// channel, and readers take from the channel, which consumes nothing when cancelled.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/asio_adapter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace zqh_common {

// One item the reader task produced: a chunk, or the end of the stream (an error or nothing).
template <class Item>
struct Produced {
  std::optional<Item> item;
  std::optional<Error> error;
};

// Runs `produce` on `strand` over and over until it yields no item; delivers each result in
// order. The produce function owns whatever transport state it needs (by shared_ptr).
template <class Item>
class Pump {
 public:
  using Produce = std::function<Task<Produced<Item>>()>;

  Pump(asio::strand<Executor> strand, Produce produce, size_t depth = 16)
      : channel_(std::make_shared<Chan>(strand, depth)) {
    asio::co_spawn(
        strand,
        [](std::shared_ptr<Chan> chan, Produce produce) -> Task<void> {
          for (;;) {
            Produced<Item> next;
            try {
              next = co_await produce();
            } catch (const std::exception& e) {
              next.error = Error::other(e.what());
            }
            bool last = !next.item;
            auto [ec] = co_await chan->async_send({}, std::move(next), asio::as_tuple(asio::use_awaitable));
            if (ec || last) co_return;
          }
        }(channel_, std::move(produce)),
        asio::detached);
  }
  ~Pump() { stop(); }
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // The next item, or nothing with the error (if any) once the stream has ended. Cancel-safe.
  Task<Produced<Item>> next() {
    if (ended_) co_return Produced<Item>{std::nullopt, end_error_};
    if (held_) {
      Produced<Item> got = std::move(*held_);
      held_.reset();
      co_return got;
    }
    auto [ec, got] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
    // An item that arrived as this call was being cancelled (the race it was in was decided the
    // other way at the same moment) is kept for the next call.
    if (!ec && got.item) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        held_ = std::move(got);
        throw boost::system::system_error(asio::error::operation_aborted);
      }
    }
    // A receive cancelled by the caller (a lost race) ends this call only, not the stream.
    if (ec == asio::experimental::error::channel_cancelled)
      throw boost::system::system_error(asio::error::operation_aborted);
    throw_if_aborted(ec);
    if (ec || !got.item) {
      ended_ = true;
      if (!ec) end_error_ = got.error;
      co_return Produced<Item>{std::nullopt, end_error_};
    }
    co_return got;
  }

  // Ends the reader task at its next delivery; later next() calls report the end.
  void stop() { channel_->close(); }

 private:
  using Chan = asio::experimental::concurrent_channel<void(boost::system::error_code, Produced<Item>)>;
  std::shared_ptr<Chan> channel_;
  bool ended_ = false;
  std::optional<Error> end_error_;
  std::optional<Produced<Item>> held_;
};

// Byte reads on top of a Pump of chunks.
class ReadAhead {
 public:
  using ReadFn = std::function<Task<Result<size_t>>(std::span<uint8_t>)>;
  static constexpr size_t kChunk = 16 * 1024;

  ReadAhead(asio::strand<Executor> strand, ReadFn read)
      : pump_(strand, [read = std::move(read)]() -> Task<Produced<Bytes>> {
          Bytes chunk(kChunk);
          auto n = co_await read(chunk);
          if (!n) co_return Produced<Bytes>{std::nullopt, n.error()};
          if (*n == 0) co_return Produced<Bytes>{};
          chunk.resize(*n);
          co_return Produced<Bytes>{std::move(chunk), std::nullopt};
        }) {}

  Task<Result<size_t>> read_some(std::span<uint8_t> buf) {
    if (offset_ == pending_.size()) {
      auto got = co_await pump_.next();
      if (!got.item) {
        if (got.error) co_return *got.error;
        co_return size_t{0};
      }
      pending_ = std::move(*got.item);
      offset_ = 0;
    }
    size_t n = std::min(buf.size(), pending_.size() - offset_);
    std::memcpy(buf.data(), pending_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }

  void stop() { pump_.stop(); }

 private:
  Pump<Bytes> pump_;
  Bytes pending_;
  size_t offset_ = 0;
};

}  // namespace zqh_common
