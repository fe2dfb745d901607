#pragma once

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"

#include <type_traits>
#include <variant>

namespace zqh_common {

namespace detail {
template <class T>
struct TimeoutResult {
  using type = Result<T>;
};
template <class T>
struct TimeoutResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// Runs `op` bounded by `ms` milliseconds of the process clock. On expiry `op` is cancelled
// (and awaited) and the result is the error "deadline has elapsed". An `op` that yields a
// Result has its own error passed through unchanged. `op` reports failures as values; an
// exception from it is rethrown once the deadline has passed.
template <class T>
Task<typename detail::TimeoutResult<T>::type> timeout(uint64_t ms, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (std::move(op) || sleep_ms(ms));
  if (raced.index() == 1) co_return Error::deadline_elapsed();
  if constexpr (std::is_void_v<T>) {
    co_return typename detail::TimeoutResult<T>::type{};
  } else {
    co_return std::get<0>(std::move(raced));
  }
}

}  // namespace zqh_common
