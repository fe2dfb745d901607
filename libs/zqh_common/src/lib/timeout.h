#pragma once

// A time limit for one asynchronous operation.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace zqh_common {

// The operation's result, or a system_error with asio::error::timed_out when `ms`
// milliseconds pass first. A limit too large for the clock means no limit.
template <typename T>
boost::asio::awaitable<T> timeout(uint64_t ms, boost::asio::awaitable<T> operation) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  auto now = Clock::now();
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (ms >= static_cast<uint64_t>(room.count())) co_return co_await std::move(operation);

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(now + std::chrono::milliseconds(ms));
  auto result = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (result.index() == 1)
    throw boost::system::system_error(boost::asio::error::timed_out);
  if constexpr (!std::is_void_v<T>) co_return std::get<0>(std::move(result));
}

}  // namespace zqh_common
