#pragma once

// Blocking work (files read and written under a lock, slow hashes) runs on this pool, never on a
// runtime's own threads: a task awaits `run_blocking` and goes on where it was.

#include "libs/zqh_common/src/async/runtime.h"

#include <boost/asio/thread_pool.hpp>

#include <type_traits>
#include <utility>

namespace zqh_common {

boost::asio::thread_pool& blocking_pool();

// GCC 12 destroys some temporaries of a co_await expression twice: callers name the callable
// before awaiting (`auto work = [..]{..}; co_await run_blocking(std::move(work));`), and the
// job is named here for the same reason.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(F work) {
  using R = std::invoke_result_t<F>;
  auto job = [work = std::move(work)]() mutable -> Task<R> { co_return work(); };
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(blocking_pool().get_executor(), std::move(job), asio::use_awaitable);
  } else {
    R result = co_await asio::co_spawn(blocking_pool().get_executor(), std::move(job), asio::use_awaitable);
    co_return result;
  }
}

}  // namespace zqh_common
